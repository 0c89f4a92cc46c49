// The simulated boot loader against the DFU 1.1 / DfuSe facts: state machine, commands,
// data placement, timing, leaving DFU mode and the fault knobs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "boot_loader.h"

namespace {

using namespace dfu_sim;
using Bytes = std::vector<std::uint8_t>;

// The bmRequestType of a DFU class request to the interface: 0x21 goes host to device, 0xA1 is the
// same with the direction bit 0x80 set, device to host.
constexpr std::uint8_t kOut = 0x21;
constexpr std::uint8_t kIn = 0xA1;

// Builds a five-byte DfuSe command: the command byte, then the address with its lowest byte first.
// For 0x00406123 the address bytes are 23 61 40 00.
Bytes Le32(std::uint8_t command, std::uint32_t address) {
  return {command, static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(address >> 8),
          static_cast<std::uint8_t>(address >> 16), static_cast<std::uint8_t>(address >> 24)};
}

// The defaults describe a poll that brought nothing. 0xEE lies outside the DFU states (0 to 10)
// and status codes (0 to 15), so an unanswered poll cannot pass for a real state in a comparison.
struct StatusAnswer {
  Outcome outcome = Outcome::kGone;
  std::uint8_t bStatus = 0xEE;
  std::uint32_t pollMs = 0;
  std::uint8_t bState = 0xEE;
};

// The host end of one session, sending raw control transfers.
class Host {
 public:
  // Keeps a reference, so the device has to outlive the Host. The session is opened here; a test
  // that needs the result of connecting calls Reconnect itself.
  explicit Host(BootLoader& device) : device_(device) { Reconnect(); }
  bool Reconnect() {
    auto s = device_.Connect();
    // A refused connection leaves the old session number in place. Later requests then still go
    // out under that number, which is how the tests show that an old session stays gone after a
    // replug.
    if (s) session_ = *s;
    return s.has_value();
  }

  Outcome Out(std::uint8_t request, std::uint16_t value, Bytes data = {}) {
    // wLength comes from the data itself, so a test cannot send a length that disagrees with its
    // bytes. An empty `data` is the zero-length DNLOAD that asks the device to leave DFU mode.
    Setup s{kOut, request, value, 0, static_cast<std::uint16_t>(data.size())};
    return device_.Control(session_, s, data);
  }
  Outcome In(std::uint8_t request, std::uint16_t value, std::uint16_t length, Bytes* answer = nullptr) {
    Bytes data;
    Outcome o = device_.Control(session_, dfu_sim::Setup{kIn, request, value, 0, length}, data);
    // The answer is handed over whatever the outcome, so a caller checks the outcome before it
    // trusts the bytes.
    if (answer) *answer = data;
    return o;
  }
  StatusAnswer Status() {
    Bytes d;
    StatusAnswer a;
    a.outcome = In(kGetStatus, 0, 6, &d);
    // Layout of the six bytes: status, a 24-bit poll timeout with its lowest byte first, state,
    // and a string index that is not used here. Timeout bytes E8 03 00 would read as 1000 ms. Any
    // other length leaves the 0xEE defaults.
    if (d.size() == 6) {
      a.bStatus = d[0];
      a.pollMs = static_cast<std::uint32_t>(d[1] | d[2] << 8 | d[3] << 16);
      a.bState = d[4];
    }
    return a;
  }
  // DNLOAD and the GETSTATUS polls that finish it (the device clock must be moving or zero-cost).
  StatusAnswer Download(const Bytes& data, std::uint16_t block) {
    // A refused DNLOAD is recorded as a failure but does not stop the helper; the poll below then
    // returns the state in which the refusal left the device.
    EXPECT_EQ(Out(kDnload, block, data), Outcome::kOk);
    StatusAnswer a;
    // The first poll moves dfuDNLOAD-SYNC to dfuDNBUSY and a later one finishes the work, so even
    // free work takes two polls. Any other state, a stall or a lost device ends the loop, and the
    // caller judges the last answer. With a frozen clock and work that costs time the loop would
    // not end.
    do a = Status();
    while (a.outcome == Outcome::kOk && (a.bState == kDnBusy || a.bState == kDnloadSync));
    return a;
  }

 private:
  BootLoader& device_;
  std::uint64_t session_ = 0;
};

Bytes Pattern(std::size_t n, std::uint8_t seed) {
  Bytes b(n);
  // Bytes wrap at 256: seed 1 gives 1, 14, 27 and so on. Two different seeds differ at every
  // index, so a block stored in another block's place is noticed.
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 13);
  return b;
}

// ---------------------------------------------------------------------------------------
// State machine: which request each state accepts and where it leads.

enum class Start { kIdle, kDnloadSync, kDnBusy, kDnloadIdle, kUploadIdle, kError, kManifestSync };

// Brings a fresh device (device clock frozen at 0, erase 1 ms per KiB) into `start`.
void Reach(Host& h, Start start) {
  // The ASSERT macros return without a value, so the function has to stay void, and a failed one
  // ends only Reach, not the calling test.
  switch (start) {
    case Start::kIdle:
      return;
    case Start::kDnloadSync:
      // Sent but not polled: the first GETSTATUS would already move the device on to dfuDNBUSY.
      ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00400000)), Outcome::kOk);
      return;
    case Start::kDnBusy:
      ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00400000)), Outcome::kOk);
      // This GETSTATUS starts the erase. An 8 KiB sector costs 8 ms here and the clock stands at
      // 0, so the device stays busy for as long as the test needs it.
      ASSERT_EQ(h.Status().bState, kDnBusy);
      return;
    case Start::kDnloadIdle:
      // Setting the pointer takes no time under this configuration, which is why Download can
      // finish although the clock is frozen. An erase in its place would poll forever.
      ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
      return;
    case Start::kUploadIdle:
      // All 64 bytes asked for are there to be read, so the upload stays open. A short answer
      // would lead back to dfuIDLE.
      ASSERT_EQ(h.In(kUpload, 2, 64), Outcome::kOk);
      return;
    case Start::kError:
      // DETACH is not accepted in dfuIDLE, and a refused class request is the shortest way into
      // dfuERROR.
      ASSERT_EQ(h.Out(kDetach, 100), Outcome::kStall);
      return;
    case Start::kManifestSync:
      ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
      // A zero-length DNLOAD is refused in dfuIDLE, hence the pointer command before it. No poll
      // follows, since GETSTATUS would begin the manifestation and end the session.
      ASSERT_EQ(h.Out(kDnload, 0), Outcome::kOk);
      return;
  }
}

// One request sent from a given state. The fields before `outcome` say what is sent, the others
// what the device must answer and where it must stand afterwards.
struct Transition {
  const char* name;
  Start start;
  bool in;
  std::uint8_t request;
  std::uint16_t value;
  std::uint16_t length;  // OUT: bytes sent (a 5-byte set-address command); IN: bytes asked
  Outcome outcome;
  std::uint8_t stateAfter;
  std::uint8_t statusAfter;
};

TEST(BootLoaderStates, EachStateAcceptsOnlyItsRequests) {
  // The refused rows share one pattern: the request stalls, the state becomes dfuERROR and the
  // status errSTALLEDPKT. The last row sends 2049 bytes, one more than the default transfer size
  // of 2048.
  const Transition table[] = {
      {"idle: DNLOAD command", Start::kIdle, false, kDnload, 0, 5, Outcome::kOk, kDnloadSync, kOk},
      {"idle: zero-length DNLOAD", Start::kIdle, false, kDnload, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"idle: DNLOAD block 1", Start::kIdle, false, kDnload, 1, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"idle: UPLOAD full", Start::kIdle, true, kUpload, 2, 64, Outcome::kOk, kUploadIdle, kOk},
      {"idle: ABORT", Start::kIdle, false, kAbort, 0, 0, Outcome::kOk, kDfuIdle, kOk},
      {"idle: CLRSTATUS", Start::kIdle, false, kClrStatus, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"idle: DETACH", Start::kIdle, false, kDetach, 100, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"idle: unknown request", Start::kIdle, false, 7, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"idle: GETSTATE", Start::kIdle, true, kGetState, 0, 1, Outcome::kOk, kDfuIdle, kOk},
      {"dnload-sync: GETSTATUS starts the work", Start::kDnloadSync, true, kGetStatus, 0, 6, Outcome::kOk, kDnBusy, kOk},
      {"dnload-sync: GETSTATE", Start::kDnloadSync, true, kGetState, 0, 1, Outcome::kOk, kDnloadSync, kOk},
      {"dnload-sync: DNLOAD", Start::kDnloadSync, false, kDnload, 0, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"dnbusy: GETSTATUS too early stays busy", Start::kDnBusy, true, kGetStatus, 0, 6, Outcome::kOk, kDnBusy, kOk},
      {"dnbusy: DNLOAD", Start::kDnBusy, false, kDnload, 0, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"dnbusy: ABORT", Start::kDnBusy, false, kAbort, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"dnload-idle: DNLOAD", Start::kDnloadIdle, false, kDnload, 0, 5, Outcome::kOk, kDnloadSync, kOk},
      {"dnload-idle: zero-length DNLOAD", Start::kDnloadIdle, false, kDnload, 0, 0, Outcome::kOk, kManifestSync, kOk},
      {"dnload-idle: ABORT", Start::kDnloadIdle, false, kAbort, 0, 0, Outcome::kOk, kDfuIdle, kOk},
      {"dnload-idle: UPLOAD", Start::kDnloadIdle, true, kUpload, 2, 64, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"upload-idle: UPLOAD", Start::kUploadIdle, true, kUpload, 3, 64, Outcome::kOk, kUploadIdle, kOk},
      {"upload-idle: ABORT", Start::kUploadIdle, false, kAbort, 0, 0, Outcome::kOk, kDfuIdle, kOk},
      {"upload-idle: DNLOAD", Start::kUploadIdle, false, kDnload, 0, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"error: CLRSTATUS", Start::kError, false, kClrStatus, 0, 0, Outcome::kOk, kDfuIdle, kOk},
      {"error: GETSTATUS keeps it", Start::kError, true, kGetStatus, 0, 6, Outcome::kOk, kDfuError, kErrStalledPkt},
      {"error: ABORT", Start::kError, false, kAbort, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"error: DNLOAD", Start::kError, false, kDnload, 0, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"manifest-sync: GETSTATE", Start::kManifestSync, true, kGetState, 0, 1, Outcome::kOk, kManifestSync, kOk},
      {"manifest-sync: ABORT", Start::kManifestSync, false, kAbort, 0, 0, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"GETSTATUS shorter than 6 bytes", Start::kIdle, true, kGetStatus, 0, 5, Outcome::kStall, kDfuError, kErrStalledPkt},
      {"DNLOAD past the transfer size", Start::kIdle, false, kDnload, 2, 2049, Outcome::kStall, kDfuError, kErrStalledPkt},
  };
  for (const Transition& t : table) {
    SCOPED_TRACE(t.name);
    Config config;
    config.timing.eraseUsPerKiB = 1000;
    // A new device for each row, so no row starts from the state the previous one left. The clock
    // always answers 0, which holds the dfuDNBUSY rows in place.
    BootLoader device(config, [] { return std::uint64_t{0}; });
    Host h(device);
    Reach(h, t.start);
    Outcome o;
    if (t.in) {
      o = h.In(t.request, t.value, t.length);
    } else {
      // Length 5 stands for a valid command, so a stall in such a row comes from the state or the
      // block number and not from the content. Other lengths send zeros.
      Bytes data = t.length == 5 ? Le32(kSetAddressPointer, 0x00400000) : Bytes(t.length, 0);
      o = h.Out(t.request, t.value, data);
    }
    EXPECT_EQ(o, t.outcome);
    // Read from the device directly and not with GETSTATUS, because GETSTATUS is itself a
    // transition out of dfuDNLOAD-SYNC and dfuMANIFEST-SYNC.
    EXPECT_EQ(device.CurrentState(), t.stateAfter);
    EXPECT_EQ(device.CurrentStatus(), t.statusAfter);
  }
}

TEST(BootLoaderStates, GetStatusReportsStateStatusAndGetStateAgrees) {
  BootLoader device;
  Host h(device);
  ASSERT_EQ(h.Out(kDetach, 0), Outcome::kStall);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.bState, kDfuError);
  EXPECT_EQ(a.bStatus, kErrStalledPkt);
  Bytes state;
  ASSERT_EQ(h.In(kGetState, 0, 1, &state), Outcome::kOk);
  // GETSTATE answers with exactly one byte, and asking GETSTATUS first has not cleared the error.
  EXPECT_EQ(state, Bytes{kDfuError});
}

// ---------------------------------------------------------------------------------------
// DfuSe commands.

struct CommandCase {
  const char* name;
  // 0 leaves the device on its default target; another number is selected with SET_INTERFACE
  // before the command is sent.
  std::uint8_t alternate;
  Bytes command;
  // State and status are those of the second GETSTATUS. The first one reports dfuDNBUSY for every
  // row, also for the commands that fail.
  std::uint8_t state;
  std::uint8_t status;
  std::vector<std::uint32_t> erased;  // sector starts
};

TEST(BootLoaderCommands, CommandsTakeEffectInTheFollowingGetStatus) {
  std::vector<std::uint32_t> all;
  // The mass erase is expected to cover each sector of target 0 in layout order, since the vectors
  // are compared element by element. The first row shows the rounding: 0x00406123 lies in the 8
  // KiB sector that starts at 0x00406000.
  for (const Sector& s : BootLoader().SectorsOf(0)) all.push_back(s.start);
  const std::vector<CommandCase> cases = {
      {"erase the sector that holds an address", 0, Le32(kErase, 0x00406123), kDnloadIdle, kOk, {0x00406000}},
      {"erase a 256 KiB sector", 0, Le32(kErase, 0x004E0000), kDnloadIdle, kOk, {0x004E0000}},
      {"mass erase", 0, {kErase}, kDnloadIdle, kOk, all},
      {"erase outside the target", 0, Le32(kErase, 0x00520000), kDfuError, kErrAddress, {}},
      {"erase a sector that is not erasable", 1, Le32(kErase, 0x20FF0000), kDfuError, kErrTarget, {}},
      {"set address pointer outside", 0, Le32(kSetAddressPointer, 0x00300000), kDfuError, kErrAddress, {}},
      {"set address pointer of another length", 0, {kSetAddressPointer, 0, 0, 0}, kDfuError, kErrTarget, {}},
      {"unknown command", 0, {0x55}, kDfuError, kErrTarget, {}},
      {"command list request", 0, {kGetCommands}, kDnloadIdle, kOk, {}},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    BootLoader device;
    Host h(device);
    if (c.alternate) {
      Bytes none;
      // Selected over a second connection; the Host's own session is expected to go on working
      // beside it. Setup is written with its namespace because testing::Test has a member of that
      // name, which would hide the struct inside a test body.
      ASSERT_EQ(device.Control(*device.Connect(), dfu_sim::Setup{0x01, kSetInterface, c.alternate, 0, 0}, none), Outcome::kOk);
    }
    // Even an unknown or malformed command is accepted at this point. The device judges it only
    // when the work is done, so the error shows up in the later GETSTATUS.
    ASSERT_EQ(h.Out(kDnload, 0, c.command), Outcome::kOk);
    StatusAnswer first = h.Status();
    EXPECT_EQ(first.bState, kDnBusy);
    EXPECT_TRUE(device.Erases().empty()) << "nothing happens before the work's GETSTATUS";
    StatusAnswer done = h.Status();
    EXPECT_EQ(done.bState, c.state);
    EXPECT_EQ(done.bStatus, c.status);
    std::vector<std::uint32_t> erased;
    for (const EraseRecord& e : device.Erases()) erased.push_back(e.sectorStart);
    EXPECT_EQ(erased, c.erased);
  }
}

TEST(BootLoaderCommands, SetAddressPointerMovesWhereBlocksLand) {
  BootLoader device;
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00420000), 0).bState, kDnloadIdle);
  // The pointer is read back from the device, so this holds without any data block being sent.
  EXPECT_EQ(device.AddressPointer(), 0x00420000u);
}

TEST(BootLoaderCommands, UploadBlockZeroListsTheCommands) {
  BootLoader device;
  Host h(device);
  Bytes answer;
  ASSERT_EQ(h.In(kUpload, 0, 64, &answer), Outcome::kOk);
  // Block 0 is not data: it answers with the command codes the device supports. Four bytes against
  // the 64 asked for is a short answer.
  EXPECT_EQ(answer, (Bytes{0x00, 0x21, 0x41, 0x92}));
  EXPECT_EQ(device.CurrentState(), kDfuIdle);  // a short answer ends the upload
}

TEST(BootLoaderCommands, ReadUnprotectErasesAllAndRestarts) {
  BootLoader device;
  // Zeros go in first, since flash that was never written reads 0xFF and would make the erase look
  // done without it.
  ASSERT_TRUE(device.Preload(0x00400000, Bytes(16, 0x00)));
  Host h(device);
  ASSERT_EQ(h.Out(kDnload, 0, {kReadUnprotect}), Outcome::kOk);
  ASSERT_EQ(h.Status().bState, kDnBusy);
  // This poll finishes the work, so the erase and the restart both happen here. Its own answer is
  // left unchecked.
  h.Status();
  EXPECT_EQ(device.Read(0x00400000, 16), Bytes(16, 0xFF));
  // One record for each erased sector. The number belongs to the default layout and has to change
  // with it.
  EXPECT_EQ(device.Erases().size(), 11u);
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);  // the old session ended with the restart
  EXPECT_EQ(device.CurrentMode(), Mode::kDfu);
  ASSERT_TRUE(h.Reconnect());
  EXPECT_EQ(h.Status().bState, kDfuIdle);
}

// ---------------------------------------------------------------------------------------
// Data blocks.

TEST(BootLoaderData, BlockNLandsAtPointerPlusNMinus2TransferSizes) {
  Config config;
  // With blocks of 1024 bytes and the pointer at 0x00401C00, block 2 lands on the pointer, block 3
  // at 0x00402000 and block 5 at 0x00402800. The pointer itself does not move between blocks.
  config.transferSize = 1024;
  BootLoader device(config);
  Host h(device);
  ASSERT_EQ(h.Download({kErase}, 0).bState, kDnloadIdle);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00401C00), 0).bState, kDnloadIdle);
  // Number 4 is left out on purpose: a device that simply appended blocks would put block 5 at
  // 0x00402400, where the test expects erased bytes.
  const Bytes b2 = Pattern(1024, 1), b3 = Pattern(1024, 2), b5 = Pattern(100, 3);
  EXPECT_EQ(h.Download(b2, 2).bState, kDnloadIdle);
  EXPECT_EQ(h.Download(b3, 3).bState, kDnloadIdle);  // crosses into the next sector
  EXPECT_EQ(h.Download(b5, 5).bState, kDnloadIdle);
  EXPECT_EQ(device.Read(0x00401C00, 1024), b2);
  EXPECT_EQ(device.Read(0x00402000, 1024), b3);
  EXPECT_EQ(device.Read(0x00402400, 1024), Bytes(1024, 0xFF));  // block 4 never came
  EXPECT_EQ(device.Read(0x00402800, 100), b5);
}

TEST(BootLoaderData, ProgrammingOverUnerasedFlashLeavesAMix) {
  BootLoader device;
  ASSERT_TRUE(device.Preload(0x00400000, Bytes(4, 0x0F)));
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
  ASSERT_EQ(h.Download(Bytes(4, 0xF3), 2).bState, kDnloadIdle);
  // Programming can only clear bits, so the old and new bytes are ANDed: 0x0F & 0xF3 = 0x03. The
  // block is still answered without an error, so only reading back shows the damage.
  EXPECT_EQ(device.Read(0x00400000, 4), Bytes(4, 0x03));
}

// A write that must fail although its pointer is accepted. The target address is pointer + (block
// - 2) * 64.
struct RejectedWrite {
  const char* name;
  std::uint32_t pointer;
  std::uint16_t block;
  std::uint16_t length;
  std::uint8_t status;
};

TEST(BootLoaderData, WritesOutsideOrIntoProtectedSectorsFail) {
  Config config;
  config.transferSize = 64;
  // Three sectors of 64 bytes at 0x1000, 0x1040 and 0x1080, so the target ends at 0x10C0. The
  // letter is the DfuSe access code: `a` is read only, `g` allows reading, erasing and writing.
  config.layouts = {"@Mixed /0x1000/01*064 a,01*064 g,01*064 g"};
  // Block 2 at 0x1000 falls into the read-only sector. From 0x1080, block 3 starts at 0x10C0, the
  // first address after the layout, and block 4 at 0x1100, where a single byte is already too
  // much.
  const RejectedWrite cases[] = {
      {"into a read-only sector", 0x1000, 2, 64, kErrTarget},
      {"running past the end", 0x1080, 3, 64, kErrAddress},
      {"starting past the end", 0x1080, 4, 1, kErrAddress},
  };
  for (const RejectedWrite& c : cases) {
    SCOPED_TRACE(c.name);
    BootLoader device(config);
    Host h(device);
    ASSERT_EQ(h.Download(Le32(kSetAddressPointer, c.pointer), 0).bState, kDnloadIdle);
    StatusAnswer a = h.Download(Bytes(c.length, 0x00), c.block);
    EXPECT_EQ(a.bState, kDfuError);
    EXPECT_EQ(a.bStatus, c.status);
    // The whole target, 3 * 64 = 192 bytes, is still erased: a refused block is not written in
    // part.
    EXPECT_EQ(device.Read(0x1000, 192), Bytes(192, 0xFF));
  }
}

TEST(BootLoaderData, UploadReadsAtThePointerAndEndsShortAtTheEnd) {
  Config config;
  config.transferSize = 64;
  // The first target holds a single sector of 100 bytes, which is not a multiple of the 64-byte
  // transfer. Code `f` on the second allows erasing and writing but no reading.
  config.layouts = {"@T /0x1000/01*100 g", "@Secret /0x2000/01*064 f"};
  BootLoader device(config);
  const Bytes content = Pattern(100, 9);
  ASSERT_TRUE(device.Preload(0x1000, content));
  Host h(device);
  Bytes first, second;
  ASSERT_EQ(h.In(kUpload, 2, 64, &first), Outcome::kOk);
  EXPECT_EQ(device.CurrentState(), kUploadIdle);
  // Only 36 of the 64 bytes are left (100 - 64). The short answer marks the end of the data and
  // takes the device back to dfuIDLE.
  ASSERT_EQ(h.In(kUpload, 3, 64, &second), Outcome::kOk);
  EXPECT_EQ(first, Bytes(content.begin(), content.begin() + 64));
  EXPECT_EQ(second, Bytes(content.begin() + 64, content.end()));
  EXPECT_EQ(device.CurrentState(), kDfuIdle);

  Bytes none;
  ASSERT_EQ(device.Control(*device.Connect(), dfu_sim::Setup{0x01, kSetInterface, 1, 0, 0}, none), Outcome::kOk);
  EXPECT_EQ(h.In(kUpload, 2, 64), Outcome::kStall);  // write-only sector
  // The stall carries errTARGET here, unlike a request sent in the wrong state, which gives
  // errSTALLEDPKT.
  EXPECT_EQ(device.CurrentStatus(), kErrTarget);
}

// ---------------------------------------------------------------------------------------
// Timing: the device is busy for the work's time on its own clock.

TEST(BootLoaderTiming, BusyUntilTheWorkTimeHasPassed) {
  // The device clock in microseconds, captured by reference so that the test moves time by
  // assigning to it. Poll timeouts are in milliseconds.
  std::uint64_t now = 0;
  Config config;
  config.timing.eraseUsPerKiB = 1000;  // an 8 KiB sector: 8 ms
  BootLoader device(config, [&] { return now; });
  Host h(device);
  ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00400000)), Outcome::kOk);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.bState, kDnBusy);
  EXPECT_EQ(a.pollMs, 8u);
  now = 5000;
  a = h.Status();
  EXPECT_EQ(a.bState, kDnBusy);
  // The timeout is what remains of the work, not its full length: 8000 - 5000 us = 3 ms.
  EXPECT_EQ(a.pollMs, 3u);
  EXPECT_TRUE(device.Erases().empty());
  // Work ends as soon as its time is reached, not one tick later. The erase is recorded by the
  // GETSTATUS that finds it finished; until then the list stays empty.
  now = 8000;
  a = h.Status();
  EXPECT_EQ(a.bState, kDnloadIdle);
  EXPECT_EQ(a.pollMs, 0u);
  EXPECT_EQ(device.Erases().size(), 1u);
}

TEST(BootLoaderTiming, AnUnderReportingDeviceStaysBusyPastItsPollTimeout) {
  std::uint64_t now = 0;
  Config config;
  config.timing.programUsPerKiB = 10000;  // 2 KiB block: 20 ms
  // Only the reported number shrinks: 25 percent of 20 ms is 5 ms, while the block still needs all
  // 20.
  config.faults.pollReportPercent = 25;
  BootLoader device(config, [&] { return now; });
  Host h(device);
  // Block 2 is sent without setting a pointer first: a new device already has one that takes the
  // write.
  ASSERT_EQ(h.Out(kDnload, 2, Bytes(2048, 0)), Outcome::kOk);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.pollMs, 5u);
  // Waits exactly as long as the device asked. A host that takes the timeout as a promise would
  // send its next block now and be stalled.
  now += a.pollMs * 1000;
  a = h.Status();
  EXPECT_EQ(a.bState, kDnBusy);
  now = 20000;
  EXPECT_EQ(h.Status().bState, kDnloadIdle);
}

TEST(BootLoaderTiming, AGarbledPollTimeoutIsReportedWhileTheWorkTakesItsOwnTime) {
  std::uint64_t now = 0;
  Config config;
  config.timing.programUsPerKiB = 10000;  // 2 KiB block: 20 ms
  // The largest value the 24-bit field can hold. It replaces the remaining time in each busy
  // answer, so it does not go down at 10 ms as a true report would.
  config.faults.reportedPollMs = 0xFFFFFF;
  BootLoader device(config, [&] { return now; });
  Host h(device);
  ASSERT_EQ(h.Out(kDnload, 2, Bytes(2048, 0)), Outcome::kOk);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.bState, kDnBusy);
  EXPECT_EQ(a.pollMs, 0xFFFFFFu) << "about 4.6 hours";
  now = 10000;
  a = h.Status();
  EXPECT_EQ(a.bState, kDnBusy);
  EXPECT_EQ(a.pollMs, 0xFFFFFFu);
  now = 20000;
  EXPECT_EQ(h.Status().bState, kDnloadIdle) << "the work is done after its 20 ms";
}

TEST(BootLoaderTiming, RealisticTimingFollowsSectorSize) {
  std::uint64_t now = 0;
  Config config;
  config.timing = Timing::Realistic();
  BootLoader device(config, [&] { return now; });
  Host h(device);
  ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00400000)), Outcome::kOk);
  const std::uint32_t small = h.Status().pollMs;
  // Ten seconds, far beyond the first erase. The second erase counts from its own GETSTATUS, so
  // its timeout is again the full time of the sector.
  now = 10'000'000;
  ASSERT_EQ(h.Status().bState, kDnloadIdle);
  ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00420000)), Outcome::kOk);
  const std::uint32_t large = h.Status().pollMs;
  EXPECT_EQ(small, 100u);
  // The larger sector takes 32 times as long as the 8 KiB one, so one fixed wait would not serve
  // both.
  EXPECT_EQ(large, 3200u);
}

// ---------------------------------------------------------------------------------------
// Leaving DFU mode.

TEST(BootLoaderLeave, ZeroLengthDownloadManifestsAndTheApplicationComesBack) {
  // Everything up to the reconnection happens at time 0. The device drops right after its
  // dfuMANIFEST answer, and the 300 ms count from there, with the 40 ms of manifestation not
  // added.
  std::uint64_t now = 0;
  Config config;
  config.timing.manifestMs = 40;
  config.timing.reenumerateMs = 300;
  BootLoader device(config, [&] { return now; });
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
  ASSERT_EQ(h.Out(kDnload, 0), Outcome::kOk);
  EXPECT_EQ(device.CurrentState(), kManifestSync);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.outcome, Outcome::kOk);
  EXPECT_EQ(a.bState, kManifest);
  EXPECT_EQ(a.pollMs, 40u);
  // The leave is counted once the manifestation begins, before the host notices that the device is
  // gone.
  EXPECT_EQ(device.LeaveCount(), 1u);
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);
  EXPECT_EQ(device.CurrentMode(), Mode::kUnplugged);
  EXPECT_FALSE(device.Connect());
  now = 300'000;
  EXPECT_EQ(device.CurrentMode(), Mode::kApplication);
  // Connect gives a session only in DFU mode, so the running application refuses it just as the
  // unplugged device does.
  EXPECT_FALSE(device.Connect());
}

TEST(BootLoaderLeave, ManifestationStatusMayFailAsTheDeviceDrops) {
  Config config;
  config.faults.dropOnManifestStatus = true;
  BootLoader device(config);
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
  ASSERT_EQ(h.Out(kDnload, 0), Outcome::kOk);
  // The poll that starts the manifestation gets no answer at all, yet the device has left
  // properly. A host must not take this lost answer alone for a failed update.
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);
  EXPECT_EQ(device.LeaveCount(), 1u);
  // No clock or timing is set here, so the application is back at once.
  EXPECT_EQ(device.CurrentMode(), Mode::kApplication);
}

TEST(BootLoaderLeave, LeavingNeedsWillDetachOrManifestationTolerant) {
  struct Case {
    std::uint8_t attributes;
    bool leaves;
  };
  // Either of the two bits is enough to leave. With neither, the zero-length DNLOAD stalls with
  // errNOTDONE and the device stays in DFU mode with no leave counted.
  const Case cases[] = {
      {kCanDownload | kCanUpload, false},
      {kCanDownload | kWillDetach, true},
      {kCanDownload | kManifestationTolerant, true},
  };
  for (const Case& c : cases) {
    // Cast to int, because a std::uint8_t would be printed as a character.
    SCOPED_TRACE(static_cast<int>(c.attributes));
    Config config;
    config.attributes = c.attributes;
    BootLoader device(config);
    Host h(device);
    ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
    EXPECT_EQ(h.Out(kDnload, 0), c.leaves ? Outcome::kOk : Outcome::kStall);
    if (c.leaves) {
      EXPECT_EQ(h.Status().bState, kManifest);
      EXPECT_EQ(device.CurrentMode(), Mode::kApplication);
    } else {
      EXPECT_EQ(device.CurrentState(), kDfuError);
      EXPECT_EQ(device.CurrentStatus(), kErrNotDone);
      EXPECT_EQ(device.CurrentMode(), Mode::kDfu);
      EXPECT_EQ(device.LeaveCount(), 0u);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Fault knobs.

TEST(BootLoaderFaults, WriteErrorAtBlockNStopsThatBlockOnce) {
  for (std::uint8_t status : {kErrWrite, kErrProg}) {
    SCOPED_TRACE(static_cast<int>(status));
    Config config;
    // The error hits block 3, which with 2048-byte blocks and this pointer lies at 0x00400800.
    // Block 2 before it has to pass untouched.
    config.faults.writeError = Faults::BlockError{3, status};
    BootLoader device(config);
    Host h(device);
    ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
    EXPECT_EQ(h.Download(Pattern(2048, 1), 2).bState, kDnloadIdle);
    StatusAnswer a = h.Download(Pattern(2048, 2), 3);
    EXPECT_EQ(a.bState, kDfuError);
    EXPECT_EQ(a.bStatus, status);
    // The failed block wrote nothing. The retry below depends on that, since it programs the same
    // place without an erase in between.
    EXPECT_EQ(device.Read(0x00400800, 2048), Bytes(2048, 0xFF));
    ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
    ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
    // The same block number succeeds now: the error is used up after one hit.
    EXPECT_EQ(h.Download(Pattern(2048, 2), 3).bState, kDnloadIdle);
    EXPECT_EQ(device.Read(0x00400800, 2048), Pattern(2048, 2));
  }
}

TEST(BootLoaderFaults, EraseErrorHitsTheSectorThatHoldsTheAddress) {
  Config config;
  // Deliberately not a sector start: 0x00408010 has to be matched to the sector at 0x00408000. The
  // zeros stored there show that a failed erase leaves the content alone.
  config.faults.eraseErrorAddress = 0x00408010;
  BootLoader device(config);
  ASSERT_TRUE(device.Preload(0x00408000, Bytes(8, 0)));
  Host h(device);
  EXPECT_EQ(h.Download(Le32(kErase, 0x00406000), 0).bState, kDnloadIdle);
  StatusAnswer a = h.Download(Le32(kErase, 0x00408000), 0);
  EXPECT_EQ(a.bState, kDfuError);
  EXPECT_EQ(a.bStatus, kErrErase);
  EXPECT_EQ(device.Read(0x00408000, 8), Bytes(8, 0));
  ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
  a = h.Download({kErase}, 0);  // a mass erase stops at that sector too
  // Unlike the write error, this one is not used up: it hits the single erase and then the mass
  // erase. The mass erase works upwards, so it clears 0x00400000 to 0x00406000 and stops; with the
  // erase before, that makes five.
  EXPECT_EQ(a.bStatus, kErrErase);
  EXPECT_EQ(device.Erases().size(), 5u);  // 0x00406000, then the four 8 KiB sectors
}

TEST(BootLoaderFaults, StallTriggerRefusesTheNthRequestOfItsKind) {
  Config config;
  // Counts requests of one kind, starting at 1, and fires once. The second GETSTATUS stalls, and
  // the third is answered and reports the error which that stall left behind.
  config.faults.stall = RequestTrigger{kGetStatus, 2};
  BootLoader device(config);
  Host h(device);
  EXPECT_EQ(h.Status().outcome, Outcome::kOk);
  EXPECT_EQ(h.Status().outcome, Outcome::kStall);
  EXPECT_EQ(device.CurrentState(), kDfuError);
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.outcome, Outcome::kOk);
  EXPECT_EQ(a.bStatus, kErrStalledPkt);
}

TEST(BootLoaderFaults, CorruptByteIsStoredWrongWhileTheBlockIsAnsweredOk) {
  Config config;
  // Block 3 starts at 0x00400800, so the bad byte is index 5 of the second block.
  config.faults.corruptAddress = 0x00400805;
  BootLoader device(config);
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
  const Bytes first = Pattern(2048, 1);
  const Bytes second = Pattern(2048, 2);
  EXPECT_EQ(h.Download(first, 2).bState, kDnloadIdle);
  const StatusAnswer a = h.Download(second, 3);
  EXPECT_EQ(a.bState, kDnloadIdle);
  EXPECT_EQ(a.bStatus, dfu_sim::kOk);
  EXPECT_EQ(device.Read(0x00400000, 2048), first);
  Bytes stored = device.Read(0x00400800, 2048);
  EXPECT_NE(stored[5], second[5]);
  // With the bad byte put right, a single comparison covers the other 2047.
  stored[5] = second[5];
  EXPECT_EQ(stored, second) << "only that one byte differs";
}

TEST(BootLoaderFaults, UploadStallsWhenStalledByKnobOrNotOffered) {
  struct Case {
    const char* what;
    std::uint8_t attributes;
    bool stallUpload;
  };
  // Two causes that the host cannot tell apart: both stall with errSTALLEDPKT. The first device
  // still advertises uploads, so the attribute alone does not promise that reading works.
  const Case cases[] = {{"read-protected", kCanDownload | kCanUpload | kWillDetach, true},
                        {"no bitCanUpload", kCanDownload | kWillDetach, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Config config;
    config.attributes = c.attributes;
    config.faults.stallUpload = c.stallUpload;
    BootLoader device(config);
    Host h(device);
    EXPECT_EQ(h.In(kUpload, 2, 64), Outcome::kStall);
    EXPECT_EQ(device.CurrentState(), kDfuError);
    EXPECT_EQ(device.CurrentStatus(), kErrStalledPkt);
    ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
    EXPECT_EQ(h.In(kUpload, 0, 64), Outcome::kStall) << "the command list too";
    // Each stall leaves the device in dfuERROR, and only after CLRSTATUS does it accept a DNLOAD
    // again.
    ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
    EXPECT_EQ(h.Download(Pattern(64, 3), 2).bState, kDnloadIdle) << "downloads go on";
  }
}

TEST(BootLoaderFaults, StandardRequestsCanStallToo) {
  Config config;
  // The third field makes the trigger count standard requests. It is needed because the numbers
  // overlap: 6 is GET_DESCRIPTOR among the standard requests and ABORT among those of DFU.
  config.faults.stall = RequestTrigger{kGetDescriptor, 1, true};
  BootLoader device(config);
  auto session = *device.Connect();
  Bytes d;
  EXPECT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, 0x0100, 0, 18}, d), Outcome::kStall);
  // A stalled standard request leaves the DFU state machine alone, whereas a stalled class request
  // would lead to dfuERROR.
  EXPECT_EQ(device.CurrentState(), kDfuIdle);
  EXPECT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, 0x0100, 0, 18}, d), Outcome::kOk);
  EXPECT_EQ(d.size(), 18u);
}

// A busy device under the knob leaves a standard request unanswered for the rest of its work;
// class requests (its own GETSTATUS) and a device without the knob answer at once.
TEST(BootLoaderFaults, BusyDeviceHoldsStandardRequestsForTheRestOfItsWork) {
  const dfu_sim::Setup descriptor{0x80, kGetDescriptor, 0x0100, 0, 18};
  const dfu_sim::Setup status{kIn, kGetStatus, 0, 0, 6};
  for (const bool knob : {true, false}) {
    std::uint64_t now = 0;
    Config config;
    config.timing.eraseUsPerKiB = 1000;  // an 8 KiB sector: 8 ms
    config.faults.holdStandardWhileBusy = knob;
    BootLoader device(config, [&] { return now; });
    Host h(device);
    EXPECT_EQ(device.UnansweredForUs(descriptor), 0u) << knob;  // idle
    ASSERT_EQ(h.Out(kDnload, 0, Le32(kErase, 0x00400000)), Outcome::kOk);
    EXPECT_EQ(device.UnansweredForUs(descriptor), 0u) << knob;  // the work starts with GETSTATUS
    ASSERT_EQ(h.Status().bState, kDnBusy);
    now = 3000;
    // 3 ms into an erase of 8 ms, 5000 us remain. UnansweredForUs only asks how long the device
    // would keep silent; it sends no request and so does not finish the work.
    EXPECT_EQ(device.UnansweredForUs(descriptor), knob ? 5000u : 0u);
    EXPECT_EQ(device.UnansweredForUs(status), 0u) << knob;
    now = 8000;
    EXPECT_EQ(device.UnansweredForUs(descriptor), 0u) << knob;  // done, though not yet polled
  }
}

TEST(BootLoaderFaults, UnplugInTheMiddleAndComeBackInDfuMode) {
  std::uint64_t now = 0;
  Config config;
  // The third DNLOAD counts the pointer command as well: pointer, block 2, then block 3, which is
  // lost as the device drops.
  config.faults.unplug = RequestTrigger{kDnload, 3};
  config.faults.replugAfterMs = 1000;
  BootLoader device(config, [&] { return now; });
  Host h(device);
  ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
  ASSERT_EQ(h.Download(Pattern(2048, 1), 2).bState, kDnloadIdle);
  EXPECT_EQ(h.Out(kDnload, 3, Pattern(2048, 2)), Outcome::kGone);
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);
  EXPECT_EQ(device.CurrentMode(), Mode::kUnplugged);
  EXPECT_FALSE(h.Reconnect());
  // The device returns 1000 ms after the drop, without a call to Plug.
  now = 1'000'000;
  EXPECT_EQ(device.CurrentMode(), Mode::kDfu);
  EXPECT_EQ(h.Status().outcome, Outcome::kGone) << "the old session does not survive";
  ASSERT_TRUE(h.Reconnect());
  StatusAnswer a = h.Status();
  EXPECT_EQ(a.bState, kDfuIdle);
  EXPECT_EQ(device.Read(0x00400000, 2048), Pattern(2048, 1));
  // Flash keeps its content through the power loss: block 2 is complete, and nothing of block 3
  // was stored.
  EXPECT_EQ(device.Read(0x00400800, 2048), Bytes(2048, 0xFF));
}

TEST(BootLoaderFaults, UnplugAndPlugByTheTest) {
  BootLoader device;
  Host h(device);
  device.Unplug();
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);
  EXPECT_FALSE(device.Connect());
  device.Plug();
  // Plugging in does not revive a session. The host has to connect again even if it never noticed
  // the gap.
  EXPECT_EQ(h.Status().outcome, Outcome::kGone);
  ASSERT_TRUE(h.Reconnect());
  EXPECT_EQ(h.Status().outcome, Outcome::kOk);
}

TEST(BootLoaderFaults, PowerOnErrorHoldsUntilCleared) {
  for (const std::uint8_t status : {kErrFirmware, kErrWrite}) {
    SCOPED_TRACE(static_cast<int>(status));
    std::uint64_t now = 0;
    Config config;
    config.powerOnError = status;
    // The count includes stalled requests: the DNLOAD refused in dfuERROR is the first, the
    // pointer command after CLRSTATUS the second, and the one that loses the device the third.
    config.faults.unplug = RequestTrigger{kDnload, 3};
    config.faults.replugAfterMs = 100;
    BootLoader device(config, [&] { return now; });
    Host h(device);
    StatusAnswer a = h.Status();
    EXPECT_EQ(a.bState, kDfuError);
    EXPECT_EQ(a.bStatus, status);
    EXPECT_EQ(h.Out(kDnload, 0, Le32(kSetAddressPointer, 0x00400000)), Outcome::kStall);
    EXPECT_EQ(device.CurrentStatus(), status) << "a stall in dfuERROR keeps the status";
    ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
    a = h.Status();
    EXPECT_EQ(a.bState, kDfuIdle);
    EXPECT_EQ(a.bStatus, kOk);
    ASSERT_EQ(h.Download(Le32(kSetAddressPointer, 0x00400000), 0).bState, kDnloadIdle);
    // Every power-on in DFU mode finds the error again: after a restart and after a plug.
    EXPECT_EQ(h.Out(kDnload, 0, Le32(kSetAddressPointer, 0x00400000)), Outcome::kGone);
    now = 100'000;
    ASSERT_TRUE(h.Reconnect());
    EXPECT_EQ(h.Status().bState, kDfuError);
    ASSERT_EQ(h.Out(kClrStatus, 0), Outcome::kOk);
    // Called while the device is already plugged in, and it still acts as a fresh power-on: the
    // error just cleared is back and a new session is needed.
    device.Plug();
    ASSERT_TRUE(h.Reconnect());
    a = h.Status();
    EXPECT_EQ(a.bState, kDfuError);
    EXPECT_EQ(a.bStatus, status);
  }
}

TEST(BootLoaderFaults, DescriptorKnobsShowInTheFunctionalDescriptor) {
  Config config;
  config.bcdDFU = 0x0110;
  // Changes only what the descriptor says. The device goes on working with its own transfer size,
  // as the stall at the end shows.
  config.advertisedTransferSize = 4096;
  BootLoader device(config);
  auto session = *device.Connect();
  Bytes c;
  ASSERT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, 0x0200, 0, 255}, c), Outcome::kOk);
  // Configuration descriptor, two interface descriptors and the DFU functional descriptor, 9 bytes
  // each: 36 in all, although 255 were asked for. Bytes 2 and 3 repeat this total.
  ASSERT_EQ(c.size(), 9u + 2 * 9 + 9);
  EXPECT_EQ(c[2] | c[3] << 8, static_cast<int>(c.size()));
  // The functional descriptor comes last, at 9 + 2 * 9 = 27. In it, bytes 5 and 6 hold the
  // transfer size and 7 and 8 the DFU version, both with the low byte first.
  const std::uint8_t* f = &c[27];
  EXPECT_EQ(f[1], 0x21);
  EXPECT_EQ(f[5] | f[6] << 8, 4096);
  EXPECT_EQ(f[7] | f[8] << 8, 0x0110);
  Host h(device);
  EXPECT_EQ(h.Out(kDnload, 2, Bytes(4096, 0)), Outcome::kStall) << "the device still takes only 2048";
}

TEST(BootLoaderDescriptors, StringsAreUtf16AndNamedByTheInterfaces) {
  BootLoader device;
  auto session = *device.Connect();
  Bytes c, s;
  ASSERT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, 0x0200, 0, 255}, c), Outcome::kOk);
  // Skips the configuration descriptor and the first interface descriptor; offset 8 within an
  // interface descriptor is the index of its name.
  const std::uint8_t iInterface = c[9 + 9 + 8];  // second interface descriptor
  ASSERT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, static_cast<std::uint16_t>(0x0300 | iInterface), 0x0409, 255}, s),
            Outcome::kOk);
  std::string text;
  // The first two bytes are the length and the descriptor type; after them come UTF-16 units with
  // the low byte first. The text is plain ASCII, so each high byte has to be 0.
  for (std::size_t i = 2; i + 1 < s.size(); i += 2) {
    EXPECT_EQ(s[i + 1], 0);
    text.push_back(static_cast<char>(s[i]));
  }
  EXPECT_EQ(text, "@Option Area  /0x20FF0000/01*032 e");
  EXPECT_EQ(s[0], s.size());
  // Index 0x40 names no string, and the device stalls rather than sending an empty one.
  EXPECT_EQ(device.Control(session, dfu_sim::Setup{0x80, kGetDescriptor, 0x0340, 0x0409, 255}, s), Outcome::kStall);
}

TEST(BootLoaderInspection, RequestLogRecordsEachTransferAndItsOutcome) {
  BootLoader device;
  Host h(device);
  ASSERT_EQ(h.Out(kDnload, 0, Le32(kSetAddressPointer, 0x00402000)), Outcome::kOk);
  h.Status();
  h.Status();
  const Bytes block = Pattern(40, 3);
  ASSERT_EQ(h.Out(kDnload, 2, block), Outcome::kOk);
  ASSERT_EQ(h.Out(kAbort, 0), Outcome::kStall);  // not allowed in dfuDNLOAD-SYNC
  device.Unplug();
  ASSERT_EQ(h.Status().outcome, Outcome::kGone);

  const std::vector<LoggedRequest> log = device.RequestLog();
  // Stalled and unanswered requests are logged too: DNLOAD, two GETSTATUS, DNLOAD, the refused
  // ABORT, and the GETSTATUS sent after the unplugging.
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].setup.bRequest, kDnload);
  EXPECT_EQ(log[0].setup.wLength, 5);
  EXPECT_EQ(log[0].head, Le32(kSetAddressPointer, 0x00402000));
  EXPECT_EQ(log[0].stateAfter, kDnloadSync);
  EXPECT_EQ(log[1].stateAfter, kDnBusy);
  EXPECT_EQ(log[2].stateAfter, kDnloadIdle);
  EXPECT_EQ(log[3].setup.wValue, 2);
  // The log keeps only the first 16 of the 40 bytes, while a shorter payload such as the five-byte
  // command is kept whole.
  EXPECT_EQ(log[3].head, Bytes(block.begin(), block.begin() + 16));
  EXPECT_EQ(log[4].outcome, Outcome::kStall);
  EXPECT_EQ(log[4].stateAfter, kDfuError);
  EXPECT_EQ(log[4].statusAfter, kErrStalledPkt);
  EXPECT_EQ(log[5].outcome, Outcome::kGone);
}

// ---------------------------------------------------------------------------------------
// A worker drives the device while the test thread inspects it (run under ThreadSanitizer
// in the host-tsan preset).

TEST(BootLoaderThreads, InspectionWhileAWorkerWrites) {
  BootLoader device;
  // Holds the worker back until the test thread has inspected once, so that the two really overlap
  // and the device is not written before anyone looks.
  std::atomic<bool> inspecting{false};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    while (!inspecting) std::this_thread::yield();
    Host h(device);
    h.Download({kErase}, 0);
    h.Download(Le32(kSetAddressPointer, 0x00400000), 0);
    // Blocks 2 to 65 fill 64 * 2048 bytes, from 0x00400000 up to 0x00420000. Each block number is
    // its own seed, so a block in the wrong place fails the comparison at the end.
    for (std::uint16_t block = 2; block < 66; ++block) h.Download(Pattern(2048, static_cast<std::uint8_t>(block)), block);
    done = true;
  });
  // The results are thrown away: the calls are there to touch the shared state during the writes.
  // Running the body before the test is what sets `inspecting`; a loop that tested `done` first
  // would work as well, but this one always inspects once.
  do {
    device.RequestLog();
    device.Read(0x00400000, 4096);
    device.CurrentState();
    inspecting = true;
  } while (!done);
  // The contents are compared only after the join, when no write can still be under way.
  worker.join();
  for (std::uint16_t block = 2; block < 66; ++block)
    ASSERT_EQ(device.Read(0x00400000 + (block - 2u) * 2048u, 2048), Pattern(2048, static_cast<std::uint8_t>(block)));
}

}  // namespace
