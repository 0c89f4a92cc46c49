// The link threads against the simulated instrument on a pty, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/link_io.h"
#include "link/link_state.h"
#include "link_harness.h"
#include "panel/private_messages.h"
#include "panel/workflow_state.h"

namespace {

class LinkThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threadsBefore = RunningThreads();
    ClearRecorded();
    ClearTrace();
    OnReceived(nullptr);
    postWriteDelayMs = 0;
    g_shell.LinkTrace = 0;
  }
  void TearDown() override {
    ReleaseTrace();
    CloseLink();
    OnReceived(nullptr);
    postWriteDelayMs = 0;
    g_shell.LinkTrace = 0;
    PumpFor(50);  // let what the test left behind arrive here, not in the next test
  }

  int threadsBefore = 0;

  static const LinkMessage* First(UINT message) {
    for (const LinkMessage& m : Recorded())
      if (m.message == message) return &m;
    return nullptr;
  }

  static std::vector<UINT> Sequence() {
    std::vector<UINT> kinds;
    for (const LinkMessage& m : Recorded()) kinds.push_back(m.message);
    return kinds;
  }
};

TEST_F(LinkThreadsTest, SilentInstrumentTimesOutAfterTheWriteAndTheDelay) {
  ASSERT_TRUE(OpenLinkOn("silent", false));
  postWriteDelayMs = 400;
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_TIMEOUT) == 1; }, 8000));
  EXPECT_EQ(Sequence(), (std::vector<UINT>{WM_LINK_SENDING, WM_LINK_SENT, WM_LINK_TIMEOUT}));
  const LinkMessage* sending = First(WM_LINK_SENDING);
  EXPECT_EQ(sending->wParam, 6u);
  EXPECT_EQ(sending->lParam, reinterpret_cast<LPARAM>(g_linkBuffers.TransmitBuffer));
  const LinkMessage* sent = First(WM_LINK_SENT);
  EXPECT_EQ(sent->wParam, 6u);
  const LinkMessage* timeout = First(WM_LINK_TIMEOUT);
  EXPECT_EQ(timeout->wParam, 6u);
  EXPECT_EQ(timeout->lParam, reinterpret_cast<LPARAM>(g_linkBuffers.ReceiveBuffer));
  const ULONGLONG waited = timeout->tick - sent->tick;
  std::printf("timeout came %llu ms after the write (limit 5000 + delay 400)\n", waited);
  EXPECT_GE(waited, 5400u - 50u);
  EXPECT_LT(waited, 5400u + 1500u);
}

TEST_F(LinkThreadsTest, SilentInstrumentInDuplexModeGivesSentAndNothingMore) {
  ASSERT_TRUE(OpenLinkOn("silent", true));
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_SENT) == 1; }, 2000));
  PumpFor(1500);
  EXPECT_EQ(Sequence(), (std::vector<UINT>{WM_LINK_SENDING, WM_LINK_SENT}));
}

// A port whose device takes no data: the write ends at the port's write limit as a link error
// (the bytes' time at four times the line time, whole milliseconds, plus 500 ms), in either
// mode, and the exchange awaits no reply.
TEST_F(LinkThreadsTest, AWriteThatMakesNoProgressEndsAsALinkError) {
  struct Case {
    bool duplex;
    std::uint32_t count;
  };
  static unsigned char block[4096];
  for (const Case c : {Case{false, 4096}, Case{true, 4096}, Case{false, 6}}) {
    SCOPED_TRACE(c.duplex ? "duplex" : "exchange");
    SCOPED_TRACE(c.count);
    ClearRecorded();
    ASSERT_TRUE(OpenLinkOn("stalled", c.duplex));
    const ULONGLONG start = GetTickCount64();
    ASSERT_EQ(SendBlock(block, c.count), 0);
    ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_ERROR) == 1; }, 12000));
    const LinkMessage* error = First(WM_LINK_ERROR);
    const ULONGLONG took = error->tick - start;
    const ULONGLONG limit = 500 + c.count;  // one millisecond a byte
    std::printf("%s write of %u bytes to a port that takes none: link error %lu after %llu ms (limit %llu)\n",
                c.duplex ? "duplex" : "exchange", c.count, static_cast<unsigned long>(error->wParam), took, limit);
    // Windows completes a timed-out write with fewer bytes written (reported as
    // ERROR_COUNTER_TIMEOUT); Wine fails it with ERROR_TIMEOUT.
    EXPECT_TRUE(error->wParam == ERROR_COUNTER_TIMEOUT || error->wParam == ERROR_TIMEOUT) << error->wParam;
    EXPECT_GE(took + 20, limit);
    EXPECT_LT(took, limit + 1500);
    PumpFor(300);
    EXPECT_EQ(Sequence(), (std::vector<UINT>{WM_LINK_SENDING, WM_LINK_ERROR}));
    CloseLink();
  }
}

// Nothing is handed over while a write is under way, in either mode: the block being written
// is never changed or replaced under it, and the writing thread writes each hand-over once.
// Once that write has ended (here: as a link error), the next hand-over is taken.
TEST_F(LinkThreadsTest, NothingIsHandedOverWhileAWriteIsUnderWay) {
  static unsigned char block[64];
  for (const bool duplex : {false, true}) {
    SCOPED_TRACE(duplex ? "duplex" : "exchange");
    ClearRecorded();
    ASSERT_TRUE(OpenLinkOn("stalled", duplex));
    ASSERT_EQ(SendBlock(block, sizeof block), 0);
    ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_SENDING) == 1; }, 2000));
    EXPECT_FALSE(LinkWriteEnded(0));
    EXPECT_EQ(SendBlock(block, 8), ERR_LINK_BUSY);
    EXPECT_EQ(SendText("*IDN?\r"), ERR_LINK_BUSY);
    ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_ERROR) == 1; }, 5000));
    EXPECT_TRUE(LinkWriteEnded(0));
    EXPECT_EQ(SendText("*IDN?\r"), 0);
    ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_SENDING) == 2; }, 2000));
    const LinkMessage* first = First(WM_LINK_SENDING);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->wParam, sizeof block);  // the refused hand-overs left it alone
    CloseLink();
  }
}

TEST_F(LinkThreadsTest, ExchangeDeliversTheReplyInReceiveBuffer) {
  const std::size_t before = ReceivedBy("lat5").size();
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  ASSERT_EQ(SendText("*IDLCD\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  const LinkMessage* received = First(WM_LINK_RECEIVED);
  EXPECT_EQ(received->bytes, "ordsp43a_R5M_lcd(V1.2A)\r");
  EXPECT_EQ(received->lParam, reinterpret_cast<LPARAM>(g_linkBuffers.ReceiveBuffer));
  EXPECT_EQ(g_linkBuffers.ReceiveBuffer[received->wParam], '\0');
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDLCD\r");
}

// A reply that comes after the time-out completes the wait that was left pending; the next
// exchange finds the event with its bytes already dropped.
TEST_F(LinkThreadsTest, CommEventWithoutBytesGivesAnEmptyReply) {
  ASSERT_TRUE(OpenLinkOn("late", false));
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_TIMEOUT) == 1; }, 8000));
  PumpFor(1800);  // the late reply arrives about 6 s after the command
  ClearRecorded();
  std::memset(g_linkBuffers.ReceiveBuffer, 'x', 16);
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) + CountOf(WM_LINK_TIMEOUT) == 1; }, 8000));
  const LinkMessage* received = First(WM_LINK_RECEIVED);
  ASSERT_NE(received, nullptr);
  EXPECT_EQ(received->wParam, 0u);
  EXPECT_EQ(g_linkBuffers.ReceiveBuffer[0], '\0');
}

TEST_F(LinkThreadsTest, SplitReplyGivesTwoMessagesInDuplexMode) {
  ASSERT_TRUE(OpenLinkOn("split", true));
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 2; }, 3000));
  std::string pieces[2];
  int n = 0;
  for (const LinkMessage& m : Recorded())
    if (m.message == WM_LINK_RECEIVED) pieces[n++] = m.bytes;
  EXPECT_EQ(pieces[0] + pieces[1], "ORSEL-5310,V2.05,SN051234\r");
  EXPECT_FALSE(pieces[0].empty());
  EXPECT_FALSE(pieces[1].empty());
}

TEST_F(LinkThreadsTest, SplitReplyGivesOnlyItsFirstPieceInExchangeMode) {
  ASSERT_TRUE(OpenLinkOn("split", false));
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  PumpFor(1000);
  EXPECT_EQ(CountOf(WM_LINK_RECEIVED), 1u);
  EXPECT_EQ(First(WM_LINK_RECEIVED)->bytes, "ORSEL-5310,V2");
}

// Two starts in quick succession (the second as soon as the first one's write has ended, long
// before its reply) give two whole exchanges, one after the other. In exchange mode
// WM_LINK_SENDING is sent while WM_LINK_SENT and WM_LINK_RECEIVED are posted, and a thread
// that pumps messages handles a sent message before those still posted: a main thread slow
// to pump may therefore see the second exchange's WM_LINK_SENDING before the first one's
// WM_LINK_RECEIVED. That order is not the link's to give (the program never hands over a
// command before the reply of the last one); the posted outcomes keep their order.
TEST_F(LinkThreadsTest, TwoQuickStartsGiveTwoExchangesInOrder) {
  const std::size_t before = ReceivedBy("lat5").size();
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  // The write is under way once its WM_LINK_SENDING has been answered, which needs the pump.
  ASSERT_TRUE(PumpUntil([] { return LinkWriteEnded(0); }, 2000));
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 2; }, 4000));
  PumpFor(300);
  const std::vector<UINT> handled = Sequence();
  std::vector<UINT> posted;
  for (UINT message : handled) {
    if (message != WM_LINK_SENDING) posted.push_back(message);
  }
  ASSERT_FALSE(handled.empty());
  EXPECT_EQ(handled.front(), WM_LINK_SENDING);
  EXPECT_EQ(CountOf(WM_LINK_SENDING), 2u);
  EXPECT_EQ(posted, (std::vector<UINT>{WM_LINK_SENT, WM_LINK_RECEIVED, WM_LINK_SENT, WM_LINK_RECEIVED}));
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDHW\r*IDHW\r");
}

// The next command handed over while the exchange thread is still finishing the previous one
// (here: answered from the handler of the posted reply) is written once, after it.
TEST_F(LinkThreadsTest, StartGivenFromTheReplyHandlerIsKept) {
  const std::size_t before = ReceivedBy("lat5").size();
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  g_shell.LinkTrace = 1;  // the thread is busy tracing after it posted the reply
  int answered = 0;
  OnReceived([&answered](const LinkMessage&) {
    if (++answered < 3) SendText("*IDHW\r");
  });
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 3; }, 5000));
  PumpFor(300);
  EXPECT_EQ(CountOf(WM_LINK_SENDING), 3u);
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDHW\r*IDHW\r*IDHW\r");
}

// A start given while the thread is held after delivering a reply (a paused trace window)
// is kept and yields exactly one more exchange once the thread goes on.
TEST_F(LinkThreadsTest, StartGivenWhileTheThreadIsHeldRunsOnceAfterwards) {
  const std::size_t before = ReceivedBy("lat5").size();
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  g_shell.LinkTrace = 1;
  HoldTraceAt("Read   ");
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1 && TraceIsHeld(); }, 3000));
  ASSERT_EQ(SendText("*IDLCD\r"), 0);
  PumpFor(500);
  EXPECT_EQ(CountOf(WM_LINK_SENDING), 1u);  // nothing written while the thread is held
  ReleaseTrace();
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 2; }, 3000));
  PumpFor(500);
  EXPECT_EQ(CountOf(WM_LINK_SENDING), 2u);
  EXPECT_EQ(LastReceivedBytes(), "ordsp43a_R5M_lcd(V1.2A)\r");
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDHW\r*IDLCD\r");
}

// A thread held by the trace (a paused trace window) cannot end at once: CloseLink gives up
// after its bound and leaves it behind. Once released, it ends without a message and without
// touching the port it ran on: that handle is closed, and its value may by then be the next
// link's port, which receives only what the new link writes. In either mode, held before its
// write or after its read.
TEST_F(LinkThreadsTest, CloseLinkLeavesAHeldThreadBehindAndItEndsSilently) {
  struct Case {
    bool duplex;
    const char* heldAt;
  };
  const Case cases[] = {{false, "Write  "}, {false, "Read   "}, {true, "Write  "}, {true, "Read   "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.duplex ? "duplex" : "exchange") + ", held at \"" + c.heldAt + "\"");
    // Counted here: the first trace scope starts a thread of the test framework's own.
    const int idle = RunningThreads();
    ClearRecorded();
    ASSERT_TRUE(OpenLinkOn("lat5", c.duplex));
    const HANDLE oldPort = g_link.port;
    g_shell.LinkTrace = 1;
    HoldTraceAt(c.heldAt);
    ASSERT_EQ(SendText("*IDHW\r"), 0);
    ASSERT_TRUE(PumpUntil([] { return TraceIsHeld(); }, 3000));
    const ULONGLONG start = GetTickCount64();
    CloseLink();
    const ULONGLONG took = GetTickCount64() - start;
    std::printf("CloseLink with the thread held at \"%s\" took %llu ms\n", c.heldAt, took);
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 3000u);
    EXPECT_FALSE(LinkIsOpen());
    g_shell.LinkTrace = 0;
    PumpFor(300);  // what the old link wrote before it was closed has arrived

    const std::size_t before = ReceivedBy("lat5").size();
    ClearRecorded();
    ASSERT_TRUE(OpenLinkOn("lat5", c.duplex));
    std::printf("the new link's port handle %s the old one\n", g_link.port == oldPort ? "is" : "is not");
    ASSERT_EQ(SendText("*IDLCD\r"), 0);
    ASSERT_TRUE(PumpUntil([] { return LastReceivedBytes() == "ordsp43a_R5M_lcd(V1.2A)\r"; }, 3000));
    ReleaseTrace();
    PumpFor(500);
    EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDLCD\r");
    EXPECT_EQ(CountOf(WM_LINK_SENDING), 1u);
    EXPECT_EQ(CountOf(WM_LINK_SENT), 1u);
    EXPECT_EQ(CountOf(WM_LINK_ERROR), 0u);
    CloseLink();  // the old thread has ended too: nothing runs beyond what ran before
    EXPECT_TRUE(ThreadsSettleAt(idle)) << RunningThreads() << " running, " << idle << " idle";
  }
}

// The failwait port's failed modem-status requests as the pty shim tells them: when, and
// which thread asked.
struct Refusal {
  long long us;
  long thread;
};

std::vector<Refusal> FailwaitRefusals() {
  char path[1024] = {};
  GetEnvironmentVariableA("LINK_E2E_REFUSALS", path, sizeof path);
  std::vector<Refusal> refusals;
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return refusals;
  Refusal refusal{};
  while (std::fscanf(file, "%lld %ld", &refusal.us, &refusal.thread) == 2) refusals.push_back(refusal);
  std::fclose(file);
  return refusals;
}

// A port on which every comm wait fails (its device gone, its driver failing) costs the
// reader a pause after each failed wait, not a core; what arrives is still delivered.
// Wine asks the port for its modem lines as a wait begins, on the thread that waits, and
// again on a thread of its own, whose failing request ends the wait: the time from that
// failure to the reader's next request is the reader's pause. (Wine's thread takes some
// 10 ms to start, which slows even a reader that goes round at once to half a core or so
// here; a Windows port that fails its waits at once would take a whole one.)
TEST_F(LinkThreadsTest, AReaderWhoseWaitsFailPausesBetweenThem) {
  // The port's fault: a wait for characters on it ends with an error.
  const HANDLE port = OpenPort("failwait");
  ASSERT_NE(port, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(SetCommMask(port, EV_RXCHAR));
  OVERLAPPED wait{};
  wait.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD events = 0;
  DWORD unused = 0;
  const BOOL waited = WaitCommEvent(port, &events, &wait) ||
                      (GetLastError() == ERROR_IO_PENDING && WaitForSingleObject(wait.hEvent, 1000) == WAIT_OBJECT_0 &&
                       GetOverlappedResult(port, &wait, &unused, FALSE));
  EXPECT_FALSE(waited) << "events " << events;
  CloseHandle(port);
  CloseHandle(wait.hEvent);

  const std::size_t before = FailwaitRefusals().size();
  ASSERT_TRUE(OpenLinkOn("failwait", true));
  PumpFor(200);
  const auto cpuMs = [] {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    const auto ticks = [](const FILETIME& t) {
      return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return (ticks(kernel) + ticks(user)) / 10000;
  };
  const ULONGLONG cpuStart = cpuMs();
  const ULONGLONG start = GetTickCount64();
  PumpFor(1000);
  const ULONGLONG cpu = cpuMs() - cpuStart;
  const ULONGLONG wall = GetTickCount64() - start;
  std::vector<Refusal> refusals = FailwaitRefusals();
  ASSERT_GT(refusals.size(), before);
  refusals.erase(refusals.begin(), refusals.begin() + static_cast<std::ptrdiff_t>(before));

  // The reader is the thread that asked most; the others are Wine's, one for each wait.
  std::map<long, int> asked;
  for (const Refusal& r : refusals) ++asked[r.thread];
  long reader = 0;
  for (const auto& [thread, count] : asked) {
    if (count > asked[reader]) reader = thread;
  }
  std::vector<long long> pauses;
  long long failed = -1;
  for (const Refusal& r : refusals) {
    if (r.thread != reader) {
      failed = r.us;
    } else if (failed >= 0) {
      pauses.push_back(r.us - failed);
      failed = -1;
    }
  }
  ASSERT_GE(pauses.size(), 10u);
  std::sort(pauses.begin(), pauses.end());
  const long long median = pauses[pauses.size() / 2];
  std::printf("%zu failed waits; the reader asked again %lld us after one (median), the process used %llu ms of "
              "CPU in %llu ms\n",
              pauses.size(), median, cpu, wall);
  EXPECT_GE(median, 9000);        // the pause
  EXPECT_LT(cpu * 2, wall);       // under half a core

  ASSERT_EQ(SendText("*IDHW\r"), 0);
  EXPECT_TRUE(PumpUntil([] { return LastReceivedBytes() == "HW1.0\r"; }, 3000));
}

TEST_F(LinkThreadsTest, CloseLinkDuringTheReplyWaitReturnsPromptly) {
  ASSERT_TRUE(OpenLinkOn("silent", false));
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_SENT) == 1; }, 2000));
  const ULONGLONG start = GetTickCount64();
  CloseLink();
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("CloseLink during the reply wait took %llu ms\n", took);
  EXPECT_LT(took, 1000u);
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore));
  PumpFor(5500);  // the wait would have timed out by now
  EXPECT_EQ(CountOf(WM_LINK_TIMEOUT), 0u);
}

TEST_F(LinkThreadsTest, CloseLinkWhileTheReaderWaitsReturnsPromptly) {
  ASSERT_TRUE(OpenLinkOn("silent", true));
  PumpFor(200);
  const ULONGLONG start = GetTickCount64();
  CloseLink();
  const ULONGLONG took = GetTickCount64() - start;
  std::printf("CloseLink with a waiting reader took %llu ms\n", took);
  EXPECT_LT(took, 1000u);
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore));
}

// The reader sends its reply and waits until it is handled; the handler closes the link.
TEST_F(LinkThreadsTest, CloseLinkFromTheHandlerOfASentReplyDoesNotDeadlock) {
  ASSERT_TRUE(OpenLinkOn("lat5", true));
  ULONGLONG took = 0;
  OnReceived([&took](const LinkMessage&) {
    const ULONGLONG start = GetTickCount64();
    CloseLink();
    took = GetTickCount64() - start;
  });
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  std::printf("CloseLink from the reply handler took %llu ms\n", took);
  EXPECT_LT(took, 1000u);
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore));
}

// The reader has sent its reply while the main thread was busy; the close handles it while it
// waits, and the handler reconnects (as the display upload's retry does). The new link is the
// handler's: the close that was under way leaves it open and working.
TEST_F(LinkThreadsTest, ReconnectFromAHandlerThatRunsWhileCloseLinkWaits) {
  SetSerialPorts({Port("lat5").com});
  AnswerBoxesWith(IDYES);
  ASSERT_TRUE(OpenLinkOn("lat5", true));
  int reconnect = -99;
  bool openInside = false;
  OnReceived([&](const LinkMessage&) {
    if (reconnect != -99) return;  // only the first reply reconnects
    reconnect = AskReconnect(NotifyWindow(), false);
    openInside = LinkIsOpen();
  });
  ASSERT_EQ(SendText("*IDN?\r"), 0);
  // Pumped only until the writer's first message: a pump still running when the reply came
  // would handle it.
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_SENDING) == 1; }, 2000));
  // The reply arrives and the reader waits in its send; nothing is dispatched meanwhile. Not a
  // fixed sleep, which a reply on a loaded machine can outlast.
  ASSERT_TRUE(SentMessageWaits(5000));
  ASSERT_EQ(CountOf(WM_LINK_RECEIVED), 0u);
  const std::size_t before = ReceivedBy("lat5").size();
  CloseLink();
  EXPECT_EQ(CountOf(WM_LINK_RECEIVED), 1u);
  EXPECT_EQ(reconnect, RECONNECT_OK);
  EXPECT_TRUE(openInside);
  ASSERT_TRUE(LinkIsOpen());
  // The reconnect identified the instrument on the freed port; the new exchange thread works.
  ClearRecorded();
  ASSERT_EQ(SendText("*IDHW\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  EXPECT_EQ(LastReceivedBytes(), "HW1.0\r");
  EXPECT_EQ(ReceivedBy("lat5").substr(before), "*IDN?\r*IDLCD\r*IDHW\r");
  CloseLink();
  EXPECT_FALSE(LinkIsOpen());
  EXPECT_TRUE(ThreadsSettleAt(threadsBefore)) << RunningThreads() << " vs " << threadsBefore;
}

// A block's write that ends while its thread is held at its trace line (a paused trace window),
// answered while it is held: what waits when the thread goes on is the block's answer, however
// late the thread comes to it.
TEST_F(LinkThreadsTest, AnAnswerThatCameWhileTheTraceHeldTheBlockIsItsAnswer) {
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  g_shell.LinkTrace = 1;
  HoldTraceAt("Write  ");
  const char block[] = "*IDHW\r";
  ASSERT_EQ(SendBlock(block, sizeof block - 1), 0);
  ASSERT_TRUE(PumpUntil([] { return TraceIsHeld(); }, 3000));
  PumpFor(500);  // written and answered meanwhile
  ReleaseTrace();
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) + CountOf(WM_LINK_TIMEOUT) == 1; }, 8000));
  EXPECT_EQ(CountOf(WM_LINK_TIMEOUT), 0u);
  EXPECT_EQ(LastReceivedBytes(), "HW1.0\r");
}

TEST_F(LinkThreadsTest, ReopenAfterCloseWorks) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ClearRecorded();
    ASSERT_TRUE(OpenLinkOn("lat5", round % 2 == 1));
    ASSERT_EQ(SendText("*IDHW\r"), 0);
    ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) >= 1; }, 3000));
    EXPECT_EQ(LastReceivedBytes(), "HW1.0\r");
    CloseLink();
  }
}

TEST_F(LinkThreadsTest, SendWithThePortClosedGivesNoMessage) {
  ASSERT_FALSE(LinkIsOpen());
  EXPECT_EQ(SendText("*IDN?\r"), -51);
  const char block[] = {1, 2, 3};
  EXPECT_EQ(SendBlock(block, sizeof block), -51);
  PumpFor(300);
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(LinkThreadsTest, OversizedBlockIsRefused) {
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  static char block[4113];
  EXPECT_EQ(SendBlock(block, sizeof block), 4);
  PumpFor(300);
  EXPECT_TRUE(Recorded().empty());
}

TEST_F(LinkThreadsTest, TraceShowsTrafficUnchanged) {
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  g_shell.LinkTrace = 1;
  ASSERT_EQ(SendText("%s%n*IDLCD\r"), 0);  // the instrument answers "ERR\r"
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  PumpUntil([] { return TraceCalls().size() >= 2; }, 1000);
  EXPECT_EQ(TraceCalls(), (std::vector<std::string>{"Write  %s%n*IDLCD\r\n", "Read   ERR\r\n"}));

  ClearTrace();
  ClearRecorded();
  const char zeroFirst[] = {'\0', 'a', 'b', 'c', '\r'};
  ASSERT_EQ(SendBlock(zeroFirst, sizeof zeroFirst), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  PumpUntil([] { return TraceCalls().size() >= 2; }, 1000);
  const std::vector<std::string> calls = TraceCalls();
  ASSERT_GE(calls.size(), 1u);
  EXPECT_EQ(calls[0], "Write  \n");  // the block's first byte ends its excerpt
}

TEST_F(LinkThreadsTest, LongTraceIsCutToItsWidth) {
  ASSERT_TRUE(OpenLinkOn("lat5", false));
  g_shell.LinkTrace = 1;
  ASSERT_EQ(SendText("*IDLCD\r"), 0);
  ASSERT_TRUE(PumpUntil([] { return CountOf(WM_LINK_RECEIVED) == 1; }, 3000));
  PumpUntil([] { return TraceCalls().size() >= 2; }, 1000);
  const std::vector<std::string> calls = TraceCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], "Read   ordsp43\n");  // seven characters of the reply
}

}  // namespace
