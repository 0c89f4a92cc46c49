// Images and their preparation against a target of the memory map: which sectors an erase
// pass takes, how the data is cut for the write pass, and what cannot be placed.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse_file_maker.h"

using dfuse_test::Pattern;

namespace {

// 4 sectors of 1 KiB (read+erase+write), 1 of 4 KiB writable but not erasable ('d'),
// 1 of 1 KiB erasable but not writable ('c'), and a second region of 2 x 256 bytes.
DfuMappingTarget Target(std::uint8_t alternate = 0) {
  // The sectors of the first region start at 0x1000, 0x1400, 0x1800 and 0x1C00 (1 KiB each),
  // 0x2000 (4 KiB, 'd') and 0x3000 (1 KiB, 'c'), and it ends before 0x3400. The second region has
  // sectors at 0x9000 and 0x9100 and ends before 0x9200. The addresses in the tests below are
  // chosen against these bounds.
  DfuMappingTarget target;
  target.alternate = alternate;
  // EXPECT rather than ASSERT, since a fatal assertion can return only from a function without a
  // result.
  EXPECT_TRUE(ParseMemoryLayout("@Flash /0x1000/4*1Kg,1*4Kd,1*1Kc/0x9000/2*256 g", target.layout));
  return target;
}

// Builds the object directly, without the API's create call, so it lives on the stack and must not
// be given to DfuImage_Destroy.
DfuImageObject Image(std::vector<DfuElement> elements, std::uint8_t alternate = 0) {
  DfuImageObject image;
  image.data.alternate = alternate;
  image.data.elements = std::move(elements);
  return image;
}

std::vector<std::uint8_t> Blank(std::size_t size) { return std::vector<std::uint8_t>(size, 0xFF); }

std::vector<std::uint8_t> BlankWithOne(std::size_t size, std::size_t at) {
  std::vector<std::uint8_t> bytes = Blank(size);
  // `at` must be below `size`.
  bytes[at] = 0x00;
  return bytes;
}

std::vector<std::uint32_t> Starts(const std::vector<Sector>& sectors) {
  std::vector<std::uint32_t> starts;
  for (const Sector& s : sectors) starts.push_back(s.start);
  return starts;
}

// The image's bytes by address, to compare content whatever the cut.
std::map<std::uint32_t, std::uint8_t> Bytes(const std::vector<DfuElement>& elements) {
  std::map<std::uint32_t, std::uint8_t> bytes;
  for (const DfuElement& e : elements) {
    // Where elements overlap, the later one in the list wins, so an overlap is not visible in the
    // result.
    for (std::size_t i = 0; i < e.data.size(); ++i) bytes[e.address + static_cast<std::uint32_t>(i)] = e.data[i];
  }
  return bytes;
}

}  // namespace

TEST(ImagePrepare, EraseTakesTheErasableSectorsThatHoldData) {
  struct Case {
    const char* what;
    std::vector<DfuElement> elements;
    std::vector<std::uint32_t> sectors;
  };
  // The expected sectors are in address order and without repeats, whatever the order of the
  // elements. Data of 0x900 bytes at 0x1200 ends before 0x1B00 and so touches three sectors. In a
  // blank run of 0x800 at 0x1000, the one other byte lies at 0x17FF, so the sector at 0x1400 is
  // taken and the one at 0x1000 is not. Data of 0x1400 bytes at 0x1C00 also fills the 'd' sector
  // at 0x2000, which is accepted but not listed.
  const Case cases[] = {
      {"one byte in the first sector", {{0x1000, {0x00}}}, {0x1000}},
      {"data over three sectors", {{0x1200, Pattern(0x900, 1)}}, {0x1000, 0x1400, 0x1800}},
      {"a blank sector in between is left alone",
       {{0x1000, Pattern(0x400, 1)}, {0x1400, Blank(0x400)}, {0x1800, BlankWithOne(0x400, 0x3FF)}},
       {0x1000, 0x1800}},
      {"one non-blank byte at the end of a blank run", {{0x1000, BlankWithOne(0x800, 0x7FF)}}, {0x1400}},
      {"writable sector that cannot be erased is skipped", {{0x1C00, Pattern(0x1400, 2)}}, {0x1C00}},
      {"second region", {{0x9000, Pattern(0x200, 3)}}, {0x9000, 0x9100}},
      {"two elements in one sector give it once", {{0x1000, {1}}, {0x1100, {2}}}, {0x1000}},
      {"elements out of order", {{0x9100, {1}}, {0x1000, {2}}}, {0x1000, 0x9100}},
      {"all blank", {{0x1000, Blank(0x1000)}}, {}},
      {"no data", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DfuImageObject image = Image(c.elements);
    // The last argument is the skip-blank choice. It is false here, and blank sectors are still
    // left out of the erase list.
    ASSERT_EQ(PrepareImage(image, Target(), DFU_OP_ERASE, false), DFUSE_NOERROR);
    EXPECT_EQ(Starts(image.eraseSectors), c.sectors);
    EXPECT_EQ(image.preparedFor, DFU_OP_ERASE);
  }
}

TEST(ImagePrepare, UpgradeCutsTheDataAlongTheSectors) {
  DfuImageObject image = Image({{0x1200, Pattern(0x900, 1)}, {0x9080, Pattern(0x100, 5)}, {0x2000, {}}});
  // Taken beforehand, because PrepareImage replaces the elements in the image itself.
  const auto before = Bytes(image.data.elements);
  ASSERT_EQ(PrepareImage(image, Target(), DFU_OP_UPGRADE, false), DFUSE_NOERROR);
  struct Piece {
    std::uint32_t address;
    std::size_t size;
  };
  // 0x1200 to 0x1B00 is cut at 0x1400 and 0x1800, giving 0x200 + 0x400 + 0x300 = 0x900 bytes;
  // 0x9080 to 0x9180 is cut at 0x9100 into two halves of 0x80. The empty element at 0x2000 leaves
  // no piece.
  const std::vector<Piece> want = {{0x1200, 0x200}, {0x1400, 0x400}, {0x1800, 0x300}, {0x9080, 0x80}, {0x9100, 0x80}};
  ASSERT_EQ(image.data.elements.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(image.data.elements[i].address, want[i].address) << i;
    EXPECT_EQ(image.data.elements[i].data.size(), want[i].size) << i;
  }
  // The pieces together must hold the same bytes at the same addresses as before the cut.
  EXPECT_EQ(Bytes(image.data.elements), before);
  EXPECT_EQ(image.preparedFor, DFU_OP_UPGRADE);
}

TEST(ImagePrepare, SkipBlankLeavesOutPiecesThatAreAllBlank) {
  DfuImageObject image = Image({{0x1000, Blank(0x400)}, {0x1400, BlankWithOne(0x400, 5)}, {0x1800, Blank(0x10)}});
  // Copied before the first preparation changes the image, so that both settings start from the
  // same data.
  DfuImageObject kept = image;
  ASSERT_EQ(PrepareImage(image, Target(), DFU_OP_UPGRADE, true), DFUSE_NOERROR);
  ASSERT_EQ(image.data.elements.size(), 1u);
  EXPECT_EQ(image.data.elements[0].address, 0x1400u);
  // A piece is kept or dropped whole: one byte at offset 5 keeps its 0x3FF blank neighbours.
  EXPECT_EQ(image.data.elements[0].data, BlankWithOne(0x400, 5));
  ASSERT_EQ(PrepareImage(kept, Target(), DFU_OP_UPGRADE, false), DFUSE_NOERROR);
  EXPECT_EQ(kept.data.elements.size(), 3u);
}

TEST(ImagePrepare, ReturnKeepsAnEmptyImageEmptyAndChoosesWhereToLeave) {
  DfuImageObject empty = Image({});
  ASSERT_EQ(PrepareImage(empty, Target(), DFU_OP_RETURN, false), DFUSE_NOERROR);
  EXPECT_TRUE(empty.data.elements.empty());
  EXPECT_TRUE(empty.eraseSectors.empty());
  // Without data to go by, the address is the start of the first region.
  EXPECT_EQ(empty.leaveAddress, 0x1000u);
  EXPECT_EQ(empty.preparedFor, DFU_OP_RETURN);

  DfuImageObject withData = Image({{0x9000, {1}}, {0x1400, {2}}});
  ASSERT_EQ(PrepareImage(withData, Target(), DFU_OP_RETURN, false), DFUSE_NOERROR);
  // The lower of the two element addresses, although it stands second in the list.
  EXPECT_EQ(withData.leaveAddress, 0x1400u);
  EXPECT_EQ(withData.data.elements.size(), 2u);
}

TEST(ImagePrepare, RefusesWhatCannotBePlacedAndKeepsTheImage) {
  struct Case {
    const char* what;
    std::vector<DfuElement> elements;
    std::int32_t operation;
    std::uint8_t alternate;
    std::uint32_t code;
  };
  // 0x0FFF with two bytes has just its first byte below the map, and 0x91F0 plus 0x20 runs 0x10
  // past the end at 0x9200, so both ends of the data must be checked. 0x33FF is the last byte of
  // the 'c' sector: it could be erased but not written, and the erase pass refuses it too. The
  // overlap is a single byte, at 0x100F. The mismatch case gives the image alternate 1 against a
  // target with 0.
  const Case cases[] = {
      {"below the map", {{0x0FFF, {1, 2}}}, DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"in the gap between regions", {{0x4000, {1}}}, DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"running past the end of a region", {{0x91F0, Pattern(0x20, 1)}}, DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"in a sector that is not writable", {{0x3000, {1}}}, DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"not writable, for the erase pass too", {{0x33FF, {1}}}, DFU_OP_ERASE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"outside, for the erase pass", {{0x0, {1}}}, DFU_OP_ERASE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"overlapping elements", {{0x1000, Pattern(0x10, 1)}, {0x100F, {1}}}, DFU_OP_UPGRADE, 0, DFUSE_IMAGE_NOT_PLACEABLE},
      {"image of another target", {{0x1000, {1}}}, DFU_OP_UPGRADE, 1, DFUSE_TARGET_MISMATCH},
      {"operation code 5", {{0x1000, {1}}}, 5, 0, DFUSE_BAD_PARAMETER},
      {"operation code -1", {{0x1000, {1}}}, -1, 0, DFUSE_BAD_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DfuImageObject image = Image(c.elements, c.alternate);
    const auto before = Bytes(image.data.elements);
    EXPECT_EQ(PrepareImage(image, Target(), c.operation, false), c.code);
    // -1 marks an image that is prepared for no operation, while prepareResult keeps the reason.
    EXPECT_EQ(image.preparedFor, -1);
    EXPECT_EQ(image.prepareResult, c.code);
    // A refusal must leave the data as it was, so the image can still be prepared for another
    // target or operation.
    EXPECT_EQ(Bytes(image.data.elements), before);
    EXPECT_TRUE(image.eraseSectors.empty());
  }
}

TEST(ImageApi, DuplicateNameCreateAndDestroy) {
  DfuMappingTarget target = Target(3);
  DfuImageHandle created = nullptr;
  ASSERT_EQ(DfuImage_CreateForTarget(&target, &created), DFUSE_NOERROR);
  std::uint8_t alternate = 0;
  ASSERT_EQ(DfuImage_GetTarget(created, &alternate), DFUSE_NOERROR);
  EXPECT_EQ(alternate, 3);
  // The layout's name is taken up to the slash, with its trailing space.
  EXPECT_EQ(created->data.name, "Flash ");
  EXPECT_TRUE(created->data.elements.empty());

  const std::string longName(300, 'x');
  EXPECT_EQ(DfuImage_SetName(created, longName.c_str()), DFUSE_NOERROR);
  // Cut to 255 characters, the width of the name field in a DfuSe file, without reporting an
  // error.
  EXPECT_EQ(created->data.name, std::string(255, 'x'));
  EXPECT_EQ(DfuImage_SetName(created, "Program Flash"), DFUSE_NOERROR);
  EXPECT_EQ(created->data.name, "Program Flash");

  // 0x800 bytes from 0x1000 fill exactly two sectors, hence the two pieces and the two erase
  // sectors expected below.
  created->data.elements.push_back(DfuElement{0x1000, Pattern(0x800, 1)});
  DfuImageHandle copy = nullptr;
  // The copy has to be made before either preparation: one image serves one pass, since preparing
  // for ERASE drops the data that the write pass needs.
  ASSERT_EQ(DfuImage_Duplicate(created, &copy), DFUSE_NOERROR);
  ASSERT_NE(copy, created);
  EXPECT_EQ(DfuImage_Prepare(copy, &target, DFU_OP_UPGRADE, 0), DFUSE_NOERROR);
  EXPECT_EQ(DfuImage_Prepare(created, &target, DFU_OP_ERASE, 0), DFUSE_NOERROR);
  EXPECT_EQ(copy->data.elements.size(), 2u) << "the copy is cut for writing";
  EXPECT_EQ(Starts(created->eraseSectors), (std::vector<std::uint32_t>{0x1000, 0x1400}));
  EXPECT_TRUE(created->data.elements.empty()) << "the original became the list of sectors";

  EXPECT_EQ(DfuImage_Destroy(&copy), DFUSE_NOERROR);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(DfuImage_Destroy(&created), DFUSE_NOERROR);
  EXPECT_EQ(created, nullptr);
}

// Erased flash reads 0xFF: only a byte other than 0xFF is something to write.
TEST(ImageApi, HoldsDataOnlyWithAByteOtherThanBlank) {
  struct Case {
    const char* what;
    std::vector<DfuElement> elements;
    std::int32_t holds;
  };
  // An element that exists is not enough, and neither is one that has bytes. The cases with data
  // put the deciding byte in the middle, at the very end of the last element, or one bit away from
  // blank (0xFE), so a search that stops early or tests for zero would fail.
  const Case cases[] = {
      {"no element", {}, 0},
      {"an empty element", {{0x1000, {}}}, 0},
      {"all 0xFF", {{0x1000, Blank(0x400)}}, 0},
      {"empty and all 0xFF elements", {{0x1000, {}}, {0x1400, Blank(0x10)}, {0x9000, Blank(1)}}, 0},
      {"one 0x00 in the middle", {{0x1000, BlankWithOne(0x400, 0x200)}}, 1},
      {"the last byte of the last element", {{0x1000, Blank(0x10)}, {0x9000, BlankWithOne(0x20, 0x1F)}}, 1},
      {"0xFE", {{0x1000, {0xFF, 0xFE}}}, 1},
      {"data", {{0x1000, Pattern(0x10, 7)}}, 1},
  };
  for (const Case& c : cases) {
    DfuImageObject image = Image(c.elements);
    // Starts at -1, so that an answer that was never written matches neither 0 nor 1.
    std::int32_t holds = -1;
    EXPECT_EQ(DfuImage_HoldsData(&image, &holds), DFUSE_NOERROR) << c.what;
    EXPECT_EQ(holds, c.holds) << c.what;
  }
  // As the image stands: once prepared for ERASE it holds sectors, not data.
  DfuMappingTarget target = Target();
  DfuImageObject image = Image({{0x1000, Pattern(0x10, 7)}});
  ASSERT_EQ(DfuImage_Prepare(&image, &target, DFU_OP_ERASE, 0), DFUSE_NOERROR);
  std::int32_t holds = -1;
  EXPECT_EQ(DfuImage_HoldsData(&image, &holds), DFUSE_NOERROR);
  EXPECT_EQ(holds, 0);
}

TEST(ImageApi, RefusesNullArguments) {
  DfuMappingTarget target = Target();
  DfuImageHandle image = nullptr;
  std::uint8_t alternate = 0;
  EXPECT_EQ(DfuImage_CreateForTarget(nullptr, &image), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_CreateForTarget(&target, nullptr), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_GetTarget(nullptr, &alternate), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_Duplicate(nullptr, &image), DFUSE_BAD_PARAMETER);
  // The handle is still null after the refused calls that were given its address.
  EXPECT_EQ(image, nullptr);
  EXPECT_EQ(DfuImage_SetName(nullptr, "x"), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_Prepare(nullptr, &target, DFU_OP_ERASE, 0), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_Destroy(nullptr), DFUSE_BAD_PARAMETER);
  std::int32_t holds = -1;
  // A valid image, so that the missing output pointer is the sole reason for the refusal.
  DfuImageObject some = Image({});
  EXPECT_EQ(DfuImage_HoldsData(nullptr, &holds), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_HoldsData(&some, nullptr), DFUSE_BAD_PARAMETER);
  // A refused call must not write its output either.
  EXPECT_EQ(holds, -1);
}
