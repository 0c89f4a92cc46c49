// The STDFU functions over an in-process simulated boot loader: descriptors, class requests
// and handle rules, as the program and the kit see them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "stdfu/stdfu.h"
#include "stdfu_inproc.h"

namespace {

const char* const kPath = "\\\\?\\usb#vid_1d5a&pid_7c31#sim0#{3fe809ab-fb91-4cb5-a643-69670d52366e}";

// Puts the STDFU functions on top of a boot loader object in the same process. A test calls
// Attach, then Open, and can compare the replies with the state of device_ itself.
class StdfuInproc : public ::testing::Test {
 protected:
  void Attach(dfu_sim::Config config = {}) {
    device_ = std::make_unique<dfu_sim::BootLoader>(std::move(config));
    // The registry works on the fixture's own object, which device_ owns, so the path has to be
    // detached before device_ is destroyed.
    dfu_sim::AttachDevice(kPath, *device_);
  }
  void TearDown() override {
    if (handle_) STDFU_Close(&handle_);
    // One test has already detached the path by this point, so detaching it a second time has to
    // do no harm.
    dfu_sim::DetachDevice(kPath);
  }
  void Open() { ASSERT_EQ(STDFU_Open(kPath, &handle_), STDFU_NOERROR); }

  // One DNLOAD and the GETSTATUS polling that completes it; the final status.
  DFUSTATUS Download(const std::vector<std::uint8_t>& data, std::uint16_t block) {
    DFUSTATUS s{};
    EXPECT_EQ(STDFU_Dnload(&handle_, data.data(), static_cast<std::uint32_t>(data.size()), block), STDFU_NOERROR);
    // At least one GETSTATUS is needed, as it is what makes the device act on the block. States 3
    // and 4 mean the work is still under way.
    do {
      EXPECT_EQ(STDFU_Getstatus(&handle_, &s), STDFU_NOERROR);
    } while (s.bState == 4 || s.bState == 3);
    return s;
  }

  std::unique_ptr<dfu_sim::BootLoader> device_;
  STDFU_HANDLE handle_ = nullptr;
};

TEST_F(StdfuInproc, DescriptorsDescribeTheBootLoader) {
  Attach();
  Open();
  std::uint8_t device[18] = {};
  ASSERT_EQ(STDFU_GetDeviceDescriptor(&handle_, device), STDFU_NOERROR);
  EXPECT_EQ(device[0], 18);
  // Two-byte fields come low byte first: vendor at 8, product at 10 and device release at 12.
  EXPECT_EQ(device[8] | device[9] << 8, 0x1D5A);
  EXPECT_EQ(device[10] | device[11] << 8, 0x7C31);
  EXPECT_EQ(device[12] | device[13] << 8, 0x0314);

  // iface starts at 99 so that the expected 0 can only have been written by the call.
  std::uint32_t iface = 99, alternates = 0;
  std::uint8_t functional[9] = {};
  ASSERT_EQ(STDFU_GetDFUDescriptor(&handle_, &iface, &alternates, functional), STDFU_NOERROR);
  EXPECT_EQ(iface, 0u);
  EXPECT_EQ(alternates, 2u);
  EXPECT_EQ(functional[0], 9);
  EXPECT_EQ(functional[1], 0x21);
  EXPECT_EQ(functional[2], 0x0B);
  // Transfer size: 0x00 | 0x08 << 8 = 2048, the block size the tests here write with.
  EXPECT_EQ(functional[5] | functional[6] << 8, 2048);
  EXPECT_EQ(functional[7] | functional[8] << 8, 0x011A);

  const char* expected[] = {"@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg",
                            "@Option Area  /0x20FF0000/01*032 e"};
  for (std::uint32_t alt = 0; alt < 2; ++alt) {
    std::uint8_t id[9] = {};
    ASSERT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 0, 0, alt, id, sizeof id), STDFU_NOERROR);
    EXPECT_EQ(id[3], alt);
    char text[256];
    ASSERT_EQ(STDFU_GetStringDescriptor(&handle_, id[8], text, sizeof text), STDFU_NOERROR);
    EXPECT_STREQ(text, expected[alt]);
  }
  std::uint8_t id[9];
  // Alternates 0 and 1 exist. Asking for the next one gives STDFU_ENUMFINISHED, so a caller can
  // count up until it sees that code.
  EXPECT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 0, 0, 2, id, sizeof id), STDFU_ENUMFINISHED);
}

TEST_F(StdfuInproc, EraseWriteAndReadBackThroughTheClassRequests) {
  Attach();
  Open();
  // The address follows the command byte low byte first: 00 20 40 00 is 0x00402000. Erasing and
  // then setting the pointer with 0x21 are separate commands, both sent as block 0.
  EXPECT_EQ(Download({0x41, 0x00, 0x20, 0x40, 0x00}, 0).bState, 5);  // erase the sector at 0x00402000
  EXPECT_EQ(Download({0x21, 0x00, 0x20, 0x40, 0x00}, 0).bState, 5);
  std::vector<std::uint8_t> block(2048);
  // 7 is odd, so i * 7 cut to a byte runs through all 256 values before it repeats; a shifted or
  // partly written block would show.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Download(block, 2).bState, 5);
  EXPECT_EQ(device_->Read(0x00402000, 2048), block);
  // The download leaves the device in dfuDNLOAD-IDLE, where an upload is not allowed. Abort takes
  // it back to dfuIDLE and keeps the address pointer, so block 2 reads the same place again.
  ASSERT_EQ(STDFU_Abort(&handle_), STDFU_NOERROR);
  std::vector<std::uint8_t> back(2048);
  ASSERT_EQ(STDFU_Upload(&handle_, back.data(), 2048, 2), STDFU_NOERROR);
  EXPECT_EQ(back, block);
  std::uint8_t state = 0;
  ASSERT_EQ(STDFU_Getstate(&handle_, &state), STDFU_NOERROR);
  // After a full-length block the device waits in dfuUPLOAD-IDLE (9) for the next one.
  EXPECT_EQ(state, 9);
}

TEST_F(StdfuInproc, BadHandlesAndArgumentsAreRefusedNotFollowed) {
  Attach();
  Open();
  STDFU_HANDLE closed = nullptr;
  ASSERT_EQ(STDFU_Open(kPath, &closed), STDFU_NOERROR);
  // Close sets the caller's variable to null, so a copy is taken first to keep the old value for
  // the checks.
  STDFU_HANDLE stale = closed;
  ASSERT_EQ(STDFU_Close(&closed), STDFU_NOERROR);
  EXPECT_EQ(closed, nullptr);
  // A value that was never handed out. Handles have to be looked up, not used as pointers, or this
  // one would crash the process.
  STDFU_HANDLE forged = reinterpret_cast<STDFU_HANDLE>(static_cast<std::uintptr_t>(0xDEADBEEF));
  std::uint8_t buffer[32];
  DFUSTATUS status;
  // A closed, an invented and a null handle all give STDFU_DRIVERISCLOSED, even from Close. A null
  // pointer to the handle is a different mistake and gives STDFU_BADPARAMETER.
  for (STDFU_HANDLE* h : {&stale, &forged, static_cast<STDFU_HANDLE*>(&closed)}) {
    EXPECT_EQ(STDFU_GetDeviceDescriptor(h, buffer), STDFU_DRIVERISCLOSED);
    EXPECT_EQ(STDFU_Getstatus(h, &status), STDFU_DRIVERISCLOSED);
    EXPECT_EQ(STDFU_Close(h), STDFU_DRIVERISCLOSED);
  }
  std::uint32_t n = 0;
  char text[4];
  EXPECT_EQ(STDFU_GetDeviceDescriptor(nullptr, buffer), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_GetDeviceDescriptor(&handle_, nullptr), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_GetDFUDescriptor(&handle_, &n, nullptr, buffer), STDFU_BADPARAMETER);
  // An interface descriptor has 9 bytes, so a buffer of 8 is refused instead of being filled in
  // part.
  EXPECT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 0, 0, 0, buffer, 8), STDFU_INCORRECTBUFFERSIZE);
  EXPECT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 1, 0, 0, buffer, 9), STDFU_ENUMFINISHED);
  EXPECT_EQ(STDFU_GetStringDescriptor(&handle_, 2, text, 0), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_GetStringDescriptor(&handle_, 60, text, sizeof text), STDFU_STRINGDESCRIPTORERROR);
  // Of the four bytes one goes to the terminating zero, which leaves three characters.
  ASSERT_EQ(STDFU_GetStringDescriptor(&handle_, 2, text, sizeof text), STDFU_NOERROR);
  EXPECT_STREQ(text, "Ins");  // the product string, cut to the buffer
  EXPECT_EQ(STDFU_Dnload(&handle_, nullptr, 5, 0), STDFU_BADPARAMETER);
  // 0x10000 does not fit the 16-bit length of a control transfer. buffer has just 32 bytes, so the
  // refusal must come before any of them is read.
  EXPECT_EQ(STDFU_Dnload(&handle_, buffer, 0x10000, 2), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_Open(nullptr, &closed), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_Open("\\\\?\\usb#nothing", &closed), STDFU_OPENDRIVERERROR);
  EXPECT_EQ(closed, nullptr);
  // The handle that stayed open still works.
  EXPECT_EQ(STDFU_Getstatus(&handle_, &status), STDFU_NOERROR);
}

// A device is held by one pipe at a time (as by one WinUSB handle): every handle of its
// path shares the one open, in any letter case, until the last handle is closed.
TEST_F(StdfuInproc, HandlesOfOnePathShareOneOpenOfTheDevice) {
  Attach();
  Open();
  std::string upper = kPath;
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  STDFU_HANDLE other = nullptr;
  ASSERT_EQ(STDFU_Open(upper.c_str(), &other), STDFU_NOERROR);
  // Sharing the device does not mean sharing the handle: each open gives a value of its own, which
  // is closed on its own.
  EXPECT_NE(other, handle_);
  std::uint32_t iface = 0, alternates = 0;
  std::uint8_t functional[9];
  ASSERT_EQ(STDFU_GetDFUDescriptor(&other, &iface, &alternates, functional), STDFU_NOERROR);
  ASSERT_EQ(STDFU_SelectCurrentConfiguration(&handle_, 0, iface, 1), STDFU_NOERROR);
  EXPECT_EQ(device_->CurrentAlternate(), 1) << "one device behind both handles";
  ASSERT_EQ(STDFU_Close(&handle_), STDFU_NOERROR);
  DFUSTATUS s{};
  EXPECT_EQ(STDFU_Getstatus(&other, &s), STDFU_NOERROR) << "the device stays open for the other handle";
  ASSERT_EQ(STDFU_Close(&other), STDFU_NOERROR);
  // Close has set handle_ to null, so this Open fills it afresh and TearDown closes it.
  Open();
  EXPECT_EQ(STDFU_Getstatus(&handle_, &s), STDFU_NOERROR) << "closed by the last handle, opened again";
}

// WinUSB carries at most 4096 bytes in one control transfer, whatever the device takes.
TEST_F(StdfuInproc, OneTransferCarriesAtMost4096Bytes) {
  dfu_sim::Config config;
  // The device itself would take 8192 bytes, so the refusal of 4097 must come from the STDFU side.
  config.transferSize = 8192;
  Attach(config);
  Open();
  std::vector<std::uint8_t> block(4097, 0x3C);
  EXPECT_EQ(STDFU_Dnload(&handle_, block.data(), 4097, 2), STDFU_BADPARAMETER);
  EXPECT_EQ(STDFU_Upload(&handle_, block.data(), 4097, 2), STDFU_BADPARAMETER);
  block.resize(4096);
  // No erase or address command comes first: the test relies on fresh flash and on the pointer
  // starting at 0x00400000.
  EXPECT_EQ(Download(block, 2).bState, 5);
  EXPECT_EQ(device_->Read(0x00400000, 4096), block);
}

TEST_F(StdfuInproc, DeviceFailuresBecomeTransferErrors) {
  dfu_sim::Config config;
  // The fields are request 6, first occurrence, standard request. The trigger fires once, so the
  // second call below succeeds. Open must not ask for a descriptor itself, or the stall would be
  // used up before the checked call.
  config.faults.stall = dfu_sim::RequestTrigger{6, 1, true};  // the first GET_DESCRIPTOR
  Attach(config);
  Open();
  std::uint8_t device[18];
  EXPECT_EQ(STDFU_GetDeviceDescriptor(&handle_, device), STDFU_ERRORWHILEREADING);
  EXPECT_EQ(STDFU_GetDeviceDescriptor(&handle_, device), STDFU_NOERROR);

  device_->Unplug();
  DFUSTATUS s;
  // The error code follows the direction of the request: GETSTATUS reads from the device, while
  // Abort sends to it.
  EXPECT_EQ(STDFU_Getstatus(&handle_, &s), STDFU_ERRORWHILEREADING);
  EXPECT_EQ(STDFU_Abort(&handle_), STDFU_ERRORWHILEWRITING);
  STDFU_HANDLE other = nullptr;
  EXPECT_EQ(STDFU_Open(kPath, &other), STDFU_OPENDRIVERERROR);
  device_->Plug();
  ASSERT_EQ(STDFU_Open(kPath, &other), STDFU_NOERROR);
  EXPECT_EQ(STDFU_Getstatus(&other, &s), STDFU_NOERROR);
  // The new handle has a session of its own and does not revive the old one. A caller has to open
  // again after a replug.
  EXPECT_EQ(STDFU_Getstatus(&handle_, &s), STDFU_ERRORWHILEREADING);
  STDFU_Close(&other);

  // The device is plugged in at this point, so the failed open comes from the missing path alone.
  dfu_sim::DetachDevice(kPath);
  EXPECT_EQ(STDFU_Open(kPath, &other), STDFU_OPENDRIVERERROR);
}

TEST_F(StdfuInproc, SelectingAnAlternateRetargetsTheCommands) {
  Attach();
  Open();
  ASSERT_EQ(STDFU_SelectCurrentConfiguration(&handle_, 0, 0, 1), STDFU_NOERROR);
  EXPECT_EQ(device_->CurrentAlternate(), 1);
  // Choosing an alternate also moves the address pointer to the start of that alternate's memory,
  // here the option area.
  EXPECT_EQ(device_->AddressPointer(), 0x20FF0000u);
  // Alternate 2 and interface 1 do not exist. The device refuses both, and the earlier choice has
  // to survive the refusals.
  EXPECT_EQ(STDFU_SelectCurrentConfiguration(&handle_, 0, 0, 2), STDFU_ERRORWHILEWRITING);
  EXPECT_EQ(STDFU_SelectCurrentConfiguration(&handle_, 0, 1, 0), STDFU_ERRORWHILEWRITING);
  EXPECT_EQ(device_->CurrentAlternate(), 1);
}

}  // namespace
