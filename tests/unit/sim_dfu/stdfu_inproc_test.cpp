// The STDFU functions over an in-process simulated boot loader: descriptors, class requests
// and handle rules, as the program and the kit see them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stdfu/stdfu.h"
#include "stdfu_inproc.h"

namespace {

const char* const kPath = "\\\\?\\usb#vid_0483&pid_df11#sim0#{3fe809ab-fb91-4cb5-a643-69670d52366e}";

class StdfuInproc : public ::testing::Test {
 protected:
  void Attach(dfu_sim::Config config = {}) {
    device_ = std::make_unique<dfu_sim::BootLoader>(std::move(config));
    dfu_sim::AttachDevice(kPath, *device_);
  }
  void TearDown() override {
    if (handle_) STDFU_Close(&handle_);
    dfu_sim::DetachDevice(kPath);
  }
  void Open() { ASSERT_EQ(STDFU_Open(kPath, &handle_), STDFU_NOERROR); }

  // One DNLOAD and the GETSTATUS polling that completes it; the final status.
  DFUSTATUS Download(const std::vector<std::uint8_t>& data, std::uint16_t block) {
    DFUSTATUS s{};
    EXPECT_EQ(STDFU_Dnload(&handle_, data.data(), static_cast<std::uint32_t>(data.size()), block), STDFU_NOERROR);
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
  EXPECT_EQ(device[8] | device[9] << 8, 0x0483);
  EXPECT_EQ(device[10] | device[11] << 8, 0xDF11);
  EXPECT_EQ(device[12] | device[13] << 8, 0x2200);

  std::uint32_t iface = 99, alternates = 0;
  std::uint8_t functional[9] = {};
  ASSERT_EQ(STDFU_GetDFUDescriptor(&handle_, &iface, &alternates, functional), STDFU_NOERROR);
  EXPECT_EQ(iface, 0u);
  EXPECT_EQ(alternates, 2u);
  EXPECT_EQ(functional[0], 9);
  EXPECT_EQ(functional[1], 0x21);
  EXPECT_EQ(functional[2], 0x0B);
  EXPECT_EQ(functional[5] | functional[6] << 8, 2048);
  EXPECT_EQ(functional[7] | functional[8] << 8, 0x011A);

  const char* expected[] = {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
                            "@Option Bytes  /0x1FFFC000/01*016 e"};
  for (std::uint32_t alt = 0; alt < 2; ++alt) {
    std::uint8_t id[9] = {};
    ASSERT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 0, 0, alt, id, sizeof id), STDFU_NOERROR);
    EXPECT_EQ(id[3], alt);
    char text[256];
    ASSERT_EQ(STDFU_GetStringDescriptor(&handle_, id[8], text, sizeof text), STDFU_NOERROR);
    EXPECT_STREQ(text, expected[alt]);
  }
  std::uint8_t id[9];
  EXPECT_EQ(STDFU_GetInterfaceDescriptor(&handle_, 0, 0, 2, id, sizeof id), STDFU_ENUMFINISHED);
}

TEST_F(StdfuInproc, EraseWriteAndReadBackThroughTheClassRequests) {
  Attach();
  Open();
  EXPECT_EQ(Download({0x41, 0x00, 0x40, 0x00, 0x08}, 0).bState, 5);  // erase the sector at 0x08004000
  EXPECT_EQ(Download({0x21, 0x00, 0x40, 0x00, 0x08}, 0).bState, 5);
  std::vector<std::uint8_t> block(2048);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  EXPECT_EQ(Download(block, 2).bState, 5);
  EXPECT_EQ(device_->Read(0x08004000, 2048), block);
  ASSERT_EQ(STDFU_Abort(&handle_), STDFU_NOERROR);
  std::vector<std::uint8_t> back(2048);
  ASSERT_EQ(STDFU_Upload(&handle_, back.data(), 2048, 2), STDFU_NOERROR);
  EXPECT_EQ(back, block);
  std::uint8_t state = 0;
  ASSERT_EQ(STDFU_Getstate(&handle_, &state), STDFU_NOERROR);
  EXPECT_EQ(state, 9);
}

}  // namespace
