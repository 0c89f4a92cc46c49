// The DfuSe kit and the forwarding STDFU.dll under Wine, against boot loaders simulated by
// dfu-sim (started by run.sh, reached through FWL_DFU_SIM). The program runs the calls the
// loader makes: the discovery's STDFU calls, the device map, the erase and write passes
// chained through the record, and leaving DFU mode. The flash itself is confirmed by
// run.sh through dfu-sim's inspection client, from the files this program leaves in
// DFUSE_E2E_OUT.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/fine_timer.h"
#include "dfuse/fine_timer_win.h"
#include "dfuse_file_maker.h"
#include "stdfu/stdfu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kFlash = 0x00400000;
constexpr DfuGuid kDfuInterfaceClass = {0x3FE809AB, 0xFB91, 0x4CB5, {0xA6, 0x43, 0x69, 0x67, 0x0D, 0x52, 0x36, 0x6E}};

// The simulated devices run.sh serves, by name.
std::string DevicePath(const std::string& name) {
  return "\\\\?\\usb#vid_1d5a&pid_7c31#e2e-" + name + "#{3fe809ab-fb91-4cb5-a643-69670d52366e}";
}

std::string OutDir() {
  const char* dir = std::getenv("DFUSE_E2E_OUT");
  return dir ? dir : ".";
}

void WriteOut(const std::string& name, const Bytes& bytes) {
  std::ofstream out(OutDir() + "\\" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << name;
}

// The new firmware: a run over sectors 0 and 1 and a piece of the 256 KiB sector at 0x00420000.
const Bytes& FirstElement() {
  static const Bytes b = dfuse_test::Pattern(0x2000 + 0x1234, 1);
  return b;
}
const Bytes& SecondElement() {
  static const Bytes b = dfuse_test::Pattern(5000, 77);
  return b;
}

// A .dfu file with an image for alternate setting 1 first and the firmware for 0 second.
dfuse_test::FileSpec TwoTargetFile() {
  dfuse_test::FileSpec contents;
  dfuse_test::TargetSpec options;
  options.alternate = 1;
  options.name = "Option Area";
  options.elements = {{0x20FF0000, Bytes(16, 0xAA)}};
  dfuse_test::TargetSpec flash;
  flash.alternate = 0;
  flash.name = "Program Flash";
  flash.elements = {{kFlash, FirstElement()}, {kFlash + 0x20000, SecondElement()}};
  contents.targets = {options, flash};
  return contents;
}

std::string MakeFirmwareFile() {
  WriteOut("firmware.dfu", dfuse_test::MakeDfuFile(TwoTargetFile()));
  return OutDir() + "\\firmware.dfu";
}

// A launched operation polled until it ends (percent 100 or an error), then stopped.
DfuOperationRecord RunToEnd(const DfuOperationRecord& launch) {
  DfuOperationHandle operation = nullptr;
  DfuOperationRecord record = launch;
  const std::uint32_t launched = DfuOperation_Launch(&launch, &operation);
  EXPECT_EQ(launched, DFUSE_NOERROR);
  if (launched != DFUSE_NOERROR) {
    record.errorCode = launched;
    return record;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(DfuOperation_GetStatus(operation, &record), DFUSE_NOERROR);
  } while (record.errorCode == DFUSE_NOERROR && record.percent < 100 && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(DfuOperation_Stop(&operation, &record), DFUSE_NOERROR);
  return record;
}

DfuOperationRecord LaunchRecord(const std::string& path, std::int32_t operation, DfuImageHandle image) {
  DfuOperationRecord record;
  std::memset(&record, 0, sizeof record);
  record.interfaceClass = kDfuInterfaceClass;
  record.operation = operation;
  record.image = image;
  std::strncpy(record.devicePath, path.c_str(), sizeof record.devicePath - 1);
  return record;
}

// The device map of one simulated device, released at the end.
class Mapping {
 public:
  explicit Mapping(const std::string& path) { result_ = DeviceMapping_Create(path.c_str(), &map_, &count_); }
  ~Mapping() {
    if (map_) DeviceMapping_Release(&map_);
  }
  std::uint32_t Result() const { return result_; }
  std::uint32_t Count() const { return count_; }
  DfuTargetEntry Target0() const {
    DfuTargetEntry entry = nullptr;
    EXPECT_EQ(DeviceMapping_GetTarget(map_, 0, &entry), DFUSE_NOERROR);
    return entry;
  }

 private:
  DeviceMapping map_ = nullptr;
  std::uint32_t count_ = 0;
  std::uint32_t result_ = 0;
};

// The erase and write passes as the loader chains them; the write pass's final record.
DfuOperationRecord EraseThenUpgrade(const std::string& path, DfuOperationRecord* erasePass = nullptr) {
  Mapping map(path);
  EXPECT_EQ(map.Result(), DFUSE_NOERROR);
  DfuFileHandle file = nullptr;
  std::uint8_t images = 0;
  EXPECT_EQ(DfuFile_Open(MakeFirmwareFile().c_str(), &file, &images), DFUSE_NOERROR);
  EXPECT_EQ(images, 2);
  DfuImageHandle found = nullptr;
  for (std::uint8_t i = 0; i < images && !found; ++i) {
    DfuImageHandle image = nullptr;
    std::uint8_t alternate = 0xFF;
    if (DfuFile_ReadImage(file, i, &image) != DFUSE_NOERROR) continue;
    if (DfuImage_GetTarget(image, &alternate) == DFUSE_NOERROR && alternate == 0) found = image;
    else DfuImage_Destroy(&image);
  }
  DfuFile_Close(file);
  EXPECT_NE(found, nullptr);
  DfuImageHandle writeImage = nullptr;
  DfuImage_Duplicate(found, &writeImage);
  EXPECT_EQ(DfuImage_Prepare(writeImage, map.Target0(), DFU_OP_UPGRADE, 0), DFUSE_NOERROR);
  EXPECT_EQ(DfuImage_Prepare(found, map.Target0(), DFU_OP_ERASE, 0), DFUSE_NOERROR);

  DfuOperationRecord record = RunToEnd(LaunchRecord(path, DFU_OP_ERASE, found));
  DfuImage_Destroy(&found);
  if (erasePass) *erasePass = record;
  if (record.errorCode != DFUSE_NOERROR) {
    DfuImage_Destroy(&writeImage);
    return record;
  }
  record.operation = DFU_OP_UPGRADE;
  record.image = writeImage;
  record = RunToEnd(record);
  DfuImage_Destroy(&writeImage);
  return record;
}

DfuOperationRecord LeaveDfuMode(const std::string& path) {
  Mapping map(path);
  EXPECT_EQ(map.Result(), DFUSE_NOERROR);
  DfuImageHandle image = nullptr;
  EXPECT_EQ(DfuImage_CreateForTarget(map.Target0(), &image), DFUSE_NOERROR);
  DfuImage_SetName(image, "Program Flash  ");
  DfuImage_Prepare(image, map.Target0(), DFU_OP_RETURN, 0);
  DfuOperationRecord record = RunToEnd(LaunchRecord(path, DFU_OP_RETURN, image));
  DfuImage_Destroy(&image);
  return record;
}

TEST(DfuseOverLoopback, DiscoveryCallsReadTheDescriptors) {
  const struct {
    const char* device;
    std::uint16_t bcdDFU;
  } cases[] = {{"good", 0x011A}, {"oldversion", 0x0110}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    STDFU_HANDLE handle = nullptr;
    ASSERT_EQ(STDFU_Open(DevicePath(c.device).c_str(), &handle), STDFU_NOERROR);
    std::uint8_t device[18] = {};
    ASSERT_EQ(STDFU_GetDeviceDescriptor(&handle, device), STDFU_NOERROR);
    EXPECT_EQ(device[8] | device[9] << 8, 0x1D5A);
    EXPECT_EQ(device[10] | device[11] << 8, 0x7C31);
    std::uint32_t iface = 0, alternates = 0;
    std::uint8_t functional[9] = {};
    ASSERT_EQ(STDFU_GetDFUDescriptor(&handle, &iface, &alternates, functional), STDFU_NOERROR);
    EXPECT_EQ(functional[7] | functional[8] << 8, c.bcdDFU);
    EXPECT_EQ(alternates, 2u);
    EXPECT_EQ(STDFU_Close(&handle), STDFU_NOERROR);
  }
  STDFU_HANDLE none = nullptr;
  EXPECT_EQ(STDFU_Open(DevicePath("absent").c_str(), &none), STDFU_OPENDRIVERERROR);
}

TEST(DfuseOverLoopback, MapEraseAndUpgrade) {
  Mapping map(DevicePath("good"));
  ASSERT_EQ(map.Result(), DFUSE_NOERROR);
  EXPECT_EQ(map.Count(), 2u);
  char name[64] = {};
  ASSERT_EQ(DfuTarget_GetName(map.Target0(), name, sizeof name), DFUSE_NOERROR);
  EXPECT_STREQ(name, "Program Flash  ");

  DfuOperationRecord erase{};
  const DfuOperationRecord done = EraseThenUpgrade(DevicePath("good"), &erase);
  EXPECT_EQ(erase.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(erase.percent, 100);
  EXPECT_EQ(done.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.percent, 100);
  EXPECT_EQ(done.operation, DFU_OP_UPGRADE);
  EXPECT_EQ(done.transferSize, 2048);
  // run.sh compares these with the simulated flash.
  WriteOut("expect-00400000.bin", FirstElement());
  WriteOut("expect-00420000.bin", SecondElement());
}

TEST(DfuseOverLoopback, WriteErrorEndsTheUpgradeWithTheDeviceStatus) {
  const DfuOperationRecord done = EraseThenUpgrade(DevicePath("writeerror"));
  EXPECT_EQ(done.errorCode, DFUSE_OP_DFU_ERROR);
  EXPECT_EQ(done.operation, DFU_OP_UPGRADE);
  EXPECT_EQ(done.dfuStatus.bState, 10);
  EXPECT_EQ(done.dfuStatus.bStatus, 3);
  EXPECT_LT(done.percent, 100);
}

// A device that an earlier failed pass left in dfuERROR is cleared first: this try works.
TEST(DfuseOverLoopback, ADeviceFoundInDfuErrorIsClearedAndWritten) {
  DfuOperationRecord erase{};
  const DfuOperationRecord done = EraseThenUpgrade(DevicePath("failedbefore"), &erase);
  EXPECT_EQ(erase.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.percent, 100);
}

TEST(DfuseOverLoopback, UnplugInTheWritePassFails) {
  const DfuOperationRecord done = EraseThenUpgrade(DevicePath("unplug"));
  EXPECT_NE(done.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.operation, DFU_OP_UPGRADE);
  EXPECT_LT(done.percent, 100);
}

TEST(DfuseOverLoopback, LeaveDfuMode) {
  const DfuOperationRecord done = LeaveDfuMode(DevicePath("leave"));
  EXPECT_EQ(done.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.percent, 100);
}

TEST(DfuseOverLoopback, RefusedLeaveIsNotSupported) {
  const DfuOperationRecord done = LeaveDfuMode(DevicePath("noleave"));
  EXPECT_EQ(done.errorCode, DFUSE_OP_UNSUPPORTED);
}

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], static_cast<int>(wide.size()))));
  return wide;
}

// The kit takes its path in UTF-8, so a folder is opened whatever its letters: no ANSI code
// page holds both the Cyrillic and the German ones of this one. A path that is no UTF-8 (here
// the same name in single-byte code pages) names nothing, rather than some file under a
// mangled name.
TEST(DfuseFiles, OpensAFileByItsUtf8PathInAFolderOfAnyLetters) {
  const std::string folder = OutDir() + "\\" + u8"Прошивки Müller";
  ASSERT_TRUE(CreateDirectoryW(WideFromUtf8(folder).c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  const std::string path = folder + "\\R7M_v124.dfu";
  const Bytes bytes = dfuse_test::MakeDfuFile(TwoTargetFile());
  std::FILE* out = _wfopen(WideFromUtf8(path).c_str(), L"wb");
  ASSERT_NE(out, nullptr);
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), out), bytes.size());
  ASSERT_EQ(std::fclose(out), 0);

  DfuFileHandle file = nullptr;
  std::uint8_t images = 0;
  ASSERT_EQ(DfuFile_Open(path.c_str(), &file, &images), DFUSE_NOERROR);
  EXPECT_EQ(images, 2);
  DfuFile_Close(file);

  const std::string notUtf8 = OutDir() + "\\\xD0\xF0\xEE\xF8\xE8\xE2\xEA\xE8 M\xFCller\\R7M_v124.dfu";
  EXPECT_EQ(DfuFile_Open(notUtf8.c_str(), &file, &images), DFUSE_FILE_OPEN);
  EXPECT_EQ(file, nullptr);
}

// What the fine timer asked of SetProcessInformation: class, and the throttling state's
// version, control mask and state mask.
struct ThrottlingCall {
  int informationClass;
  ULONG version, controlMask, stateMask;
  DWORD size;
  bool operator==(const ThrottlingCall& o) const {
    return informationClass == o.informationClass && version == o.version && controlMask == o.controlMask &&
           stateMask == o.stateMask && size == o.size;
  }
};
std::vector<ThrottlingCall> g_throttlingCalls;

BOOL WINAPI RecordThrottling(HANDLE process, int informationClass, LPVOID information, DWORD size) {
  const auto* state = static_cast<const ULONG*>(information);
  EXPECT_EQ(process, GetCurrentProcess());
  g_throttlingCalls.push_back({informationClass, state[0], state[1], state[2], size});
  return TRUE;
}

// Windows 11 keeps the 1 ms resolution and the full speed of a minimised or covered window on
// battery only when the process opts out of timer and execution-speed throttling: asked once
// by the first fine timer, handed back to the system by the last (ProcessPowerThrottling = 4,
// IGNORE_TIMER_RESOLUTION = 4 and EXECUTION_SPEED = 1 controlled and not set). Where Windows
// has no such call the timer works as before.
TEST(FineTimerOnWindows, KeepsTheResolutionAndSpeedWhileHiddenAndHandsThemBackAfter) {
  g_throttlingCalls.clear();
  UseSetProcessInformation(RecordThrottling);
  const ThrottlingCall optOut{4, 1, 5, 0, 12};
  const ThrottlingCall handBack{4, 1, 0, 0, 12};
  {
    const FineTimer outer;
    EXPECT_EQ(g_throttlingCalls, std::vector<ThrottlingCall>{optOut});
    {
      const FineTimer inner;  // a second worker: nothing more asked, nothing handed back
    }
    EXPECT_EQ(g_throttlingCalls, std::vector<ThrottlingCall>{optOut});
  }
  EXPECT_EQ(g_throttlingCalls, (std::vector<ThrottlingCall>{optOut, handBack}));
  UseSetProcessInformation(nullptr);
  {
    const FineTimer alone;
  }
  EXPECT_EQ(g_throttlingCalls.size(), 2u);
}

}  // namespace
