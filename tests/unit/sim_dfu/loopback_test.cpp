// STDFU forwarded over the loopback socket to simulated devices served in this process: the
// same backend the test build of STDFU.dll uses under Wine, here on the host.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot_loader.h"
#include "dfu_loopback/loopback_frames.h"
#include "loopback_server.h"
#include "socket_io.h"
#include "stdfu/stdfu.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// The two paths differ in the segment "one" or "two" alone, so a lookup has to compare the whole
// string to tell the devices apart.
const char* const kFirst = "\\\\?\\usb#vid_1d5a&pid_7c31#one#{3fe809ab-fb91-4cb5-a643-69670d52366e}";
const char* const kSecond = "\\\\?\\usb#vid_1d5a&pid_7c31#two#{3fe809ab-fb91-4cb5-a643-69670d52366e}";

// Runs a server with two simulated devices inside the test process and points the STDFU client at
// it through the environment. Tests can then act through STDFU handles, through raw frames, or on
// first_ directly, and compare what each way shows.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    dfu_sim::Config second;
    // The first device keeps the default 0x011A, so the DFU version in a reply tells which device
    // answered.
    second.bcdDFU = 0x0110;
    second_ = std::make_unique<dfu_sim::BootLoader>(second);
    server_.Add(kFirst, first_);
    server_.Add(kSecond, *second_);
    // Port 0 lets the system pick a free port. Port() is therefore read after Start, and the
    // variable is set last.
    ASSERT_TRUE(server_.Start(0));
    Point("127.0.0.1:" + std::to_string(server_.Port()));
  }
  void TearDown() override {
    // Handles are closed while the server still runs, so that the close can still reach it.
    // Handles a test never opened are null and are skipped.
    for (STDFU_HANDLE* h : {&a_, &b_})
      if (*h) STDFU_Close(h);
    server_.Stop();
  }
  // The last argument makes setenv replace an earlier value. Each SetUp needs that, since its
  // server may listen on another port than the one before.
  static void Point(const std::string& value) { setenv("FWL_DFU_SIM", value.c_str(), 1); }

  // A request on a connection of its own, as the inspection client makes it.
  Bytes Ask(const Bytes& request) {
    int fd = dfu_loopback::ConnectLoopback(server_.Port());
    EXPECT_GE(fd, 0);
    std::optional<Bytes> reply;
    if (dfu_loopback::SendFrame(fd, request)) reply = dfu_loopback::ReceiveFrame(fd);
    dfu_loopback::CloseSocket(fd);
    // A failed send or receive gives an empty vector, which differs from any reply that carries a
    // status byte.
    return reply.value_or(Bytes{});
  }

  DFUSTATUS Download(STDFU_HANDLE* h, const Bytes& data, std::uint16_t block) {
    DFUSTATUS s{};
    EXPECT_EQ(STDFU_Dnload(h, data.data(), static_cast<std::uint32_t>(data.size()), block), STDFU_NOERROR);
    // DNLOAD just hands the data over; GETSTATUS moves the device on. The loop goes on through
    // dfuDNLOAD-SYNC (3) and dfuDNBUSY (4) and returns the first status outside them, 5
    // (dfuDNLOAD-IDLE) on success.
    do EXPECT_EQ(STDFU_Getstatus(h, &s), STDFU_NOERROR);
    while (s.bState == 3 || s.bState == 4);
    return s;
  }

  // The server works on these very objects, not on copies: first_.Read sees what was written over
  // the socket. They are declared before server_, so they are destroyed after it.
  dfu_sim::BootLoader first_;
  std::unique_ptr<dfu_sim::BootLoader> second_;
  dfu_loopback::LoopbackServer server_;
  STDFU_HANDLE a_ = nullptr;
  STDFU_HANDLE b_ = nullptr;
};

TEST_F(Loopback, EachPathReachesItsOwnDevice) {
  ASSERT_EQ(STDFU_Open(kFirst, &a_), STDFU_NOERROR);
  // The same path as kSecond in upper case: paths are matched without regard to letter case.
  ASSERT_EQ(STDFU_Open("\\\\?\\USB#VID_1D5A&PID_7C31#TWO#{3FE809AB-FB91-4CB5-A643-69670D52366E}", &b_), STDFU_NOERROR);
  std::uint32_t iface = 0, alternates = 0;
  std::uint8_t fa[9] = {}, fb[9] = {};
  ASSERT_EQ(STDFU_GetDFUDescriptor(&a_, &iface, &alternates, fa), STDFU_NOERROR);
  ASSERT_EQ(STDFU_GetDFUDescriptor(&b_, &iface, &alternates, fb), STDFU_NOERROR);
  // bcdDFU is stored low byte first at offsets 7 and 8, so 0x1A, 0x01 reads as 0x011A. The shift
  // binds tighter than the OR.
  EXPECT_EQ(fa[7] | fa[8] << 8, 0x011A);
  EXPECT_EQ(fb[7] | fb[8] << 8, 0x0110);
  EXPECT_EQ(alternates, 2u);
  char text[128];
  std::uint8_t id[9];
  ASSERT_EQ(STDFU_GetInterfaceDescriptor(&a_, 0, 0, 0, id, sizeof id), STDFU_NOERROR);
  // Byte 8 of an interface descriptor is the index of its string, and that string is the memory
  // layout of the alternate.
  ASSERT_EQ(STDFU_GetStringDescriptor(&a_, id[8], text, sizeof text), STDFU_NOERROR);
  EXPECT_STREQ(text, "@Program Flash  /0x00400000/04*008Kg,03*032Kg,04*256Kg");
}

TEST_F(Loopback, EraseAndWriteLandInTheServedDevice) {
  ASSERT_EQ(STDFU_Open(kFirst, &a_), STDFU_NOERROR);
  // Block 0 carries commands: 0x41 erases the sector at the address that follows, low byte first,
  // so 00 00 42 00 is 0x00420000. The next line's 0x21 sets the address pointer to the same place.
  EXPECT_EQ(Download(&a_, {0x41, 0x00, 0x00, 0x42, 0x00}, 0).bState, 5);
  EXPECT_EQ(Download(&a_, {0x21, 0x00, 0x00, 0x42, 0x00}, 0).bState, 5);
  Bytes block(2048);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  // Data blocks count from 2: the address is pointer + (block - 2) * transfer size, so block 2
  // lands exactly on the pointer.
  EXPECT_EQ(Download(&a_, block, 2).bState, 5);
  EXPECT_EQ(first_.Read(0x00420000, 2048), block);
  ASSERT_EQ(first_.Erases().size(), 1u);
  EXPECT_EQ(first_.Erases()[0].sectorStart, 0x00420000u);

  // The inspection request sees the same bytes.
  Bytes reply = Ask(dfu_loopback::ReadRequest(0, 0x00420000, 2048, kFirst));
  // The reply is a status byte followed by the data. It must not be empty before reply[0] and
  // begin() + 1 are used.
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], dfu_loopback::kOk);
  EXPECT_EQ(Bytes(reply.begin() + 1, reply.end()), block);
  Bytes info = Ask(dfu_loopback::PathRequest(dfu_loopback::kInfo, kFirst));
  const std::string text(info.begin() + 1, info.end());
  // The newline is part of the searched text, so "state=5" cannot match a longer number that
  // begins with 5.
  EXPECT_NE(text.find("mode=dfu\n"), std::string::npos) << text;
  EXPECT_NE(text.find("state=5\n"), std::string::npos) << text;
  EXPECT_NE(text.find("erased=0:0x420000\n"), std::string::npos) << text;
}

TEST_F(Loopback, StallsAndUnplugsReachTheCaller) {
  ASSERT_EQ(STDFU_Open(kFirst, &a_), STDFU_NOERROR);
  EXPECT_EQ(STDFU_Clrstatus(&a_), STDFU_ERRORWHILEWRITING);  // not allowed in dfuIDLE: stalls
  DFUSTATUS s{};
  ASSERT_EQ(STDFU_Getstatus(&a_, &s), STDFU_NOERROR);
  // 10 is dfuERROR and status 15 is errSTALLEDPKT: the device records the refused request, and the
  // next GETSTATUS reports it.
  EXPECT_EQ(s.bState, 10);
  EXPECT_EQ(s.bStatus, 15);

  // The braces build a vector holding one byte, the status, so the comparison also checks that
  // nothing follows it.
  ASSERT_EQ(Ask(dfu_loopback::PathRequest(dfu_loopback::kUnplug, kFirst)), Bytes{dfu_loopback::kOk});
  EXPECT_EQ(STDFU_Getstatus(&a_, &s), STDFU_ERRORWHILEREADING);
  EXPECT_EQ(STDFU_Open(kFirst, &b_), STDFU_OPENDRIVERERROR);
  ASSERT_EQ(Ask(dfu_loopback::PathRequest(dfu_loopback::kPlug, kFirst)), Bytes{dfu_loopback::kOk});
  EXPECT_EQ(STDFU_Getstatus(&a_, &s), STDFU_ERRORWHILEREADING) << "an old handle stays dead";
  ASSERT_EQ(STDFU_Open(kFirst, &b_), STDFU_NOERROR);
  ASSERT_EQ(STDFU_Getstatus(&b_, &s), STDFU_NOERROR);
  // The device was in dfuERROR when it was unplugged. It comes back in dfuIDLE (2), so plugging in
  // acts as a fresh start.
  EXPECT_EQ(s.bState, 2);
}

// One connection at a time holds a device, from whichever process: another is refused
// until the holder closes or ends; a device back on the bus is free again.
TEST_F(Loopback, ADeviceIsHeldByOneConnectionAtATime) {
  // Keeps one socket open over several requests, which the fixture's Ask does not: holding a
  // device belongs to the connection, so the test needs connections that last. The destructor
  // closes the socket, so an object must not be copied.
  struct Connection {
    int fd;
    explicit Connection(std::uint16_t port) : fd(dfu_loopback::ConnectLoopback(port)) {}
    ~Connection() { dfu_loopback::CloseSocket(fd); }
    std::uint8_t Ask(const Bytes& request) const {
      if (!dfu_loopback::SendFrame(fd, request)) return 0xFF;
      std::optional<Bytes> reply = dfu_loopback::ReceiveFrame(fd);
      // 0xFF stands for no usable answer: a failed send, a failed receive or an empty reply.
      return reply && !reply->empty() ? (*reply)[0] : 0xFF;
    }
  };
  const Bytes open = dfu_loopback::PathRequest(dfu_loopback::kOpen, kFirst);
  Connection first(server_.Port()), second(server_.Port()), third(server_.Port());
  ASSERT_EQ(first.Ask(open), dfu_loopback::kOk);
  EXPECT_EQ(second.Ask(open), dfu_loopback::kBusy);
  EXPECT_EQ(second.Ask(dfu_loopback::PathRequest(dfu_loopback::kOpen, kSecond)), dfu_loopback::kOk)
      << "another device is free";
  EXPECT_EQ(first.Ask({dfu_loopback::kClose}), dfu_loopback::kOk);
  // This is GETSTATUS, a device-to-host class request (0xA1, 3) for six bytes.
  EXPECT_EQ(first.Ask(dfu_loopback::ControlRequest(0xA1, 3, 0, 0, 6, {})), dfu_loopback::kGone)
      << "a closed connection no longer reaches the device";
  EXPECT_EQ(third.Ask(open), dfu_loopback::kOk);
  EXPECT_EQ(first.Ask(open), dfu_loopback::kBusy);
  // Unplug and plug come from short connections of their own, so they work without holding the
  // device, even while third holds it.
  ASSERT_EQ(Ask(dfu_loopback::PathRequest(dfu_loopback::kUnplug, kFirst)), Bytes{dfu_loopback::kOk});
  ASSERT_EQ(Ask(dfu_loopback::PathRequest(dfu_loopback::kPlug, kFirst)), Bytes{dfu_loopback::kOk});
  EXPECT_EQ(first.Ask(open), dfu_loopback::kOk) << "the holder's session left the bus with the device";
  // The answer is kBadRequest although first now holds the device, so it is not the kBusy case:
  // third's earlier open still counts against it, even though its session ended with the unplug.
  // An explicit kClose, as first sent above, is what lets a connection open again.
  EXPECT_EQ(third.Ask(open), dfu_loopback::kBadRequest) << "one open per connection";
}

TEST_F(Loopback, OpenFailsWithoutAUsableSimulator) {
  // The word "server" is a marker for the address of the running server, whose port is known only
  // at run time. That row has a working server and fails on the path alone.
  const struct {
    const char* env;
    const char* path;
  } cases[] = {
      {nullptr, kFirst},                // not set
      {"", kFirst},                     // set but empty
      {"10.0.0.1:1", kFirst},           // only the loopback network is taken
      {"127.0.0.1:notaport", kFirst},
      {"127.0.0.1:0", kFirst},
      {"server", "\\\\?\\usb#vid_1d5a&pid_7c31#three#{3fe809ab-fb91-4cb5-a643-69670d52366e}"},  // unknown
  };
  for (const auto& c : cases) {
    // The null case must be taken first, because building a std::string from a null pointer is
    // undefined.
    if (!c.env) unsetenv("FWL_DFU_SIM");
    else Point(std::string(c.env) == "server" ? "127.0.0.1:" + std::to_string(server_.Port()) : c.env);
    STDFU_HANDLE h = nullptr;
    EXPECT_EQ(STDFU_Open(c.path, &h), STDFU_OPENDRIVERERROR) << (c.env ? c.env : "unset") << " " << c.path;
    // h starts as null and must stay so: a failed open hands out nothing that would need closing.
    EXPECT_EQ(h, nullptr);
  }
}

TEST_F(Loopback, MalformedRequestsAreRefusedAndOversizedFramesEndTheConnection) {
  const Bytes refused[] = {
      {},                                     // no operation
      {0x77},                                 // unknown operation
      {dfu_loopback::kControl, 0x21, 1},      // setup cut short
      dfu_loopback::ControlRequest(0x21, 1, 2, 0, 16, Bytes(4, 0)),  // OUT data shorter than wLength
  };
  // Each request travels on its own connection, so one refusal cannot influence the next. In the
  // last row the setup announces 16 bytes and 4 follow.
  for (const Bytes& r : refused) EXPECT_EQ(Ask(r), Bytes{dfu_loopback::kBadRequest});
  // The default layout of alternate 0 ends at 0x00520000, so this range lies outside its sectors.
  EXPECT_EQ(Ask(dfu_loopback::ReadRequest(0, 0x07FFFFFF, 2, kFirst)), Bytes{dfu_loopback::kBadRange});
  EXPECT_EQ(Ask(dfu_loopback::PathRequest(dfu_loopback::kInfo, "nothing")), Bytes{dfu_loopback::kNoDevice});

  int fd = dfu_loopback::ConnectLoopback(server_.Port());
  ASSERT_GE(fd, 0);
  // The header alone announces one byte more than the limit and no payload is sent, so the server
  // has to decide on the length by itself.
  Bytes huge = dfu_loopback::FrameHeader(dfu_loopback::kMaxPayload + 1);
  ASSERT_TRUE(dfu_loopback::SendFrame(fd, {}));  // a valid empty frame first
  // A frame without an operation is refused, but the connection survives it. That shows the later
  // end comes from the oversized length and not from the bad request.
  EXPECT_EQ(dfu_loopback::ReceiveFrame(fd), Bytes{dfu_loopback::kBadRequest});
  ASSERT_EQ(::send(fd, huge.data(), huge.size(), 0), 4);
  EXPECT_FALSE(dfu_loopback::ReceiveFrame(fd).has_value());
  dfu_loopback::CloseSocket(fd);
}

TEST_F(Loopback, ShutdownRequestIsSeenByTheServer) {
  // Without a request the wait runs out and returns false. The later 2000 ms is an upper limit,
  // there to give the server time to take note of the request.
  EXPECT_FALSE(server_.WaitForShutdown(std::chrono::milliseconds(1)));
  EXPECT_EQ(Ask({dfu_loopback::kShutdown}), Bytes{dfu_loopback::kOk});
  EXPECT_TRUE(server_.WaitForShutdown(std::chrono::milliseconds(2000)));
}

}  // namespace
