// dfu-sim's command line: knobs reach the right device, bad input is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_options.h"

namespace {

using dfu_loopback::Options;
using dfu_loopback::ParseOptions;
using Args = std::vector<std::string>;

TEST(DfuSimOptions, KnobsApplyToTheDeviceTheyFollow) {
  // --port and --lifetime belong to the server. Device knobs ahead of the first --device go to the
  // first device, which that --device then names; the second --device starts a new one. So
  // --timing and --write-error end up with pathA.
  Options o = ParseOptions({"--port", "4000", "--lifetime", "30", "--timing", "realistic", "--write-error", "5:6",
                            "--device", "pathA", "--stall", "getstatus:3", "--device", "pathB", "--bcd-dfu", "0x0110",
                            "--attributes", "3", "--layout", "@A/0x0/1*1Kg", "--layout", "@B/0x100/1*16 a",
                            "--unplug", "dnload:7", "--replug-after-ms", "250", "--drop-on-manifest",
                            "--preload", "1:0x100:old.bin", "--stall", "getdescriptor:1",
                            "--reported-poll-ms", "0xFFFFFF", "--power-on-error", "10", "--corrupt-byte",
                            "0x00400805", "--stall-upload", "--busy-holds-standard"});
  ASSERT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.serve.port, 4000);
  EXPECT_EQ(o.serve.lifetimeSeconds, 30u);
  ASSERT_EQ(o.serve.devices.size(), 2u);
  const auto& a = o.serve.devices[0];
  const auto& b = o.serve.devices[1];
  EXPECT_EQ(a.path, "pathA");
  EXPECT_EQ(a.config.timing.eraseUsPerKiB, dfu_sim::Timing::Realistic().eraseUsPerKiB);
  ASSERT_TRUE(a.config.faults.writeError.has_value());
  // "5:6" is block, then status.
  EXPECT_EQ(a.config.faults.writeError->block, 5);
  EXPECT_EQ(a.config.faults.writeError->status, 6);
  ASSERT_TRUE(a.config.faults.stall.has_value());
  // "getstatus:3" is the request's name, then which occurrence of it triggers the fault: the
  // third.
  EXPECT_EQ(a.config.faults.stall->bRequest, dfu_sim::kGetStatus);
  EXPECT_EQ(a.config.faults.stall->occurrence, 3u);
  // A device given no --layout keeps the default layouts.
  EXPECT_EQ(a.config.layouts, dfu_sim::Config{}.layouts);

  EXPECT_EQ(b.path, "pathB");
  EXPECT_EQ(b.config.bcdDFU, 0x0110);
  EXPECT_EQ(b.config.attributes, 3);
  // The first --layout replaces the defaults and the second adds an alternate, so the list holds
  // exactly the two given, in their order.
  EXPECT_EQ(b.config.layouts, (std::vector<std::string>{"@A/0x0/1*1Kg", "@B/0x100/1*16 a"}));
  EXPECT_EQ(b.config.faults.unplug->bRequest, dfu_sim::kDnload);
  EXPECT_EQ(b.config.faults.unplug->occurrence, 7u);
  EXPECT_EQ(b.config.faults.replugAfterMs, 250u);
  EXPECT_TRUE(b.config.faults.dropOnManifestStatus);
  EXPECT_EQ(b.config.faults.corruptAddress, 0x00400805u);
  EXPECT_TRUE(b.config.faults.stallUpload);
  EXPECT_TRUE(b.config.faults.holdStandardWhileBusy);
  // These knobs were given after pathB, so they must not show up on the device before it.
  EXPECT_FALSE(a.config.faults.holdStandardWhileBusy);
  EXPECT_FALSE(a.config.faults.stallUpload);
  EXPECT_FALSE(a.config.faults.corruptAddress.has_value());
  // The number alone is not enough to name a request: 6 is GET_DESCRIPTOR as a standard request
  // but DFU_ABORT as a class request. The flag keeps the two apart.
  EXPECT_TRUE(b.config.faults.stall->standard);
  EXPECT_EQ(b.config.faults.stall->bRequest, dfu_sim::kGetDescriptor);
  ASSERT_EQ(b.preloads.size(), 1u);
  // "1:0x100:old.bin" splits into alternate, address and file.
  EXPECT_EQ(b.preloads[0].alternate, 1);
  EXPECT_EQ(b.preloads[0].address, 0x100u);
  EXPECT_EQ(b.preloads[0].file, "old.bin");
  EXPECT_FALSE(b.config.faults.writeError.has_value());
  // The poll time has three bytes in a DFU status reply, so 0xFFFFFF is the largest value;
  // 0x1000000 is refused further down.
  EXPECT_EQ(b.config.faults.reportedPollMs, 0xFFFFFFu);
  EXPECT_EQ(b.config.powerOnError, dfu_sim::kErrFirmware);
  EXPECT_FALSE(a.config.faults.reportedPollMs.has_value());
  EXPECT_FALSE(a.config.powerOnError.has_value());
}

TEST(DfuSimOptions, DefaultsServeOneDeviceOnAFreePort) {
  Options o = ParseOptions({});
  ASSERT_TRUE(o.error.empty());
  // Port 0 leaves the choice of a free port to the system.
  EXPECT_EQ(o.serve.port, 0);
  ASSERT_EQ(o.serve.devices.size(), 1u);
  EXPECT_EQ(o.serve.devices[0].path, dfu_loopback::kDefaultPath);
  EXPECT_TRUE(ParseOptions({"--port", "1", "--help"}).help);
}

TEST(DfuSimOptions, ClientActions) {
  // "client" as the first word switches to the client's own options and actions. expect takes an
  // address and a file; read takes an address, a length and a file.
  Options o = ParseOptions({"client", "--port", "5000", "--alternate", "1", "expect", "0x00400000", "fw.bin"});
  ASSERT_TRUE(o.error.empty()) << o.error;
  EXPECT_TRUE(o.client);
  EXPECT_EQ(o.clientOptions.action, "expect");
  EXPECT_EQ(o.clientOptions.address, 0x00400000u);
  EXPECT_EQ(o.clientOptions.file, "fw.bin");
  EXPECT_EQ(o.clientOptions.alternate, 1);
  // Numbers without 0x are decimal, so the length "32" is 32 bytes.
  o = ParseOptions({"client", "--port", "5000", "read", "16", "32", "out.bin"});
  ASSERT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(o.clientOptions.length, 32u);
}

TEST(DfuSimOptions, BadCommandLinesAreRefused) {
  // Several rows sit just past a limit: status 16 follows 15, the last DFU status, and 0x100 does
  // not fit the attribute byte. Others leave a part out: "read" with two values lacks one of
  // address, length and file, and "info" comes without a port.
  const Args bad[] = {
      {"--port"},
      {"--port", "70000"},
      {"--port", "-1"},
      {"--bogus", "1"},
      {"--timing", "fast"},
      {"--write-error", "5"},
      {"--write-error", "5:16"},
      {"--stall", "reset:1"},
      {"--lifetime", "0"},
      {"--attributes", "0x100"},
      {"--preload", "0:0x100"},
      {"--reported-poll-ms", "0x1000000"},
      {"--power-on-error", "16"},
      {"client", "info"},
      {"client", "--port", "5000"},
      {"client", "--port", "5000", "read", "16", "out.bin"},
      {"client", "--port", "5000", "info", "extra"},
  };
  for (const Args& args : bad) {
    // The arguments are joined so that a failure message shows which command line was accepted.
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(ParseOptions(args).error.empty()) << joined;
  }
}

}  // namespace
