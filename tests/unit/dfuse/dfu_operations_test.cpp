// Erase, write and leave-DFU operations against the simulated boot loader: what ends up in
// its flash, the record the front end reads, and every device fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse/operation_plan.h"
#include "dfuse/operation_runs.h"
#include "dfuse_file_maker.h"
#include "sim_device.h"

using dfuse_test::CountRequests;
using dfuse_test::DeviceMap;
using dfuse_test::EraseThenWrite;
using dfuse_test::ErasedSectors;
using dfuse_test::Finished;
using dfuse_test::LaunchUntilBusy;
using dfuse_test::Pattern;
using dfuse_test::PreparedImage;
using dfuse_test::RunToEnd;
using dfuse_test::SimDevice;

namespace {

using Elements = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

constexpr std::uint32_t kFlash = 0x00400000;
// The range that the tests fill and compare, counted from kFlash; it reaches past the end of the
// 256 KiB sector at 0x20000, so changes behind that sector show as well.
constexpr std::uint32_t kFlashSize = 1024 * 1024;

// New firmware: data in sectors 0 and 1, a run of blank bytes over all of sector 2, one
// byte in sector 3 and data at the start of sector 7 (a 256 KiB sector).
Elements Firmware() {
  // The pattern is 0x3234 bytes long and ends inside sector 1, which starts at 0x2000. Growing the
  // element to 0x6000 bytes fills the rest of sector 1 and all of sector 2 with 0xFF, the value
  // that erased flash holds.
  std::vector<std::uint8_t> first = Pattern(0x2000 + 0x1234, 1);
  first.resize(0x2000 * 3, 0xFF);
  std::vector<std::uint8_t> third(0x10, 0xFF);
  // The element starts at 0x6100, so this one byte that isn't blank lands at 0x610F, the offset
  // that the write test reads back. It alone makes sector 3 one that has to be erased.
  third[0x0F] = 0x5A;
  return {{kFlash, first}, {kFlash + 0x6000 + 0x100, third}, {kFlash + 0x20000, Pattern(5000, 77)}};
}

// Fills the whole compared range, so that an erase or a write in the wrong place shows up as a
// difference.
std::vector<std::uint8_t> OldFirmware() { return Pattern(kFlashSize, 200); }

// What the flash must hold after erasing and writing `elements` over `old`, given the
// sectors that were erased.
std::vector<std::uint8_t> Expected(const std::vector<std::uint8_t>& old, const std::vector<std::uint32_t>& erased,
                                   const std::vector<std::uint32_t>& sizes, const Elements& elements) {
  std::vector<std::uint8_t> flash = old;
  // The two lists run in parallel: sizes[i] is the length of the sector that starts at erased[i].
  for (std::size_t i = 0; i < erased.size(); ++i) {
    std::fill_n(flash.begin() + (erased[i] - kFlash), sizes[i], 0xFF);
  }
  for (const auto& [address, bytes] : elements) {
    // Programming flash can clear bits but not set them, hence the AND. In an erased sector 0xFF &
    // b gives b; writing 0xFF over a sector that was not erased leaves the old byte as it was.
    for (std::size_t i = 0; i < bytes.size(); ++i) flash[address - kFlash + i] &= bytes[i];
  }
  return flash;
}



// Polls a launched operation until its percent reaches 100 or its error code is set, then
// stops it: the final record.
DfuOperationRecord PollThenStop(DfuOperationHandle& handle) {
  DfuOperationRecord status{};
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Without a status there is no percent to wait for, so the loop is left with a failure noted,
    // and the operation is still stopped below.
    if (DfuOperation_GetStatus(handle, &status) != DFUSE_NOERROR) {
      ADD_FAILURE() << "no status";
      break;
    }
  } while (status.percent != 100 && status.errorCode == DFUSE_NOERROR);
  // The record returned is the one that the stop hands back, not the last one polled.
  DfuOperationRecord final{};
  EXPECT_EQ(DfuOperation_Stop(&handle, &final), DFUSE_NOERROR);
  return final;
}

// Equal neighbours count as sorted, so polling the same percent twice is no failure.
bool Monotonic(const std::vector<std::uint8_t>& percents) {
  return std::is_sorted(percents.begin(), percents.end());
}

}  // namespace

TEST(DfuOperations, EraseTakesExactlyTheSectorsThatMustGo) {
  SimDevice sim;
  ASSERT_TRUE(sim.Device().Preload(kFlash, OldFirmware()));
  DeviceMap map(sim.Path());
  ASSERT_EQ(map.Result(), DFUSE_NOERROR);
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_ERASE, Firmware());
  const Finished done = RunToEnd(sim.Record(DFU_OP_ERASE, image));
  DfuImage_Destroy(&image);

  ASSERT_TRUE(done.ended);
  // The unary plus makes a temporary value of the field, so the macro doesn't bind a reference to
  // the field inside the record. The same form recurs through these tests.
  EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.record.percent, 100);
  EXPECT_EQ(done.record.operation, DFU_OP_ERASE);
  EXPECT_EQ(+done.record.transferSize, 2048);
  // The sector at 0x4000 is missing because the image holds nothing but 0xFF there. The one at
  // 0x6000 is listed for a single byte, and the one at 0x20000 for 5000 bytes out of its 256 KiB.
  const std::vector<std::uint32_t> want = {kFlash, kFlash + 0x2000, kFlash + 0x6000, kFlash + 0x20000};
  EXPECT_EQ(ErasedSectors(sim.Device()), want);
  // No elements are passed because an erase writes no data: the four sectors must be blank and all
  // other bytes the old ones.
  EXPECT_EQ(sim.Device().Read(kFlash, kFlashSize),
            Expected(OldFirmware(), want, {0x2000, 0x2000, 0x2000, 0x40000}, {}));
  EXPECT_EQ(sim.Device().CurrentState(), dfu_sim::kDfuIdle);
}

TEST(DfuOperations, WriteLeavesTheFlashByteForByteAsTheImage) {
  SimDevice sim;
  ASSERT_TRUE(sim.Device().Preload(kFlash, OldFirmware()));
  // The result is that of the write, the second of the two operations, as the operation code
  // checked below shows.
  const Finished done = EraseThenWrite(sim, Firmware());
  ASSERT_TRUE(done.ended);
  EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(done.record.percent, 100);
  EXPECT_EQ(done.record.operation, DFU_OP_UPGRADE);
  const std::vector<std::uint32_t> erased = {kFlash, kFlash + 0x2000, kFlash + 0x6000, kFlash + 0x20000};
  // The comparison covers the whole range and not just the image, so it also proves that the
  // neighbouring sectors kept their content.
  EXPECT_EQ(sim.Device().Read(kFlash, kFlashSize),
            Expected(OldFirmware(), erased, {0x2000, 0x2000, 0x2000, 0x40000}, Firmware()));
  // The data itself, apart from the blank run over sector 2, which was not erased and so
  // keeps the old bytes.
  EXPECT_EQ(sim.Device().Read(kFlash, 0x3234), Pattern(0x3234, 1));
  // 0x610F is the sector start 0x6000, plus 0x100 for the element, plus 0x0F for the byte's place
  // in it.
  EXPECT_EQ(sim.Device().Read(kFlash + 0x610F, 1), std::vector<std::uint8_t>{0x5A});
  EXPECT_EQ(sim.Device().Read(kFlash + 0x20000, 5000), Pattern(5000, 77));
  EXPECT_EQ(sim.Device().CurrentState(), dfu_sim::kDfuIdle);
}

// A device that advertises more than one control transfer carries (WinUSB's 4096 bytes)
// gets blocks of at most 4096, each behind its own address pointer, and every byte in place.
TEST(DfuOperations, ATransferSizeOverOneControlTransferStillLandsEveryByte) {
  // One size that is no multiple of 4096, one that is exactly twice as large, and the largest that
  // the 16-bit field can hold.
  for (std::uint16_t transferSize : {std::uint16_t{6000}, std::uint16_t{8192}, std::uint16_t{0xFFFF}}) {
    SCOPED_TRACE(transferSize);
    dfu_sim::Config config;
    config.transferSize = transferSize;
    SimDevice sim(config);
    ASSERT_TRUE(sim.Device().Preload(kFlash, OldFirmware()));
    const Finished done = EraseThenWrite(sim, Firmware());
    ASSERT_TRUE(done.ended);
    EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
    // The record shows the size that the device advertised, even though the blocks are cut to 4096
    // bytes.
    EXPECT_EQ(+done.record.transferSize, transferSize);
    const std::vector<std::uint32_t> erased = {kFlash, kFlash + 0x2000, kFlash + 0x6000, kFlash + 0x20000};
    EXPECT_EQ(sim.Device().Read(kFlash, kFlashSize),
              Expected(OldFirmware(), erased, {0x2000, 0x2000, 0x2000, 0x40000}, Firmware()));
    std::size_t longest = 0;
    for (const dfu_sim::LoggedRequest& logged : sim.Device().RequestLog()) {
      longest = std::max<std::size_t>(longest, logged.setup.wLength);
    }
    // Equality checks both sides: no request was longer than 4096 bytes, and the blocks were not
    // cut shorter than they need to be.
    EXPECT_EQ(longest, 4096u);
  }
}

TEST(DfuOperations, PercentClimbsAndReaches100OnlyAtTheEnd) {
  dfu_sim::Config config;
  // Slows the device down enough for the polls to catch values in between: 96 KiB at 1500 us each
  // take 144 ms to program, and the same sectors at 300 us per KiB take about 29 ms to erase.
  config.timing.programUsPerKiB = 1500;
  config.timing.eraseUsPerKiB = 300;
  SimDevice sim(config);
  const Elements elements = {{kFlash, Pattern(96 * 1024, 9)}};
  DeviceMap map(sim.Path());
  DfuImageHandle writeImage = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  DfuImageHandle eraseImage = PreparedImage(map.Target(0), DFU_OP_ERASE, elements);
  // The erase has to run first, so that the write finds blank sectors.
  for (DfuImageHandle image : {eraseImage, writeImage}) {
    const std::int32_t operation = image == eraseImage ? DFU_OP_ERASE : DFU_OP_UPGRADE;
    SCOPED_TRACE(operation);
    DfuOperationHandle handle = nullptr;
    const DfuOperationRecord launched = sim.Record(operation, image);
    ASSERT_EQ(DfuOperation_Launch(&launched, &handle), DFUSE_NOERROR);
    std::vector<std::uint8_t> seen;
    // The loop ends at 100 percent; an error code or a failed status call leaves the test through
    // the assertions.
    for (;;) {
      DfuOperationRecord status{};
      ASSERT_EQ(DfuOperation_GetStatus(handle, &status), DFUSE_NOERROR);
      ASSERT_EQ(+status.errorCode, DFUSE_NOERROR);
      seen.push_back(status.percent);
      if (status.percent == 100) {
        // By the time 100 shows, the device has finished and been let go.
        EXPECT_EQ(+status.currentRequest, DFU_RQ_CLOSE);
        EXPECT_EQ(sim.Device().CurrentState(), dfu_sim::kDfuIdle);
        // The data is compared before the operation is stopped, so a 100 that shows before the
        // last byte is in place would fail here.
        if (operation == DFU_OP_UPGRADE) {
          EXPECT_EQ(sim.Device().Read(kFlash, 96 * 1024), elements[0].second);
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    DfuOperationRecord final{};
    ASSERT_EQ(DfuOperation_Stop(&handle, &final), DFUSE_NOERROR);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(Monotonic(seen));
    const std::set<std::uint8_t> distinct(seen.begin(), seen.end());
    EXPECT_GE(distinct.size(), 3u) << "progress shows on the way";
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 1);
  }
  DfuImage_Destroy(&eraseImage);
  DfuImage_Destroy(&writeImage);
}

TEST(DfuOperations, ReturnLeavesDfuMode) {
  struct Case {
    const char* what;
    std::uint8_t attributes;
    bool dropOnManifest;
  };
  const Case cases[] = {
      {"will detach", dfu_sim::kCanDownload | dfu_sim::kCanUpload | dfu_sim::kWillDetach, false},
      {"manifestation tolerant", dfu_sim::kCanDownload | dfu_sim::kManifestationTolerant, false},
      {"drops off on the manifestation status", dfu_sim::kCanDownload | dfu_sim::kWillDetach, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dfu_sim::Config config;
    config.attributes = c.attributes;
    // The three cases differ in the attributes that let a device leave, and in whether it still
    // answers the status request that starts the manifestation.
    SimDevice sim(config);
    dfu_sim::Faults faults;
    faults.dropOnManifestStatus = c.dropOnManifest;
    sim.Device().SetFaults(faults);
    DeviceMap map(sim.Path());
    // The image has no elements, as leaving writes no data. It is still needed, because it is
    // prepared for the target whose start address the device is sent to.
    DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_RETURN, {});
    const Finished done = RunToEnd(sim.Record(DFU_OP_RETURN, image));
    DfuImage_Destroy(&image);
    ASSERT_TRUE(done.ended);
    EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
    EXPECT_EQ(done.record.percent, 100);
    // A device that doesn't come back in DFU mode is a success: the operation ends with the wait
    // for the plug as its last request and 100 percent.
    EXPECT_EQ(+done.record.currentRequest, DFU_RQ_AWAIT_PLUG) << "the application shows no DFU interface";
    EXPECT_EQ(sim.Device().CurrentMode(), dfu_sim::Mode::kApplication);
    EXPECT_EQ(sim.Device().LeaveCount(), 1u);
    EXPECT_EQ(sim.Device().AddressPointer(), kFlash) << "sent to the start of the target";
  }
}

TEST(DfuOperations, ReturnIsRefusedByADeviceThatCannotLeave) {
  dfu_sim::Config config;
  // Neither kWillDetach nor kManifestationTolerant is set; each accepted case of the test above
  // carries one of them.
  config.attributes = dfu_sim::kCanDownload | dfu_sim::kCanUpload;
  SimDevice sim(config);
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_RETURN, {});
  const Finished done = RunToEnd(sim.Record(DFU_OP_RETURN, image));
  DfuImage_Destroy(&image);
  ASSERT_TRUE(done.ended);
  EXPECT_EQ(+done.record.errorCode, DFUSE_OP_UNSUPPORTED);
  EXPECT_NE(done.record.percent, 100);
  EXPECT_EQ(done.record.operation, DFU_OP_RETURN);
  EXPECT_EQ(sim.Device().CurrentMode(), dfu_sim::Mode::kDfu);
  EXPECT_EQ(sim.Device().LeaveCount(), 0u);
  // The refusal must come before the first download, so that the device stays in DFU mode with
  // nothing half done.
  EXPECT_EQ(CountRequests(sim.Device(), dfu_sim::kDnload), 0u) << "nothing was sent";
}

TEST(DfuOperations, DeviceErrorsGiveTheRecordOfTheReport) {
  SimDevice writeFault;
  dfu_sim::Faults faults;
  // Data blocks count from 2, so block 5 is the fourth block of the image.
  faults.writeError = dfu_sim::Faults::BlockError{5, dfu_sim::kErrWrite};
  writeFault.Device().SetFaults(faults);
  const Elements elements = {{kFlash, Pattern(20 * 2048, 4)}};
  const Finished written = EraseThenWrite(writeFault, elements);
  ASSERT_TRUE(written.ended);
  const DfuOperationRecord& r = written.record;
  EXPECT_EQ(+r.errorCode, DFUSE_OP_DFU_ERROR);
  EXPECT_EQ(r.operation, DFU_OP_UPGRADE);
  EXPECT_EQ(+r.transferSize, 2048);
  EXPECT_EQ(r.dfuStatus.bState, 10);
  EXPECT_EQ(r.dfuStatus.bStatus, dfu_sim::kErrWrite);
  // The download itself goes through; the error only shows in the status answer that follows it,
  // so GETSTATUS is the request on record.
  EXPECT_EQ(+r.currentRequest, DFU_RQ_GETSTATUS);
  EXPECT_EQ(+r.currentBlock, 5u);
  EXPECT_EQ(+r.currentLength, 2048u);
  // Blocks 2, 3 and 4 were written, so the failing block starts three blocks into the flash.
  EXPECT_EQ(+r.currentAddress, kFlash + 3 * 2048);
  // The bar counts 20 blocks to write and 20 to read back, 40 steps in all: 3 * 100 / 40 is 7.5,
  // which is cut to 7.
  EXPECT_EQ(r.percent, 7) << "three blocks of twenty were written, and twenty were to be read back";
  EXPECT_TRUE(Monotonic(written.percents));
  EXPECT_EQ(std::count(written.percents.begin(), written.percents.end(), 100), 0);

  // The next pass finds the device in dfuERROR, clears it and writes.
  const Finished again = EraseThenWrite(writeFault, elements);
  // The faults are not reset in between, so this also shows that the second try succeeds on the
  // same simulator as it stands.
  EXPECT_EQ(+again.record.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(again.record.percent, 100);
  EXPECT_GE(CountRequests(writeFault.Device(), dfu_sim::kClrStatus), 1u);
  EXPECT_EQ(writeFault.Device().Read(kFlash, 20 * 2048), elements[0].second);

  SimDevice eraseFault;
  dfu_sim::Faults eraseFaults;
  eraseFaults.eraseErrorAddress = kFlash + 0x2000;
  eraseFault.Device().SetFaults(eraseFaults);
  DeviceMap map(eraseFault.Path());
  // 0x4000 bytes cover two 8 KiB sectors, and the fault is set on the second.
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, Pattern(0x4000, 1)}});
  const Finished erased = RunToEnd(eraseFault.Record(DFU_OP_ERASE, image));
  DfuImage_Destroy(&image);
  ASSERT_TRUE(erased.ended);
  EXPECT_EQ(+erased.record.errorCode, DFUSE_OP_DFU_ERROR);
  EXPECT_EQ(erased.record.operation, DFU_OP_ERASE);
  EXPECT_EQ(erased.record.dfuStatus.bState, 10);
  EXPECT_EQ(erased.record.dfuStatus.bStatus, dfu_sim::kErrErase);
  EXPECT_EQ(+erased.record.currentRequest, DFU_RQ_GETSTATUS);
  EXPECT_EQ(+erased.record.currentBlock, 0u);
  // An erase travels as a command in block 0: one command byte and a four-byte address make the
  // length 5.
  EXPECT_EQ(+erased.record.currentLength, 5u);
  EXPECT_EQ(+erased.record.currentAddress, kFlash + 0x2000);
  // For an erase this counts the sectors from 0, so 1 is the second one. One sector of two was
  // finished, which gives 50 percent.
  EXPECT_EQ(+erased.record.currentElement, 1u);
  EXPECT_EQ(erased.record.percent, 50);
}

TEST(DfuOperations, ADeviceThatGoesAwayEndsThePassWithAFailure) {
  struct Case {
    const char* what;
    dfu_sim::RequestTrigger trigger;
    // The request that must still stand in the record, as it tells at which step the device was
    // lost.
    std::uint32_t request;
  };
  const Case cases[] = {
      {"unplugged at a data download", {dfu_sim::kDnload, 5, false}, DFU_RQ_DNLOAD},
      {"unplugged at a status request", {dfu_sim::kGetStatus, 9, false}, DFU_RQ_GETSTATUS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimDevice sim;
    DeviceMap map(sim.Path());
    // Ten blocks are enough for the fifth download and the ninth status request to fall in the
    // middle of the pass.
    DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, {{kFlash, Pattern(10 * 2048, 2)}});
    dfu_sim::Faults faults;
    faults.unplug = c.trigger;
    sim.Device().SetFaults(faults);
    const Finished done = RunToEnd(sim.Record(DFU_OP_UPGRADE, image));
    DfuImage_Destroy(&image);
    ASSERT_TRUE(done.ended);
    // A device that is gone can't answer with a DFU status, so the code is the unexpected error
    // and not the DFU error.
    EXPECT_EQ(+done.record.errorCode, DFUSE_OP_UNEXPECTED);
    EXPECT_EQ(+done.record.currentRequest, c.request);
    EXPECT_LT(done.record.percent, 100);
  }
}

TEST(DfuOperations, PollsOnlyAsTheDeviceAsks) {
  struct Case {
    const char* what;
    std::uint32_t reportPercent;
    std::size_t mostStatusPerDownload;
  };
  // An honest device is asked twice per download: once to start the work, once after its
  // poll timeout. One that under-reports its timeout is asked again while it is busy.
  const Case cases[] = {{"honest", 100, 2}, {"under-reporting", 30, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dfu_sim::Config config;
    // A 2 KiB block takes 6 ms and a command 2 ms, long enough for a poll that comes too early to
    // find the device still busy.
    config.timing.programUsPerKiB = 3000;
    config.timing.commandUs = 2000;
    // At 30 the device names less than a third of the time it needs, about 1.8 ms for a block that
    // takes 6 ms.
    config.faults.pollReportPercent = c.reportPercent;
    SimDevice sim(config);
    const Elements elements = {{kFlash, Pattern(16 * 2048, 6)}};
    DeviceMap map(sim.Path());
    DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
    const Finished done = RunToEnd(sim.Record(DFU_OP_UPGRADE, image));
    DfuImage_Destroy(&image);
    EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
    EXPECT_EQ(sim.Device().Read(kFlash, 16 * 2048), elements[0].second);
    // 32 KiB fill four 8 KiB sectors: 4 pointers and 16 blocks for the write, and 4 more pointers
    // for reading back, make 24.
    const std::size_t downloads = CountRequests(sim.Device(), dfu_sim::kDnload);
    const std::size_t statuses = CountRequests(sim.Device(), dfu_sim::kGetStatus);
    EXPECT_EQ(downloads, 24u) << "an address pointer for each of the four sectors and sixteen blocks, and one for "
                                   "each sector read back";
    // The extra 1 is the status request that finds the device idle before the first download. The
    // honest device may thus be asked at most 24 * 2 + 1 = 49 times, and the next check demands at
    // least 48.
    EXPECT_LE(statuses, downloads * c.mostStatusPerDownload + 1);
    EXPECT_GE(statuses, downloads * 2);
  }
}

TEST(DfuOperations, LongRunsRestartTheBlockNumbering) {
  dfu_sim::Config config;
  config.layouts = {"@Big /0x00400000/1*2Mg"};
  // Small blocks use up the numbers quickly: a run from 2 to 0xFFFF is 0xFFFE blocks, which at 16
  // bytes each is just under 1 MiB.
  config.transferSize = 16;
  SimDevice sim(config);
  const std::size_t size = 0xFFFEu * 16 + 100;  // one block more than a run can number
  const Elements elements = {{kFlash, Pattern(size, 3)}};
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  const Finished done = RunToEnd(sim.Record(DFU_OP_UPGRADE, image), 120000);
  DfuImage_Destroy(&image);
  ASSERT_TRUE(done.ended);
  EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(sim.Device().Read(kFlash, static_cast<std::uint32_t>(size)), elements[0].second);
  std::size_t addressCommands = 0;
  std::uint16_t highestBlock = 0;
  for (const dfu_sim::LoggedRequest& logged : sim.Device().RequestLog()) {
    // Keeps DFU downloads only. Bits 5 and 6 of bmRequestType give the kind of request, and 0x20
    // marks a class request; a standard request may carry the same bRequest number.
    if (logged.setup.bRequest != dfu_sim::kDnload || (logged.setup.bmRequestType & 0x60) != 0x20) continue;
    highestBlock = std::max(highestBlock, logged.setup.wValue);
    // Block 0 carries commands instead of data, and a first byte of 0x21 sets the address pointer.
    // Each new run needs one, because its block numbers start again at 2.
    if (logged.setup.wValue == 0 && !logged.head.empty() && logged.head[0] == 0x21) ++addressCommands;
  }
  EXPECT_EQ(addressCommands, 4u) << "two runs written and the same two read back";
  EXPECT_EQ(highestBlock, 0xFFFF);
  // The last 100 bytes make seven blocks, six of 16 bytes and one of 4, on top of the 0xFFFE
  // blocks of the first run.
  EXPECT_EQ(CountRequests(sim.Device(), dfu_sim::kUpload), 0xFFFEu + 7) << "every block read back once";
}

TEST(DfuOperations, StopEndsALongWaitAtOnce) {
  dfu_sim::Config config;
  config.timing.eraseUsPerKiB = 60000000;  // an 8 KiB sector asks for 8 minutes
  SimDevice sim(config);
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, Pattern(16, 1)}});
  const DfuOperationRecord launched = sim.Record(DFU_OP_ERASE, image);
  // Comes back once the device is busy, so that the stop below meets the worker in its long wait
  // and not before it.
  DfuOperationHandle handle = LaunchUntilBusy(launched);
  const auto before = std::chrono::steady_clock::now();
  DfuOperationRecord final{};
  ASSERT_EQ(DfuOperation_Stop(&handle, &final), DFUSE_NOERROR);
  const auto waited = std::chrono::steady_clock::now() - before;
  // The device asked for 480 s; the stop must not wait them out.
  EXPECT_LT(waited, std::chrono::seconds(60));
  // A stop is no error: a stopped pass can be told from a finished one only by its percent, which
  // stays below 100.
  EXPECT_EQ(+final.errorCode, DFUSE_NOERROR);
  EXPECT_LT(final.percent, 100);
  EXPECT_EQ(handle, nullptr);
  DfuImage_Destroy(&image);
}

TEST(DfuOperations, LaunchRefusesOnlyUnknownOperationCodes) {
  SimDevice sim;
  for (std::int32_t code : {-1, 5, 1000}) {
    DfuOperationRecord record = sim.Record(code, nullptr);
    // Any value but null will do. It is never used as an operation and only shows that a refused
    // launch clears the handle.
    DfuOperationHandle handle = reinterpret_cast<DfuOperationHandle>(&record);
    EXPECT_EQ(DfuOperation_Launch(&record, &handle), DFUSE_OP_BAD_PARAMETER) << code;
    EXPECT_EQ(handle, nullptr);
  }
  // A null handle and a null record are refused with the same code as an unknown operation.
  DfuOperationHandle none = nullptr;
  DfuOperationRecord record{};
  EXPECT_EQ(DfuOperation_GetStatus(none, &record), DFUSE_OP_BAD_PARAMETER);
  EXPECT_EQ(DfuOperation_Stop(&none, &record), DFUSE_OP_BAD_PARAMETER);
  EXPECT_EQ(DfuOperation_Launch(nullptr, &none), DFUSE_OP_BAD_PARAMETER);
}

TEST(DfuOperations, ImagesThatCannotBeUsedEndTheOperationBeforeTheDevice) {
  SimDevice sim;
  DeviceMap map(sim.Path());
  DfuImageHandle unprepared = nullptr;
  ASSERT_EQ(DfuImage_CreateForTarget(map.Target(0), &unprepared), DFUSE_NOERROR);
  DfuImageHandle failed = nullptr;
  ASSERT_EQ(DfuImage_CreateForTarget(map.Target(0), &failed), DFUSE_NOERROR);
  // The address lies outside the target, so preparing fails. The image keeps that outcome, and the
  // table below expects the same code from an operation launched with it.
  failed->data.elements.push_back(DfuElement{0x10000000, {1, 2, 3}});
  EXPECT_EQ(DfuImage_Prepare(failed, map.Target(0), DFU_OP_UPGRADE, 0), DFUSE_IMAGE_NOT_PLACEABLE);
  DfuImageHandle forErase = PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, {1}}});
  // Counted after the map has been read, because that alone already sends requests to the device.
  const std::size_t requestsBefore = sim.Device().RequestLog().size();
  struct Case {
    const char* what;
    std::int32_t operation;
    DfuImageHandle image;
    std::uint32_t code;
  };
  const Case cases[] = {
      {"no image", DFU_OP_ERASE, nullptr, DFUSE_OP_BAD_PARAMETER},
      {"never prepared", DFU_OP_UPGRADE, unprepared, DFUSE_IMAGE_NOT_PREPARED},
      {"preparation failed", DFU_OP_UPGRADE, failed, DFUSE_IMAGE_NOT_PLACEABLE},
      {"prepared for another operation", DFU_OP_UPGRADE, forErase, DFUSE_IMAGE_NOT_PREPARED},
      {"upload is not carried out", DFU_OP_UPLOAD, unprepared, DFUSE_IMAGE_NOT_PREPARED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The launch itself is accepted; the refusal arrives in the record of the operation, together
    // with the operation and image it was launched with.
    const Finished done = RunToEnd(sim.Record(c.operation, c.image));
    ASSERT_TRUE(done.ended);
    EXPECT_EQ(+done.record.errorCode, c.code);
    EXPECT_EQ(done.record.operation, c.operation);
    EXPECT_EQ(done.record.image, c.image);
    EXPECT_LT(done.record.percent, 100);
  }
  EXPECT_EQ(sim.Device().RequestLog().size(), requestsBefore) << "the device was not touched";
  DfuImage_Destroy(&unprepared);
  DfuImage_Destroy(&failed);
  DfuImage_Destroy(&forErase);
}

TEST(DfuOperations, OperationsTheFrontEndNeverLaunches) {
  SimDevice sim;
  DeviceMap map(sim.Path());
  // Prepared properly, so this launch gets past the image check. The upload of the unprepared
  // image in the test above ends there instead, with another code.
  DfuImageHandle forUpload = PreparedImage(map.Target(0), DFU_OP_UPLOAD, {});
  const Finished upload = RunToEnd(sim.Record(DFU_OP_UPLOAD, forUpload));
  EXPECT_EQ(+upload.record.errorCode, DFUSE_OP_UNSUPPORTED);
  DfuImage_Destroy(&forUpload);
  // A boot loader in dfuIDLE stalls DETACH, which only a device in its application takes.
  const Finished detach = RunToEnd(sim.Record(DFU_OP_DETACH, nullptr));
  // The image is null here, and still the request reached the device: a detach needs no image,
  // unlike an erase.
  EXPECT_EQ(+detach.record.errorCode, DFUSE_OP_UNEXPECTED);
  EXPECT_EQ(+detach.record.currentRequest, DFU_RQ_DETACH);
  EXPECT_EQ(CountRequests(sim.Device(), dfu_sim::kDetach), 1u);
}

TEST(DfuOperations, EveryLaunchStartsWithAFreshReport) {
  SimDevice sim;
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, {{kFlash, {1, 2, 3}}});
  DfuOperationRecord record = sim.Record(DFU_OP_UPGRADE, image);
  // What a finished erase pass left in the record it handed back.
  record.percent = 100;
  record.errorCode = DFUSE_OP_DFU_ERROR;
  record.currentBlock = 77;
  record.dfuStatus.bState = 10;
  // With a path that no device has, the operation ends while opening. Nothing later can overwrite
  // the old values, so what the checks below find was reset by the launch.
  std::strcpy(record.devicePath, "\\\\?\\gone#device");
  const Finished done = RunToEnd(record);
  EXPECT_EQ(+done.record.errorCode, DFUSE_OP_UNEXPECTED);
  EXPECT_EQ(+done.record.currentRequest, DFU_RQ_OPEN);
  EXPECT_EQ(done.record.percent, 0);
  EXPECT_EQ(+done.record.currentBlock, 0u);
  EXPECT_EQ(done.record.dfuStatus.bState, 0);
  // The parentheses make a vector with a single 0; braces would make two elements. The polls saw 0
  // and never the old 100.
  EXPECT_EQ(std::vector<std::uint8_t>(1, 0), done.percents);
  DfuImage_Destroy(&image);
}

TEST(DfuOperations, OneDeviceTakesOneOperationAtATime) {
  dfu_sim::Config config;
  // The erase lasts for minutes, so the first operation is sure to hold the device while the
  // others are tried.
  config.timing.eraseUsPerKiB = 60000000;
  SimDevice sim(config);
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, {1}}});
  const DfuOperationRecord launched = sim.Record(DFU_OP_ERASE, image);
  DfuOperationHandle first = LaunchUntilBusy(launched);
  const Finished second = RunToEnd(launched);
  EXPECT_EQ(+second.record.errorCode, DFUSE_OP_ALREADY_RUNNING);
  // Device paths are compared without regard to case, so a path in capitals must not get round the
  // lock on the device.
  DfuOperationRecord upperCase = launched;
  for (char* c = upperCase.devicePath; *c != '\0'; ++c) {
    if (*c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
  }
  const Finished third = RunToEnd(upperCase);
  EXPECT_EQ(+third.record.errorCode, DFUSE_OP_ALREADY_RUNNING) << "the same path in other letters";
  DfuOperationRecord final{};
  ASSERT_EQ(DfuOperation_Stop(&first, &final), DFUSE_NOERROR);
  // The two refused launches must not have disturbed the operation that was running.
  EXPECT_EQ(+final.errorCode, DFUSE_NOERROR);
  DfuImage_Destroy(&image);
}

// Discovery builds the device's map while a pass's worker holds the device (a device
// change during an update): the device is opened once, the map is built, the pass goes on.
TEST(DfuOperations, TheMapIsBuiltWhileAPassHoldsTheDevice) {
  dfu_sim::Config config;
  // 24 KiB at 2 ms each keep the pass going for about 48 ms, during which the map is built again.
  config.timing.programUsPerKiB = 2000;
  SimDevice sim(config);
  const Elements elements = {{kFlash, Pattern(24 * 1024, 9)}};
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  DfuOperationHandle handle = LaunchUntilBusy(sim.Record(DFU_OP_UPGRADE, image));
  // Each round builds a new map and releases it at the end of the round, so closing the map must
  // not take the device away from the worker either.
  for (int i = 0; i < 3; ++i) {
    DeviceMap again(sim.Path());
    EXPECT_EQ(again.Result(), DFUSE_NOERROR);
  }
  // Runs the pass to its end; the flash is compared afterwards, so a block lost through the map
  // reading would show.
  EXPECT_EQ(+PollThenStop(handle).errorCode, DFUSE_NOERROR);
  DfuImage_Destroy(&image);
  EXPECT_EQ(sim.Device().Read(kFlash, 24 * 1024), elements[0].second);
}

TEST(DfuOperations, TheImageMayBeFreedWhileTheWorkerRuns) {
  dfu_sim::Config config;
  config.timing.programUsPerKiB = 500;
  SimDevice sim(config);
  const Elements elements = {{kFlash, Pattern(32 * 1024, 8)}};
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  const DfuOperationRecord launched = sim.Record(DFU_OP_UPGRADE, image);
  DfuOperationHandle handle = nullptr;
  ASSERT_EQ(DfuOperation_Launch(&launched, &handle), DFUSE_NOERROR);
  // Freed straight after the launch: once that call has returned, the operation may no longer
  // depend on the image, and it still has to write all 32 KiB.
  DfuImage_Destroy(&image);
  EXPECT_EQ(+PollThenStop(handle).errorCode, DFUSE_NOERROR);
  EXPECT_EQ(sim.Device().Read(kFlash, 32 * 1024), elements[0].second);
}

TEST(DfuOperations, ReturnIdentifiesADeviceThatComesBack) {
  SimDevice sim;
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_RETURN, {});
  const DfuOperationRecord launched = sim.Record(DFU_OP_RETURN, image);
  DfuOperationHandle handle = nullptr;
  ASSERT_EQ(DfuOperation_Launch(&launched, &handle), DFUSE_NOERROR);
  DfuOperationRecord status{};
  // Waits until the device has left and the kit is watching for it to return. Plugging it in
  // earlier would not test that wait.
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(DfuOperation_GetStatus(handle, &status), DFUSE_NOERROR);
    ASSERT_EQ(+status.errorCode, DFUSE_NOERROR);
  } while (status.currentRequest != DFU_RQ_AWAIT_PLUG);
  EXPECT_EQ(sim.Device().CurrentMode(), dfu_sim::Mode::kApplication);
  sim.Device().Plug();
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(DfuOperation_GetStatus(handle, &status), DFUSE_NOERROR);
  } while (status.percent != 100 && status.errorCode == DFUSE_NOERROR);
  DfuOperationRecord final{};
  ASSERT_EQ(DfuOperation_Stop(&handle, &final), DFUSE_NOERROR);
  EXPECT_EQ(+final.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(final.percent, 100);
  // Identifying is the last request when the device comes back; when it stays away, the record
  // ends at the wait for the plug.
  EXPECT_EQ(+final.currentRequest, DFU_RQ_IDENTIFY);
  // Finding the device again must not send it out of DFU mode a second time.
  EXPECT_EQ(sim.Device().LeaveCount(), 1u);
  DfuImage_Destroy(&image);
}

// A device that stays busy on one request longer than the kit waits ends the pass; the
// limit is shortened here so that the test need not wait a minute.
TEST(DfuOperations, ADeviceBusyForTooLongEndsThePass) {
  dfu_sim::Config config;
  config.timing.eraseUsPerKiB = 20000;  // an 8 KiB sector takes 160 ms
  // The device names 16 ms where it needs 160 ms, so the kit polls it and finds it busy again and
  // again until the 100 ms limit set below is spent.
  config.faults.pollReportPercent = 10;
  SimDevice sim(config);
  DeviceMap map(sim.Path());
  DfuImageHandle image = PreparedImage(map.Target(0), DFU_OP_ERASE, {{kFlash, {1}}});
  const OperationPlan plan = MakeOperationPlan(DFU_OP_ERASE, image);
  WorkerControl control(sim.Record(DFU_OP_ERASE, image));
  SessionTimings timings;
  timings.busyLimitMs = 100;
  // Runs the operation to its end on the test's own thread, which is how shortened timings get in;
  // DfuOperation_Launch takes none. The result is then read from the control.
  RunOperation(control, plan, sim.Path().c_str(), timings);
  const DfuOperationRecord record = control.Snapshot();
  EXPECT_EQ(+record.errorCode, DFUSE_OP_RETRY);
  EXPECT_EQ(+record.currentRequest, DFU_RQ_GETSTATUS);
  EXPECT_EQ(record.dfuStatus.bState, dfu_sim::kDnBusy);
  EXPECT_LT(record.percent, 100);
  DfuImage_Destroy(&image);
}

// A poll timeout is the device's own word and may be garbled (0xFFFFFF ms, 4.6 hours): the
// kit never waits past its limits, asks once more when a limit is spent, and ends the pass
// with the retry error if the device is still busy then. The limits are shortened here.
TEST(DfuOperations, AGarbledPollTimeoutIsCutToTheBusyLimit) {
  struct Case {
    const char* what;
    std::int32_t operation;
    dfu_sim::Timing timing;
    std::uint32_t code;
    std::size_t statusRequests;  // GETSTATUS requests of the whole operation
  };
  dfu_sim::Timing quick;
  quick.eraseUsPerKiB = 10;
  quick.programUsPerKiB = 10;
  dfu_sim::Timing endless;
  // At 60 s per KiB the 8 KiB sector takes 8 minutes, far beyond the shortened limit.
  endless.eraseUsPerKiB = 60000000;
  dfu_sim::Timing slowLeave;
  slowLeave.manifestMs = 0xFFFFFF;
  const Case cases[] = {
      // One GETSTATUS finds dfuIDLE; each of the three downloads (address pointer and block,
      // address pointer of the read-back) is asked once to start its work and once when the
      // limit is spent.
      {"the work is done by the limit: the write goes on", DFU_OP_UPGRADE, quick, DFUSE_NOERROR, 7},
      {"the work is done by the limit: the erase goes on", DFU_OP_ERASE, quick, DFUSE_NOERROR, 3},
      {"the work outlasts the limit: the retry error", DFU_OP_ERASE, endless, DFUSE_OP_RETRY, 3},
      // The manifestation answer asks for hours; the device has left long before.
      {"the leave is seen within the unplug time", DFU_OP_RETURN, slowLeave, DFUSE_NOERROR, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dfu_sim::Config config;
    config.timing = c.timing;
    // The RETURN case gets its long timeout from manifestMs instead, so its ordinary status
    // answers stay truthful.
    if (c.operation != DFU_OP_RETURN) config.faults.reportedPollMs = 0xFFFFFF;
    SimDevice sim(config);
    DeviceMap map(sim.Path());
    const Elements elements = c.operation == DFU_OP_RETURN ? Elements{} : Elements{{kFlash, Pattern(2048, 5)}};
    DfuImageHandle image = PreparedImage(map.Target(0), c.operation, elements);
    const OperationPlan plan = MakeOperationPlan(c.operation, image);
    DfuOperationRecord launched = sim.Record(c.operation, image);
    // The operation doesn't go through DfuOperation_Launch, which starts each report afresh, so
    // the code is cleared by hand.
    launched.errorCode = DFUSE_NOERROR;
    WorkerControl control(launched);
    SessionTimings timings;
    // With these limits the wait of 0xFFFFFF ms is cut to 150 ms, both for a busy device and for
    // one that is to drop off the bus.
    timings.busyLimitMs = 150;
    timings.unplugTimeoutMs = 150;
    timings.plugTimeoutMs = 50;
    RunOperation(control, plan, sim.Path().c_str(), timings);
    DfuImage_Destroy(&image);
    const DfuOperationRecord record = control.Snapshot();
    EXPECT_EQ(+record.errorCode, c.code);
    // The count proves that a spent limit brings one more question and no further polling. Both
    // erase cases expect 1 + 2 = 3, whether the device has finished by then or not.
    EXPECT_EQ(CountRequests(sim.Device(), dfu_sim::kGetStatus), c.statusRequests);
    if (c.code == DFUSE_NOERROR) {
      EXPECT_EQ(record.percent, 100);
    } else {
      // A device still busy when the limit is spent leaves its last answer in the record, so the
      // report shows the busy state and the status request.
      EXPECT_LT(record.percent, 100);
      EXPECT_EQ(+record.currentRequest, DFU_RQ_GETSTATUS);
      EXPECT_EQ(record.dfuStatus.bState, dfu_sim::kDnBusy);
    }
    if (c.operation == DFU_OP_UPGRADE) {
      EXPECT_EQ(sim.Device().Read(kFlash, 2048), elements[0].second);
    }
    if (c.operation == DFU_OP_RETURN) {
      EXPECT_EQ(sim.Device().LeaveCount(), 1u);
    }
  }
}

// What the front end does when the window is closed during a pass: DfuOperation_Stop, then
// DfuImage_Destroy of the pass's images, then a RETURN prepared and launched as always. The
// stop ends the worker's wait at once, even one the device asked to last hours; a RETURN
// launched while the pass still runs is refused.
TEST(DfuOperations, StopFreeThenReturnLeavesDfuMode) {
  // The device's clock stands still until the test moves it, so the erase can't finish by itself.
  // It is atomic because the test changes it from its own thread while a worker may cause it to be
  // read.
  std::atomic<std::uint64_t> deviceUs{0};
  dfu_sim::Config config;
  config.timing.eraseUsPerKiB = 1000;  // an 8 KiB sector: 8 ms on the device's clock
  // The device asks for hours, so the worker sits in its longest possible wait when the stop
  // comes.
  config.faults.reportedPollMs = 0xFFFFFF;
  SimDevice sim(config, dfu_sim::TransferCost{}, [&deviceUs] { return deviceUs.load(); });
  DeviceMap map(sim.Path());
  const Elements elements = {{kFlash, Pattern(16, 1)}};
  DfuImageHandle writeImage = PreparedImage(map.Target(0), DFU_OP_UPGRADE, elements);
  DfuImageHandle eraseImage = PreparedImage(map.Target(0), DFU_OP_ERASE, elements);
  const DfuOperationRecord launched = sim.Record(DFU_OP_ERASE, eraseImage);
  DfuOperationHandle pass = LaunchUntilBusy(launched);

  char name[256] = {};
  ASSERT_EQ(DfuTarget_GetName(map.Target(0), name, sizeof name), DFUSE_NOERROR);
  // Built by the single calls that a front end makes, with the target's own name set before the
  // image is prepared.
  DfuImageHandle leaveImage = nullptr;
  ASSERT_EQ(DfuImage_CreateForTarget(map.Target(0), &leaveImage), DFUSE_NOERROR);
  DfuImage_SetName(leaveImage, name);
  ASSERT_EQ(DfuImage_Prepare(leaveImage, map.Target(0), DFU_OP_RETURN, 0), DFUSE_NOERROR);
  // Launched while the erase holds the device, so it must be refused without sending anything.
  const Finished beside = RunToEnd(sim.Record(DFU_OP_RETURN, leaveImage));
  EXPECT_EQ(+beside.record.errorCode, DFUSE_OP_ALREADY_RUNNING);
  EXPECT_EQ(sim.Device().CurrentState(), dfu_sim::kDnBusy) << "the refused RETURN did not touch the device";

  const auto before = std::chrono::steady_clock::now();
  DfuOperationRecord stopped{};
  ASSERT_EQ(DfuOperation_Stop(&pass, &stopped), DFUSE_NOERROR);
  // The worker sleeps in a wait cut to the 60 s busy limit: the stop does not wait it out.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(pass, nullptr);
  EXPECT_EQ(+stopped.errorCode, DFUSE_NOERROR);
  EXPECT_LT(stopped.percent, 100);
  // The record hands back the image handle it was launched with, so the caller can free the image
  // through the record.
  ASSERT_EQ(stopped.image, eraseImage);
  DfuImage_Destroy(&stopped.image);
  // This image was never launched. It belongs to the write that would have followed the erase, and
  // closing the window has to free it too.
  DfuImage_Destroy(&writeImage);

  // The device finishes the erase it was left with and answers plainly from now on.
  deviceUs = 1000000;
  // One second has gone by on the device's clock, far more than the 8 ms of the erase. Clearing
  // the faults also ends the false poll timeouts, so the RETURN isn't slowed down.
  sim.Device().SetFaults(dfu_sim::Faults{});
  const Finished left = RunToEnd(sim.Record(DFU_OP_RETURN, leaveImage));
  DfuImage_Destroy(&leaveImage);
  ASSERT_TRUE(left.ended);
  EXPECT_EQ(+left.record.errorCode, DFUSE_NOERROR);
  EXPECT_EQ(left.record.percent, 100);
  EXPECT_EQ(sim.Device().LeaveCount(), 1u);
  EXPECT_EQ(sim.Device().CurrentMode(), dfu_sim::Mode::kApplication);
  // The sector counts as erased although the pass was stopped: stopping ends the kit's waiting,
  // not the work that the device had begun.
  EXPECT_EQ(ErasedSectors(sim.Device()), std::vector<std::uint32_t>{kFlash});
}

// An instrument left in dfuERROR by an earlier failed pass, or whose boot loader judged its
// application corrupt, is cleared before the pass: a second try after a failure works.
TEST(DfuOperations, ADeviceFoundInDfuErrorIsClearedBeforeThePass) {
  const Elements elements = {{kFlash, Pattern(3 * 2048, 4)}};
  for (const std::uint8_t error : {dfu_sim::kErrFirmware, dfu_sim::kErrWrite}) {
    // All three operations are tried, because each of them has to clear the error by itself before
    // its first step.
    for (const std::int32_t operation : {DFU_OP_ERASE, DFU_OP_UPGRADE, DFU_OP_RETURN}) {
      SCOPED_TRACE(std::to_string(error) + " before operation " + std::to_string(operation));
      dfu_sim::Config config;
      config.powerOnError = error;
      SimDevice sim(config);
      DeviceMap map(sim.Path());
      ASSERT_EQ(map.Result(), DFUSE_NOERROR) << "the map is read in dfuERROR too";
      // A RETURN carries no data, while the erase and the write share the same three blocks.
      DfuImageHandle image = PreparedImage(map.Target(0), operation, operation == DFU_OP_RETURN ? Elements{} : elements);
      const Finished done = RunToEnd(sim.Record(operation, image));
      DfuImage_Destroy(&image);
      ASSERT_TRUE(done.ended);
      EXPECT_EQ(+done.record.errorCode, DFUSE_NOERROR);
      EXPECT_EQ(done.record.percent, 100);
      std::vector<std::uint8_t> firstClassRequests;
      for (const dfu_sim::LoggedRequest& logged : sim.Device().RequestLog()) {
        // Looks at class requests only, since reading the map has already put standard descriptor
        // requests into the log, and keeps the first three.
        if ((logged.setup.bmRequestType & 0x60) == 0x20 && firstClassRequests.size() < 3) {
          firstClassRequests.push_back(logged.setup.bRequest);
        }
      }
      // The first status request finds the error, the second class request clears it, and another
      // status request confirms that the device is ready.
      const std::vector<std::uint8_t> cleared = {dfu_sim::kGetStatus, dfu_sim::kClrStatus, dfu_sim::kGetStatus};
      EXPECT_EQ(firstClassRequests, cleared);
      if (operation == DFU_OP_ERASE) {
        // Three blocks of 2048 bytes are 6144 bytes and fit into the first 8 KiB sector, so
        // exactly one sector is erased.
        EXPECT_EQ(ErasedSectors(sim.Device()), std::vector<std::uint32_t>{kFlash});
      }
      if (operation == DFU_OP_UPGRADE) {
        EXPECT_EQ(sim.Device().Read(kFlash, 3 * 2048), elements[0].second);
      }
      if (operation == DFU_OP_RETURN) {
        EXPECT_EQ(sim.Device().LeaveCount(), 1u);
      }
    }
  }
}
