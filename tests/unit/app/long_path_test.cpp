// The long form of a path beyond MAX_PATH, as the file openers are given it.
#include "app/long_path.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A folder name of `n` letters; C:\ + name + \fw.dfu is n + 10 units long.
std::wstring Folder(std::size_t n) { return std::wstring(n, L'd'); }

struct LongPathCase {
  const char* what;
  std::wstring path;
  std::wstring expected;
};

TEST(LongPathForm, LongAbsolutePathsTakeTheLongFormOthersStay) {
  const std::wstring f = Folder(250);
  const std::wstring cyrillic(130, L'\u0416');  // 130 units, each a two-byte letter in UTF-8
  const LongPathCase cases[] = {
      {"empty", L"", L""},
      {"short drive path", L"C:\\fw\\R7M_v124.dfu", L"C:\\fw\\R7M_v124.dfu"},
      {"259 units: fits with its zero", L"C:\\" + Folder(249) + L"\\fw.dfu", L"C:\\" + Folder(249) + L"\\fw.dfu"},
      {"260 units: does not", L"C:\\" + Folder(250) + L"\\fw.dfu", L"\\\\?\\C:\\" + f + L"\\fw.dfu"},
      {"lower-case drive", L"d:\\" + f + L"\\fw.dfu", L"\\\\?\\d:\\" + f + L"\\fw.dfu"},
      {"several folders", L"C:\\" + f + L"\\" + f + L"\\fw.tft", L"\\\\?\\C:\\" + f + L"\\" + f + L"\\fw.tft"},
      {"Cyrillic folders", L"C:\\" + cyrillic + L"\\" + cyrillic + L"\\fw.dfu",
       L"\\\\?\\C:\\" + cyrillic + L"\\" + cyrillic + L"\\fw.dfu"},
      {"UNC path", L"\\\\server\\share\\" + f + L"\\fw.dfu", L"\\\\?\\UNC\\server\\share\\" + f + L"\\fw.dfu"},
      {"slashes and doubled separators", L"C:/" + f + L"//fw.dfu", L"\\\\?\\C:\\" + f + L"\\fw.dfu"},
      {"dot and dot-dot parts", L"C:\\" + f + L"\\.\\x\\..\\fw.dfu", L"\\\\?\\C:\\" + f + L"\\fw.dfu"},
      {"dot-dot above the drive's root", L"C:\\..\\..\\" + f + L"\\fw.dfu", L"\\\\?\\C:\\" + f + L"\\fw.dfu"},
      {"dot-dot above the share", L"\\\\server\\share\\..\\" + f + L"\\fw.dfu",
       L"\\\\?\\UNC\\server\\share\\" + f + L"\\fw.dfu"},
      {"already long", L"\\\\?\\C:\\" + f + L"\\fw.dfu", L"\\\\?\\C:\\" + f + L"\\fw.dfu"},
      {"already long UNC", L"\\\\?\\UNC\\server\\share\\" + f, L"\\\\?\\UNC\\server\\share\\" + f},
      {"device namespace", L"\\\\.\\" + f, L"\\\\.\\" + f},
      {"relative", f + L"\\fw.dfu\\" + f, f + L"\\fw.dfu\\" + f},
      {"relative to the drive's folder", L"C:" + f + L"\\fw.dfu", L"C:" + f + L"\\fw.dfu"},
      {"rooted without a drive", L"\\" + f + L"\\fw.dfu", L"\\" + f + L"\\fw.dfu"},
      {"UNC without a share", L"\\\\" + f, L"\\\\" + f},
      {"UNC with an empty server", L"\\\\\\share\\" + f, L"\\\\\\share\\" + f},
  };
  for (const LongPathCase& c : cases) {
    EXPECT_EQ(LongPathForm(c.path), c.expected) << c.what;
  }
}

}  // namespace
