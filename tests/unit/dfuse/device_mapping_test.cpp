// Building the memory map of a device in DFU mode from its alternate settings.
#include <gtest/gtest.h>

#include <string>

#include "dfuse/dfuse_kit.h"
#include "dfuse/mapping_target.h"
#include "sim_device.h"

using dfuse_test::SimDevice;

namespace {

// The string is created at full size because DfuTarget_GetName writes into its storage; going
// through c_str() then drops everything from the first NUL on. With a size of 8, seven characters
// and the terminator fit, which gives "Program".
std::string NameOf(DfuTargetEntry target, std::uint32_t size = 64) {
  std::string name(size, '\0');
  EXPECT_EQ(DfuTarget_GetName(target, name.data(), size), DFUSE_NOERROR);
  return std::string(name.c_str());
}

}  // namespace

TEST(DeviceMapping, ReadsEveryAlternateSetting) {
  dfu_sim::Config config;
  // One string per alternate setting: a name up to the first slash, trailing spaces included, then
  // addresses with their sector groups. The third string has two addresses and must give one
  // target with two regions.
  config.layouts = {"@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg",
                    "@Option Area  /0x20FF0000/01*032 e",
                    "@Two Parts/0x60000000/2*1Ka/0x70000000/1*2Mg"};
  config.interfaceNumber = 2;
  SimDevice sim(config);
  DeviceMapping mapping = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(DeviceMapping_Create(sim.Path().c_str(), &mapping, &count), DFUSE_NOERROR);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(DeviceMapping_GetTargetCount(mapping), 3u);

  const char* const names[] = {"Program Flash  ", "Option Area  ", "Two Parts"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    DfuTargetEntry target = nullptr;
    ASSERT_EQ(DeviceMapping_GetTarget(mapping, i, &target), DFUSE_NOERROR);
    EXPECT_EQ(target->alternate, i);
    EXPECT_EQ(NameOf(target), names[i]);
  }
  DfuTargetEntry first = nullptr;
  ASSERT_EQ(DeviceMapping_GetTarget(mapping, 0, &first), DFUSE_NOERROR);
  ASSERT_EQ(first->layout.regions.size(), 1u);
  EXPECT_EQ(first->layout.regions[0].start, 0x00400000u);
  // The three comma-separated groups of the first layout stay separate groups of one region,
  // although they lie one behind the other.
  EXPECT_EQ(first->layout.regions[0].groups.size(), 3u);
  DfuTargetEntry third = nullptr;
  ASSERT_EQ(DeviceMapping_GetTarget(mapping, 2, &third), DFUSE_NOERROR);
  ASSERT_EQ(third->layout.regions.size(), 2u);
  EXPECT_EQ(third->layout.regions[1].groups.at(0).size, 2u * 1024 * 1024);
  EXPECT_EQ(NameOf(first, 8), "Program") << "the name is cut to the buffer";

  DfuTargetEntry none = nullptr;
  // Three targets have the indexes 0 to 2, so 3 is the first one out of range, and the output must
  // stay null.
  EXPECT_EQ(DeviceMapping_GetTarget(mapping, 3, &none), DFUSE_BAD_PARAMETER);
  EXPECT_EQ(none, nullptr);

  // Release takes the address of the handle and clears it. A second release therefore gets a null
  // handle and is refused, and the count of a null mapping is 0.
  EXPECT_EQ(DeviceMapping_Release(&mapping), DFUSE_NOERROR);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_EQ(DeviceMapping_GetTargetCount(mapping), 0u);
  EXPECT_EQ(DeviceMapping_Release(&mapping), DFUSE_BAD_PARAMETER);
}

TEST(DeviceMapping, FailsWithoutADeviceAndLeavesNoMap) {
  DeviceMapping mapping = nullptr;
  // Starts at 7 so that the 0 expected after the failed call must have been written by that call.
  std::uint32_t count = 7;
  EXPECT_EQ(DeviceMapping_Create("\\\\?\\nobody#here", &mapping, &count), STDFU_OPENDRIVERERROR);
  EXPECT_EQ(mapping, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(DeviceMapping_Create(nullptr, &mapping, &count), DFUSE_BAD_PARAMETER);
}

// A descriptor request that stalls at any point of the reading leaves no map at all, never
// a partial one.
TEST(DeviceMapping, AStalledDescriptorRequestLeavesNoMap) {
  int failures = 0;
  // Each round stalls a later descriptor request. Once the number exceeds the requests that the
  // reading makes, nothing stalls and a complete map is expected, so both branches below are valid
  // results.
  for (std::uint32_t occurrence = 1; occurrence <= 8; ++occurrence) {
    SCOPED_TRACE(occurrence);
    SimDevice sim;
    dfu_sim::Faults faults;
    faults.stall = dfu_sim::RequestTrigger{dfu_sim::kGetDescriptor, occurrence, true};
    sim.Device().SetFaults(faults);
    DeviceMapping mapping = nullptr;
    std::uint32_t count = 0;
    const std::uint32_t result = DeviceMapping_Create(sim.Path().c_str(), &mapping, &count);
    if (result == DFUSE_NOERROR) {
      EXPECT_EQ(count, 2u);
      DfuTargetEntry second = nullptr;
      EXPECT_EQ(DeviceMapping_GetTarget(mapping, 1, &second), DFUSE_NOERROR);
      EXPECT_EQ(NameOf(second), "Option Area  ");
      DeviceMapping_Release(&mapping);
    } else {
      ++failures;
      EXPECT_EQ(mapping, nullptr);
      EXPECT_EQ(count, 0u);
    }
  }
  // Without this check the test would also pass if the stall never took effect and each round went
  // through the success branch.
  EXPECT_GT(failures, 0);
}
