#include "dfu/dfu_image_choice.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <utility>
#include <vector>

#include "dfuse/image_prepare.h"
#include "dfuse/mapping_target.h"
#include "dfuse_file_maker.h"

namespace {

using dfuse_test::ElementSpec;
using dfuse_test::FileSpec;
using dfuse_test::MakeDfuFile;
using dfuse_test::Pattern;
using dfuse_test::TargetSpec;
using dfuse_test::TempFile;

using ElementSpecList = std::vector<ElementSpec>;

TargetSpec Target(std::uint8_t alternate, std::uint8_t seed) {
  TargetSpec target;
  target.alternate = alternate;
  target.name = "t";
  target.elements.push_back({0x00400000u + seed, Pattern(64, seed)});
  return target;
}

struct ChoiceCase {
  const char* what;
  std::vector<std::uint8_t> alternates;
  int chosen;  // index of the target whose image is taken, -1 for none
};

TEST(DfuImageChoice, FirstImageForAlternateZero) {
  const ChoiceCase cases[] = {
      {"only setting 0", {0}, 0},
      {"settings 1 then 0", {1, 0}, 1},
      {"setting 1 only", {1}, -1},
      {"settings 2, 1", {2, 1}, -1},
      {"two for setting 0", {0, 0}, 0},
      {"no image", {}, -1},
  };
  for (const ChoiceCase& c : cases) {
    FileSpec contents;
    for (std::size_t i = 0; i < c.alternates.size(); ++i) {
      contents.targets.push_back(Target(c.alternates[i], static_cast<std::uint8_t>(i + 1)));
    }
    const TempFile file("choice.dfu", MakeDfuFile(contents));
    DfuFileHandle handle = nullptr;
    std::uint8_t count = 0;
    ASSERT_EQ(DfuFile_Open(file.Path(), &handle, &count), DFUSE_NOERROR) << c.what;
    DfuImageHandle image = TakeImageForAlternateZero(handle, count);
    DfuFile_Close(handle);
    if (c.chosen < 0) {
      EXPECT_EQ(image, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(image, nullptr) << c.what;
    std::uint8_t alternate = 0xFF;
    EXPECT_EQ(DfuImage_GetTarget(image, &alternate), DFUSE_NOERROR);
    EXPECT_EQ(alternate, 0) << c.what;
    // Each target's element lies at its own address.
    ASSERT_EQ(image->data.elements.size(), 1u) << c.what;
    EXPECT_EQ(image->data.elements[0].address, 0x00400000u + static_cast<std::uint32_t>(c.chosen + 1)) << c.what;
    DfuImage_Destroy(&image);
  }
}

struct ToWriteCase {
  const char* what;
  std::vector<TargetSpec> targets;
  bool taken;  // an image is given for the update
};

ElementSpecList Elements(std::initializer_list<std::vector<std::uint8_t>> datas) {
  ElementSpecList elements;
  std::uint32_t address = 0x00400000u;
  for (const std::vector<std::uint8_t>& data : datas) {
    elements.push_back({address, data});
    address += 0x1000u;
  }
  return elements;
}

TargetSpec TargetWith(std::uint8_t alternate, ElementSpecList elements) {
  TargetSpec target;
  target.alternate = alternate;
  target.name = "t";
  target.elements = std::move(elements);
  return target;
}

// An image for setting 0 that holds nothing to write is refused as no image at all; setting
// 1's data does not stand in for it.
TEST(DfuImageChoice, ImageToWriteHoldsDataForSettingZero) {
  const std::vector<std::uint8_t> blank(256, 0xFF);
  std::vector<std::uint8_t> lastByteSet = blank;
  lastByteSet.back() = 0xFE;
  const ToWriteCase cases[] = {
      {"data", {TargetWith(0, Elements({Pattern(64, 1)}))}, true},
      {"all 0xFF", {TargetWith(0, Elements({blank}))}, false},
      {"one empty element", {TargetWith(0, Elements({{}}))}, false},
      {"no element", {TargetWith(0, {})}, false},
      {"empty and all 0xFF elements", {TargetWith(0, Elements({{}, blank, blank}))}, false},
      {"one byte not 0xFF at the very end", {TargetWith(0, Elements({blank, lastByteSet}))}, true},
      {"all 0xFF for 0, data for 1", {TargetWith(1, Elements({Pattern(64, 2)})), TargetWith(0, Elements({blank}))}, false},
      {"all 0xFF first for 0, data in a second for 0",
       {TargetWith(0, Elements({blank})), TargetWith(0, Elements({Pattern(64, 3)}))}, false},
      {"no image for 0", {TargetWith(1, Elements({Pattern(64, 4)}))}, false},
  };
  for (const ToWriteCase& c : cases) {
    SCOPED_TRACE(c.what);
    FileSpec contents;
    contents.targets = c.targets;
    const TempFile file("to_write.dfu", MakeDfuFile(contents));
    DfuFileHandle handle = nullptr;
    std::uint8_t count = 0;
    ASSERT_EQ(DfuFile_Open(file.Path(), &handle, &count), DFUSE_NOERROR);
    DfuImageHandle image = TakeImageToWrite(handle, count);
    DfuFile_Close(handle);
    EXPECT_EQ(image != nullptr, c.taken);
    if (image == nullptr) continue;
    std::uint8_t alternate = 0xFF;
    EXPECT_EQ(DfuImage_GetTarget(image, &alternate), DFUSE_NOERROR);
    EXPECT_EQ(alternate, 0);
    DfuImage_Destroy(&image);
  }
}

struct WriteImageCase {
  const char* what;
  std::uint32_t address;  // of the image's one element
  std::uint32_t code;
};

TEST(DfuWriteImage, MadeOnlyWhenTheCopyIsPreparedForTheWrite) {
  DfuMappingTarget target;
  ASSERT_TRUE(ParseMemoryLayout("@Flash /0x00400000/2*1Kg,1*1Ka", target.layout));
  const WriteImageCase cases[] = {
      {"fits the writable sectors", 0x00400010, DFUSE_NOERROR},
      {"runs into a read-only sector", 0x00400700, DFUSE_IMAGE_NOT_PLACEABLE},
      {"outside the map", 0x00500000, DFUSE_IMAGE_NOT_PLACEABLE},
  };
  for (const WriteImageCase& c : cases) {
    SCOPED_TRACE(c.what);
    DfuImageHandle found = new DfuImageObject;
    found->data.elements.push_back({c.address, Pattern(0x200, 3)});
    DfuImageHandle write = reinterpret_cast<DfuImageHandle>(&target);  // must be overwritten
    EXPECT_EQ(MakeWriteImage(found, &target, &write), c.code);
    if (c.code == DFUSE_NOERROR) {
      ASSERT_NE(write, nullptr);
      EXPECT_NE(write, found);
      EXPECT_EQ(write->preparedFor, DFU_OP_UPGRADE);
      EXPECT_EQ(found->preparedFor, -1) << "the found image is left for the erase pass";
      DfuImage_Destroy(&write);
    } else {
      EXPECT_EQ(write, nullptr);
    }
    DfuImage_Destroy(&found);
  }
  DfuImageHandle write = nullptr;
  EXPECT_EQ(MakeWriteImage(nullptr, &target, &write), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(write, nullptr);
}

}  // namespace
