// The shell's decisions: title and switches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/program_title.h"
#include "build_access_words.h"

namespace {

struct TitleCase {
  const char* path;
  std::uint32_t versionMS;
  const char* title;
};

TEST(ProgramTitle, NameFromPathAndVersion) {
  const TitleCase cases[] = {
      {"C:\\apps\\fw.loader.exe", 0x00010003u, "fw.loader 1.03"},
      {"C:\\apps\\fw.loader.exe", 0x0002000Cu, "fw.loader 2.12"},
      {"C:\\x\\loader.beta.exe", 0x00010003u, "loader.beta 1.03"},
      {"FirmwareLoader.exe", 0x00010003u, "FirmwareLoader 1.03"},
      {"C:\\dir.with.dots\\FirmwareLoader", 0x00010003u, "FirmwareLoader 1.03"},
      {"C:\\tools\\", 0x00010003u, " 1.03"},
      {"", 0x000A0000u, " 10.00"},
  };
  for (const TitleCase& c : cases) {
    char title[780];
    ProgramNameFromPath(c.path, title, sizeof title);
    AppendVersion(title, sizeof title, c.versionMS);
    EXPECT_STREQ(title, c.title) << c.path;
  }
}

TEST(ProgramTitle, LongNamesAreCutToTheBuffer) {
  const std::string path = "C:\\" + std::string(40, 'n') + ".exe";
  char name[16];
  ProgramNameFromPath(path.c_str(), name, sizeof name);
  EXPECT_EQ(std::string(name), std::string(15, 'n'));
  char title[20] = "0123456789abcdef";
  AppendVersion(title, sizeof title, 0x00010003u);
  EXPECT_STREQ(title, "0123456789abcdef 1.");
}

// The test word "TestMasterWord16" as the build hands it to the program.
constexpr AccessWordDigest TEST_WORD{kBuildSalt, kBuildTestWordDigest};
constexpr AccessWordDigest NO_WORD{"", nullptr};

Switches Apply(std::vector<const char*> arguments, const AccessWordDigest& word = TEST_WORD) {
  arguments.insert(arguments.begin(), "C:\\FirmwareLoader.exe");
  Switches switches{0, 0};
  ApplySwitches(static_cast<int>(arguments.size()), arguments.data(), word, switches);
  return switches;
}

struct SwitchCase {
  std::vector<const char*> arguments;
  int linkTrace;
  int masterMode;
};

TEST(CommandLine, SwitchTable) {
  const SwitchCase cases[] = {
      {{"/l"}, 1, 0},
      {{"-L"}, 1, 0},
      {{"/L", "-l"}, 1, 0},
      {{"l"}, 0, 0},
      {{"/l2"}, 0, 0},
      {{"/ll"}, 0, 0},
      {{"/"}, 0, 0},
      {{"-TestMasterWord16"}, 0, 1},
      {{"/tESTmASTERwORD16"}, 0, 1},
      {{"TestMasterWord16"}, 0, 0},
      {{"-TestMasterWord16x"}, 0, 0},
      {{"-TestMasterWord1"}, 0, 0},
      {{"-TestMasterWord16", "/l"}, 1, 1},
      {{"-unknown", "-TestMasterWord16", "-TESTMASTERWORD16"}, 0, 1},
      {{}, 0, 0},
  };
  for (const SwitchCase& c : cases) {
    const Switches s = Apply(c.arguments);
    std::string joined;
    for (const char* a : c.arguments) joined += std::string(a) + " ";
    EXPECT_EQ(s.LinkTrace, c.linkTrace) << joined;
    EXPECT_EQ(s.MasterMode, c.masterMode) << joined;
  }
}

TEST(CommandLine, WithoutAnAccessWordNoSwitchTurnsMasterModeOn) {
  EXPECT_EQ(Apply({"-", "/"}, NO_WORD).MasterMode, 0);
  EXPECT_EQ(Apply({"-TestMasterWord16"}, NO_WORD).MasterMode, 0);
}

}  // namespace
