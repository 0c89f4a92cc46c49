// The write pass checked by reading back: one table of devices and images, each run
// through the erase and write passes as the front end chains them.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "dfuse/dfuse_kit.h"
#include "dfuse/image_prepare.h"
#include "dfuse_file_maker.h"
#include "sim_device.h"

using dfuse_test::CountRequests;
using dfuse_test::DeviceMap;
using dfuse_test::EraseThenWrite;
using dfuse_test::ErasedSectors;
using dfuse_test::Finished;
using dfuse_test::Pattern;
using dfuse_test::RunToEnd;
using dfuse_test::SimDevice;

namespace {

using Elements = std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>>;

constexpr std::uint32_t kFlashBase = 0x00400000;  // 4 sectors of 8 KiB, 3 of 32 KiB, 4 of 256 KiB

// Data over all of sector 0 and the start of sector 1.
Elements TwoSectorFirmware() { return {{kFlashBase, Pattern(0x2000 + 0x100, 1)}}; }

// The same, and a run of 0xFF over sector 2 (whose old content then stays).
Elements FirmwareWithBlankSector() {
  Elements elements = TwoSectorFirmware();
  elements.push_back({kFlashBase + 0x4000, std::vector<std::uint8_t>(0x2000, 0xFF)});
  return elements;
}

struct Upload {
  std::uint16_t block;
  std::uint16_t length;
  bool answered;
};

std::vector<Upload> Uploads(dfu_sim::BootLoader& device) {
  std::vector<Upload> uploads;
  for (const dfu_sim::LoggedRequest& logged : device.RequestLog()) {
    if ((logged.setup.bmRequestType & 0x60) == 0x20 && logged.setup.bRequest == dfu_sim::kUpload) {
      uploads.push_back({logged.setup.wValue, logged.setup.wLength, logged.outcome == dfu_sim::Outcome::kOk});
    }
  }
  return uploads;
}



struct Case {
  const char* what;
  std::function<void(dfu_sim::Config&)> device;
  Elements elements;
  std::uint32_t code;
  std::uint32_t readBack;          // bytes of the answered UPLOADs
  std::uint16_t longestUpload;     // wLength of the longest UPLOAD asked for, 0 when none
  std::vector<std::uint32_t> erased;
  std::uint32_t reportedAddress;   // the record's current address when the pass failed
  std::uint32_t reportedRequest;   // the record's current request when the pass failed
  std::uint8_t outcome;            // what the record says of the check (DFU_READ_BACK_...)
  // The bStatus of a refused UPLOAD: the one the outcome names after a success, the one
  // the failure report shows after a failure.
  std::uint8_t refusal;
};

// A boot loader that refuses data UPLOADs from the `from`-th on with this status.
std::function<void(dfu_sim::Config&)> RefusesUpload(std::uint32_t from, std::uint8_t status) {
  return [from, status](dfu_sim::Config& c) {
    c.faults.uploadRefusal = dfu_sim::Faults::UploadRefusal{from, status};
    // A check that ran would find this byte.
    c.faults.corruptAddress = kFlashBase + 0x1000;
  };
}

TEST(ReadBack, TheWritePassReadsBackWhatTheErasePassMadeRoomFor) {
  const std::vector<std::uint32_t> twoSectors = {kFlashBase, kFlashBase + 0x2000};
  const Case cases[] = {
      {"a good write, checked", [](dfu_sim::Config&) {}, TwoSectorFirmware(), DFUSE_NOERROR, 0x2100, 2048, twoSectors, 0, 0,
       DFU_READ_BACK_COMPARED, 0},
      {"one byte stored wrong: the verify error at its address",
       [](dfu_sim::Config& c) { c.faults.corruptAddress = kFlashBase + 0x2010; }, TwoSectorFirmware(), DFUSE_OP_VERIFY, 0x2010 + 0x10,
       2048, twoSectors, kFlashBase + 0x2010, DFU_RQ_UPLOAD, DFU_READ_BACK_NONE, 0},
      {"a device without bitCanUpload: no check, success",
       [](dfu_sim::Config& c) {
         c.attributes = dfu_sim::kCanDownload | dfu_sim::kWillDetach;
         c.faults.corruptAddress = kFlashBase + 0x10;
       },
       TwoSectorFirmware(), DFUSE_NOERROR, 0, 0, twoSectors, 0, 0, DFU_READ_BACK_NOT_OFFERED, 0},
      {"UPLOAD stalled: no check, success",
       [](dfu_sim::Config& c) {
         c.faults.stallUpload = true;
         c.faults.corruptAddress = kFlashBase + 0x10;
       },
       TwoSectorFirmware(), DFUSE_NOERROR, 0, 2048, twoSectors, 0, 0, DFU_READ_BACK_REFUSED, dfu_sim::kErrStalledPkt},
      // Whatever status a boot loader gives for refusing the first read, it does not let
      // its memory be read: the write stands unchecked rather than failing every retry.
      {"first UPLOAD refused with errTARGET: no check, success", RefusesUpload(1, dfu_sim::kErrTarget), TwoSectorFirmware(),
       DFUSE_NOERROR, 0, 2048, twoSectors, 0, 0, DFU_READ_BACK_REFUSED, dfu_sim::kErrTarget},
      {"first UPLOAD refused with errADDRESS: no check, success", RefusesUpload(1, dfu_sim::kErrAddress), TwoSectorFirmware(),
       DFUSE_NOERROR, 0, 2048, twoSectors, 0, 0, DFU_READ_BACK_REFUSED, dfu_sim::kErrAddress},
      {"first UPLOAD refused with errVENDOR: no check, success", RefusesUpload(1, dfu_sim::kErrVendor), TwoSectorFirmware(),
       DFUSE_NOERROR, 0, 2048, twoSectors, 0, 0, DFU_READ_BACK_REFUSED, dfu_sim::kErrVendor},
      {"first UPLOAD refused with errFIRMWARE: no check, success", RefusesUpload(1, dfu_sim::kErrFirmware),
       TwoSectorFirmware(), DFUSE_NOERROR, 0, 2048, twoSectors, 0, 0, DFU_READ_BACK_REFUSED, dfu_sim::kErrFirmware},
      // A device that has answered a read and then refuses one: what it said is not to be
      // trusted, and its report names the status and the block.
      {"second UPLOAD refused with errTARGET: the pass fails at that block", RefusesUpload(2, dfu_sim::kErrTarget),
       TwoSectorFirmware(), DFUSE_OP_DFU_ERROR, 2048, 2048, twoSectors, kFlashBase + 2048, DFU_RQ_GETSTATUS, DFU_READ_BACK_NONE,
       dfu_sim::kErrTarget},
      {"second UPLOAD stalled: the pass fails at that block", RefusesUpload(2, dfu_sim::kErrStalledPkt), TwoSectorFirmware(),
       DFUSE_OP_DFU_ERROR, 2048, 2048, twoSectors, kFlashBase + 2048, DFU_RQ_GETSTATUS, DFU_READ_BACK_NONE,
       dfu_sim::kErrStalledPkt},
      {"a 0xFF-only sector keeps its old data: neither erased nor compared", [](dfu_sim::Config&) {},
       FirmwareWithBlankSector(), DFUSE_NOERROR, 0x2100, 2048, twoSectors, 0, 0, DFU_READ_BACK_COMPARED, 0},
      {"a transfer size above 4096: read back in pieces of 4096",
       [](dfu_sim::Config& c) { c.transferSize = 8192; }, TwoSectorFirmware(), DFUSE_NOERROR, 0x2100, 4096, twoSectors, 0, 0,
       DFU_READ_BACK_COMPARED, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dfu_sim::Config config;
    c.device(config);
    SimDevice sim(config);
    const std::vector<std::uint8_t> old = Pattern(0x8000, 200);
    ASSERT_TRUE(sim.Device().Preload(kFlashBase, old));
    const Finished done = EraseThenWrite(sim, c.elements);
    ASSERT_TRUE(done.ended);
    const DfuOperationRecord& r = done.record;
    EXPECT_EQ(+r.errorCode, c.code);
    EXPECT_EQ(ErasedSectors(sim.Device()), c.erased);
    EXPECT_TRUE(std::is_sorted(done.percents.begin(), done.percents.end()));
    std::uint32_t uploaded = 0;
    std::uint16_t longest = 0;
    for (const Upload& u : Uploads(sim.Device())) {
      EXPECT_GE(u.block, 2);
      longest = std::max(longest, u.length);
      if (u.answered) uploaded += u.length;
    }
    EXPECT_EQ(longest, c.longestUpload);
    std::uint8_t outcome = 0xEE;
    std::uint8_t refusal = 0xEE;
    ASSERT_EQ(DfuOperation_GetReadBack(&r, &outcome, &refusal), DFUSE_NOERROR);
    EXPECT_EQ(+outcome, +c.outcome);
    if (c.code == DFUSE_OP_DFU_ERROR) {
      EXPECT_EQ(+r.dfuStatus.bState, +dfu_sim::kDfuError);
      EXPECT_EQ(+r.dfuStatus.bStatus, +c.refusal);
    } else {
      EXPECT_EQ(+refusal, +c.refusal);
    }
    if (c.code == DFUSE_NOERROR) {
      EXPECT_EQ(r.percent, 100);
      EXPECT_EQ(uploaded, c.readBack);
      EXPECT_EQ(sim.Device().CurrentState(), dfu_sim::kDfuIdle) << "a refused read is cleared";
    } else {
      EXPECT_LT(r.percent, 100);
      EXPECT_EQ(std::count(done.percents.begin(), done.percents.end(), 100), 0);
      EXPECT_EQ(+r.currentAddress, c.reportedAddress);
      EXPECT_EQ(+r.currentRequest, c.reportedRequest);
      EXPECT_GE(uploaded, c.readBack) << "read until the difference";
    }
    // The blank sector was written with 0xFF over its old data, which therefore stays.
    EXPECT_EQ(sim.Device().Read(kFlashBase + 0x4000, 0x2000),
              std::vector<std::uint8_t>(old.begin() + 0x4000, old.begin() + 0x6000));
  }
}

// Without a prepared image the write pass ends before it opens the device.
TEST(ReadBack, AWriteImageThatCannotBePreparedReachesNoDevice) {
  SimDevice sim;
  DeviceMap map(sim.Path());
  ASSERT_EQ(map.Result(), DFUSE_NOERROR);
  const std::size_t before = sim.Device().RequestLog().size();
  DfuImageHandle image = nullptr;
  ASSERT_EQ(DfuImage_CreateForTarget(map.Target(0), &image), DFUSE_NOERROR);
  image->data.elements.push_back(DfuElement{0x10000000, Pattern(64, 1)});
  EXPECT_EQ(DfuImage_Prepare(image, map.Target(0), DFU_OP_UPGRADE, 0), DFUSE_IMAGE_NOT_PLACEABLE);
  const Finished done = RunToEnd(sim.Record(DFU_OP_UPGRADE, image));
  DfuImage_Destroy(&image);
  EXPECT_EQ(+done.record.errorCode, DFUSE_IMAGE_NOT_PLACEABLE);
  EXPECT_EQ(sim.Device().RequestLog().size(), before);
  EXPECT_EQ(CountRequests(sim.Device(), dfu_sim::kDnload), 0u);
}

}  // namespace
