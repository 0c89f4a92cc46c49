// Reading DfuSe files: well-formed files with one and several targets, and every malformed
// form the reader must refuse without reading out of bounds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "dfuse/dfuse_file_format.h"
#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse_file_maker.h"

using dfuse_test::ElementSpec;
using dfuse_test::FileSpec;
using dfuse_test::MakeDfuFile;
using dfuse_test::Pattern;
using dfuse_test::TargetSpec;

namespace {

// Armed, the n-th allocation from now on fails, as when memory runs out; 0 is disarmed.
int g_allocationsBeforeFailure = 0;

}  // namespace

// Every allocation of this test program goes through here, so that a test can make one fail.
void* operator new(std::size_t size) {
  // With 1 the very next allocation throws. The counter then rests at 0, so a single allocation
  // fails and later ones, such as those made while handling the error, succeed again.
  if (g_allocationsBeforeFailure > 0 && --g_allocationsBeforeFailure == 0) throw std::bad_alloc();
  // malloc(0) may return null, which would look like memory running out, so an empty request asks
  // for one byte.
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// Blocks come from malloc in the operator new above, so both forms of delete must hand them to
// free.
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }

namespace {

// The files this process holds open, or -1 where the system does not list them.
int OpenFileCount() {
  std::error_code error;
  // The iterator holds a descriptor of its own while it lists the directory, so the count includes
  // it. Compare two results of this function with each other, never one with a fixed number.
  std::filesystem::directory_iterator entries("/proc/self/fd", error);
  if (error) return -1;
  int count = 0;
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return -1;
    ++count;
  }
  return count;
}

// A valid DfuSe file of exactly `size` bytes: one target with one element that fills it.
std::vector<std::uint8_t> ValidFileOfSize(std::size_t size) {
  // 309 bytes in all: a file of 512 bytes gets an element of 203. A size below 309 would wrap the
  // subtraction in the Pattern call.
  constexpr std::size_t kOverhead = 11 + 274 + 8 + 16;  // prefix, target prefix, element header, suffix
  FileSpec spec;
  spec.targets.push_back(TargetSpec{0, std::string("Program Flash"), {{0x00400000, Pattern(size - kOverhead, 5)}}, {},
                                    {}, "Target"});
  std::vector<std::uint8_t> file = MakeDfuFile(spec);
  // Tests at the size limit depend on the exact length, so a changed layout stops here rather than
  // shifting the limit unnoticed.
  if (file.size() != size) throw std::logic_error("the file maker's overhead changed");
  return file;
}

// The base file of most tests here. Its targets stand in the order alternate 1, then 0, so
// position and alternate number cannot be mistaken for each other. The elements take 8 + 16 = 24
// bytes in the first target and 8 + 300 + 8 + 17 + 8 = 341 in the second, whose last element is
// empty. The image size is 11 + 2 * 274 + 24 + 341 = 924, and the file has 940 bytes with its
// suffix.
FileSpec TwoTargets() {
  FileSpec spec;
  spec.targets.push_back(TargetSpec{1, std::string("Option Area"), {{0x20FF0000, Pattern(16, 3)}}, {}, {}, "Target"});
  spec.targets.push_back(TargetSpec{0,
                                    std::string("Program Flash"),
                                    {{0x00400000, Pattern(300, 1)}, {0x00402000, Pattern(17, 9)}, {0x00420000, {}}},
                                    {},
                                    {},
                                    "Target"});
  return spec;
}

std::uint32_t Parse(const std::vector<std::uint8_t>& bytes, DfuFileContents& contents) {
  return ParseDfuFile(bytes.data(), bytes.size(), contents);
}

}  // namespace

TEST(DfuFileFormat, ReadsEveryTargetAndElement) {
  FileSpec spec = TwoTargets();
  // A target with neither name nor elements: its "named" field is 0 and its element area has no
  // bytes.
  spec.targets.push_back(TargetSpec{2, std::nullopt, {}, {}, {}, "Target"});
  // Six different byte values, so that swapped bytes or exchanged fields show.
  spec.bcdDevice = 0x1234;
  spec.idProduct = 0x5678;
  spec.idVendor = 0x9ABC;
  DfuFileContents contents;
  ASSERT_EQ(Parse(MakeDfuFile(spec), contents), DFUSE_NOERROR);
  EXPECT_EQ(contents.bcdDevice, 0x1234);
  EXPECT_EQ(contents.idProduct, 0x5678);
  EXPECT_EQ(contents.idVendor, 0x9ABC);
  // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
  ASSERT_EQ(contents.images.size(), spec.targets.size());
  for (std::size_t t = 0; t < spec.targets.size(); ++t) {
    SCOPED_TRACE(t);
    const TargetSpec& want = spec.targets[t];
    const DfuImageData& got = contents.images[t];
    EXPECT_EQ(got.alternate, want.alternate);
    EXPECT_EQ(got.named, want.name.has_value());
    EXPECT_EQ(got.name, want.name.value_or(""));
    ASSERT_EQ(got.elements.size(), want.elements.size());
    for (std::size_t e = 0; e < want.elements.size(); ++e) {
      EXPECT_EQ(got.elements[e].address, want.elements[e].address);
      EXPECT_EQ(got.elements[e].data, want.elements[e].data);
    }
  }
}

TEST(DfuFileFormat, AcceptsAFileWithoutTargetsAndAFullLengthName) {
  DfuFileContents contents;
  // Just a prefix and a suffix, 27 bytes, with a target count of 0.
  EXPECT_EQ(Parse(MakeDfuFile(FileSpec{}), contents), DFUSE_NOERROR);
  EXPECT_TRUE(contents.images.empty());

  FileSpec spec;
  // The name fills its field to the last byte and leaves no terminating zero, so the reader has to
  // stop at the field's end.
  spec.targets.push_back(TargetSpec{0, std::string(255, 'N'), {}, {}, {}, "Target"});
  ASSERT_EQ(Parse(MakeDfuFile(spec), contents), DFUSE_NOERROR);
  EXPECT_EQ(contents.images.at(0).name, std::string(255, 'N'));
}

TEST(DfuFileFormat, RefusesEveryMalformedForm) {
  struct Case {
    const char* what;
    std::function<void(FileSpec&)> change;
  };
  // Each case spoils one thing in a fresh copy of TwoTargets. The file maker computes the CRC
  // after the change, so outside the three CRC cases the checksum matches and the refusal has to
  // come from another check. The correct image size is 924, tried as 923 and 925; the first
  // target's size is 24, tried as 23 and 25. For the address case, 0xFFFFFFF8 plus 16 bytes ends
  // at 0x100000008, beyond 32 bits.
  const Case cases[] = {
      {"prefix signature", [](FileSpec& s) { s.prefixSignature = "DfuSx"; }},
      {"prefix version", [](FileSpec& s) { s.version = 2; }},
      {"image size one short", [](FileSpec& s) { s.imageSizeOverride = 11 + 2 * 274 + 8 + 16 + 8 + 300 + 8 + 17 + 8 - 1; }},
      {"image size one long", [](FileSpec& s) { s.imageSizeOverride = 11 + 2 * 274 + 8 + 16 + 8 + 300 + 8 + 17 + 8 + 1; }},
      {"image size huge", [](FileSpec& s) { s.imageSizeOverride = 0xFFFFFFFFu; }},
      {"more targets than present", [](FileSpec& s) { s.targetCountOverride = 3; }},
      {"target count 255", [](FileSpec& s) { s.targetCountOverride = 255; }},
      {"fewer targets than present", [](FileSpec& s) { s.targetCountOverride = 1; }},
      {"target signature", [](FileSpec& s) { s.targets[1].signature = "Targat"; }},
      {"target size past the end", [](FileSpec& s) { s.targets[1].sizeOverride = 0x7FFFFFFFu; }},
      {"target size one short", [](FileSpec& s) { s.targets[0].sizeOverride = 8 + 16 - 1; }},
      {"target size one long", [](FileSpec& s) { s.targets[0].sizeOverride = 8 + 16 + 1; }},
      {"more elements than present", [](FileSpec& s) { s.targets[1].countOverride = 4; }},
      {"element count huge", [](FileSpec& s) { s.targets[1].countOverride = 0xFFFFFFFFu; }},
      {"fewer elements than present", [](FileSpec& s) { s.targets[1].countOverride = 2; }},
      {"data past the top of the address space", [](FileSpec& s) { s.targets[0].elements[0].address = 0xFFFFFFF8u; }},
      {"suffix signature", [](FileSpec& s) { s.suffixSignature = "UFX"; }},
      {"suffix signature reversed", [](FileSpec& s) { s.suffixSignature = "DFU"; }},
      {"suffix length 15", [](FileSpec& s) { s.suffixLength = 15; }},
      {"suffix length 17", [](FileSpec& s) { s.suffixLength = 17; }},
      {"bcdDFU plain DFU 1.1", [](FileSpec& s) { s.bcdDFU = 0x0110; }},
      {"bcdDFU 0x011B", [](FileSpec& s) { s.bcdDFU = 0x011B; }},
      {"CRC low bit", [](FileSpec& s) { s.crcXor = 1; }},
      {"CRC high bit", [](FileSpec& s) { s.crcXor = 0x80000000u; }},
      {"CRC inverted as zlib stores it", [](FileSpec& s) { s.crcXor = 0xFFFFFFFFu; }},
  };
  {
    DfuFileContents contents;
    // If the unchanged file were refused as well, the cases below would pass without showing
    // anything about their change.
    ASSERT_EQ(Parse(MakeDfuFile(TwoTargets()), contents), DFUSE_NOERROR) << "the base file must be valid";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileSpec spec = TwoTargets();
    c.change(spec);
    DfuFileContents contents;
    EXPECT_EQ(Parse(MakeDfuFile(spec), contents), DFUSE_FILE_INVALID);
    // A file may be refused after some of its targets were read; none of them may be left in the
    // result.
    EXPECT_TRUE(contents.images.empty());
  }
}

TEST(DfuFileFormat, RefusesTheFileCutAnywhereOrLengthened) {
  const std::vector<std::uint8_t> whole = MakeDfuFile(TwoTargets());
  // Runs from the empty file to the one that lacks its last byte, so cuts fall inside the prefix,
  // the target prefixes, the data and the suffix.
  for (std::size_t size = 0; size < whole.size(); ++size) {
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    DfuFileContents contents;
    // A cut file with its CRC made right again must still be refused by the sizes.
    EXPECT_EQ(Parse(cut, contents), DFUSE_FILE_INVALID) << "cut at " << size;
    // 16 is the length of the suffix. It also keeps FixCrc within its own need of four bytes.
    if (cut.size() >= 16) {
      dfuse_test::FixCrc(cut);
      EXPECT_EQ(Parse(cut, contents), DFUSE_FILE_INVALID) << "cut at " << size << ", CRC fixed";
    }
  }
  std::vector<std::uint8_t> longer = whole;
  // The extra byte goes in front of the suffix, which stays intact as the last 16 bytes. With the
  // CRC made right, what gives the file away is the image size, still 924 where 925 bytes now
  // precede the suffix.
  longer.insert(longer.end() - 16, 0x00);
  dfuse_test::FixCrc(longer);
  DfuFileContents contents;
  EXPECT_EQ(Parse(longer, contents), DFUSE_FILE_INVALID);
  EXPECT_EQ(ParseDfuFile(nullptr, 0, contents), DFUSE_FILE_INVALID);
}

TEST(DfuFileFormat, AnyChangedByteIsCaught) {
  const std::vector<std::uint8_t> whole = MakeDfuFile(TwoTargets());
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::vector<std::uint8_t> changed = whole;
    // Flips a single bit, which a CRC-32 is sure to detect. The loop also reaches the stored CRC
    // itself, where the computed value stays the same and the stored one differs.
    changed[i] ^= 0x40;
    DfuFileContents contents;
    EXPECT_NE(Parse(changed, contents), DFUSE_NOERROR) << "byte " << i;
  }
}

TEST(DfuFileApi, OpensReadsAndOutlivesTheFile) {
  const dfuse_test::TempFile path("two-targets.dfu", MakeDfuFile(TwoTargets()));
  DfuFileHandle file = nullptr;
  std::uint8_t count = 0;
  ASSERT_EQ(DfuFile_Open(path.Path(), &file, &count), DFUSE_NOERROR);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(count, 2);

  DfuImageHandle first = nullptr;
  DfuImageHandle second = nullptr;
  // Images are numbered from 0 in file order, not by alternate: image 0 is the target with
  // alternate 1.
  ASSERT_EQ(DfuFile_ReadImage(file, 0, &first), DFUSE_NOERROR);
  ASSERT_EQ(DfuFile_ReadImage(file, 1, &second), DFUSE_NOERROR);
  DfuImageHandle none = nullptr;
  EXPECT_EQ(DfuFile_ReadImage(file, 2, &none), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuFile_ReadImage(file, -1, &none), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(none, nullptr);
  // Closed while both images are still in use: the checks below read them afterwards, so an image
  // must not depend on the file handle.
  EXPECT_EQ(DfuFile_Close(file), DFUSE_NOERROR);

  // A value that neither target has, so an output that was never written shows.
  std::uint8_t alternate = 0xEE;
  ASSERT_EQ(DfuImage_GetTarget(first, &alternate), DFUSE_NOERROR);
  EXPECT_EQ(alternate, 1);
  ASSERT_EQ(DfuImage_GetTarget(second, &alternate), DFUSE_NOERROR);
  EXPECT_EQ(alternate, 0);
  EXPECT_EQ(second->data.elements.at(0).data, Pattern(300, 1));

  // Destroy takes the address of the handle and sets it to null, which is why the second call on
  // it is refused rather than freeing the image twice.
  EXPECT_EQ(DfuImage_Destroy(&first), DFUSE_NOERROR);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(DfuImage_Destroy(&first), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuImage_Destroy(&second), DFUSE_NOERROR);
}

TEST(DfuFileApi, ReportsFilesThatCannotBeUsed) {
  DfuFileHandle file = nullptr;
  std::uint8_t count = 0;
  EXPECT_EQ(DfuFile_Open("/nonexistent/dir/x.dfu", &file, &count), DFUSE_FILE_OPEN);
  EXPECT_EQ(file, nullptr);

  // Five bytes, fewer than the 11 of the prefix, so a reader that does not check the length first
  // would run past the end.
  std::vector<std::uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
  const dfuse_test::TempFile notDfu("not-dfu.dfu", text);
  EXPECT_EQ(DfuFile_Open(notDfu.Path(), &file, &count), DFUSE_FILE_INVALID);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(count, 0);

  EXPECT_EQ(DfuFile_Open(nullptr, &file, &count), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuFile_Open(notDfu.Path(), nullptr, &count), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(DfuFile_Close(nullptr), DFUSE_BAD_PARAMETER);
}

// A file larger than any instrument's flash could hold is refused before it is read, with
// a code of its own, however large; one of the largest size read is opened as usual. The
// file is closed either way.
TEST(DfuFileApi, RefusesAFileLargerThanTheLargestBeforeReadingIt) {
  struct Case {
    const char* what;
    std::size_t validBytes;    // a valid DfuSe file of this size
    std::uintmax_t sizedTo;    // then made this long, its tail left sparse (0: as it is)
    std::uint32_t code;
  };
  // The first two cases sit on either side of the limit and are valid files, so size alone
  // decides. The third has a length that would become 17 if it were cut to 32 bits, so the size
  // must be compared at its full width.
  const Case cases[] = {
      {"a valid file of exactly the largest size", DFUSE_LARGEST_FILE, 0, DFUSE_NOERROR},
      {"a valid file one byte larger", DFUSE_LARGEST_FILE + 1u, 0, DFUSE_FILE_TOO_LARGE},
      {"a file past what the format can describe (4 GiB and more)", 512, 0x100000000ull + 17, DFUSE_FILE_TOO_LARGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dfuse_test::TempFile path("large.dfu", ValidFileOfSize(c.validBytes));
    if (c.sizedTo != 0) std::filesystem::resize_file(path.Path(), c.sizedTo);
    // Taken once the temporary file is written and closed, so a difference after the open can come
    // from DfuFile_Open alone.
    const int openBefore = OpenFileCount();
    DfuFileHandle file = nullptr;
    std::uint8_t count = 0;
    EXPECT_EQ(DfuFile_Open(path.Path(), &file, &count), c.code);
    // Holds for the successful open too: the handle keeps the contents, not an open file.
    EXPECT_EQ(OpenFileCount(), openBefore) << "the file is closed";
    if (c.code == DFUSE_NOERROR) {
      EXPECT_EQ(count, 1);
      EXPECT_EQ(DfuFile_Close(file), DFUSE_NOERROR);
    } else {
      EXPECT_EQ(file, nullptr);
      EXPECT_EQ(count, 0);
    }
  }
}

// Memory that runs out at any allocation of the open is reported, and leaves neither the
// file open nor anything allocated (the sanitizer build checks the latter at exit).
TEST(DfuFileApi, AnAllocationThatFailsLeavesTheFileClosed) {
  const dfuse_test::TempFile path("two-targets.dfu", MakeDfuFile(TwoTargets()));
  const int openBefore = OpenFileCount();
  int failed = 0;
  // Round n makes the n-th allocation of the open fail. If an open needed 5, rounds 1 to 5 would
  // fail and round 6 would end with the counter at 1, which shows that no allocation was refused
  // and ends the loop.
  for (int n = 1; n < 1000; ++n) {
    SCOPED_TRACE(n);
    DfuFileHandle file = nullptr;
    std::uint8_t count = 0;
    // Armed directly before the call and disarmed directly after it, because the test macros and
    // OpenFileCount allocate too and would use up the count or fail themselves.
    g_allocationsBeforeFailure = n;
    const std::uint32_t result = DfuFile_Open(path.Path(), &file, &count);
    // Has to be read before the reset below, which sets the same 0 that marks a failure.
    const bool allocationFailed = g_allocationsBeforeFailure == 0;
    g_allocationsBeforeFailure = 0;
    EXPECT_EQ(OpenFileCount(), openBefore) << "the file is closed";
    if (!allocationFailed) {
      ASSERT_EQ(result, DFUSE_NOERROR);
      EXPECT_EQ(count, 2);
      DfuFile_Close(file);
      break;
    }
    ++failed;
    EXPECT_EQ(result, DFUSE_MEMORY);
    EXPECT_EQ(file, nullptr);
  }
  // Also guards against a loop that ends at once because the allocations did not pass through the
  // counter.
  EXPECT_GE(failed, 3) << "the file, its contents and its images each need memory";
}
