// What the program asks of Windows to keep the PC awake during an update, through a double
// of Windows' power calls: Wine makes no power request and holds nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/keep_awake.h"

namespace {

// Windows' power requests, as far as the program can see them: each request's count of
// holds per type, and the thread's execution state. Every call is recorded.
struct PowerDouble {
  bool givesRequests = true;       // false: a Windows that gives none (as Wine)
  bool takesDisplayRequest = true;
  std::vector<std::string> calls;
  int open = 0;                    // requests made and not closed
  int system = 0, display = 0;     // holds outstanding, per type
  EXECUTION_STATE state = ES_CONTINUOUS;
};
PowerDouble g_power;
// The one request handle the double gives out.
const HANDLE kRequest = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x5150));

int& CountOf(POWER_REQUEST_TYPE type) {
  EXPECT_TRUE(type == PowerRequestSystemRequired || type == PowerRequestDisplayRequired) << type;
  return type == PowerRequestDisplayRequired ? g_power.display : g_power.system;
}

// What Windows refuses, each with its reason.
bool Refused(HANDLE request, const char* call) {
  if (request != kRequest || g_power.open == 0) {  // Windows: not an open power request
    g_power.calls.push_back(std::string(call) + " refused: not an open request");
    SetLastError(ERROR_INVALID_HANDLE);
    return true;
  }
  return false;
}

HANDLE WINAPI CreateRequest(PREASON_CONTEXT reason) {
  EXPECT_EQ(reason->Flags, static_cast<DWORD>(POWER_REQUEST_CONTEXT_SIMPLE_STRING));
  EXPECT_GT(std::wstring(reason->Reason.SimpleReasonString).size(), 10u) << "powercfg /requests shows the reason";
  g_power.calls.push_back("create");
  if (!g_power.givesRequests) return INVALID_HANDLE_VALUE;
  ++g_power.open;
  return kRequest;
}
BOOL WINAPI SetRequest(HANDLE request, POWER_REQUEST_TYPE type) {
  if (Refused(request, "set")) return FALSE;
  g_power.calls.push_back(type == PowerRequestDisplayRequired ? "set display" : "set system");
  if (type == PowerRequestDisplayRequired && !g_power.takesDisplayRequest) return FALSE;
  ++CountOf(type);
  return TRUE;
}
BOOL WINAPI ClearRequest(HANDLE request, POWER_REQUEST_TYPE type) {
  if (Refused(request, "clear")) return FALSE;
  g_power.calls.push_back(type == PowerRequestDisplayRequired ? "clear display" : "clear system");
  --CountOf(type);
  return TRUE;
}
BOOL WINAPI CloseRequest(HANDLE request) {
  if (Refused(request, "close")) return FALSE;
  g_power.calls.push_back("close");
  --g_power.open;
  return TRUE;
}
EXECUTION_STATE WINAPI SetExecutionState(EXECUTION_STATE state) {
  g_power.calls.push_back("execution state " + std::to_string(state & ~ES_CONTINUOUS) +
                          ((state & ES_CONTINUOUS) != 0 ? " continuous" : ""));
  const EXECUTION_STATE was = g_power.state;
  g_power.state = state;
  return was;
}

class KeepAwake : public testing::Test {
 protected:
  void SetUp() override {
    g_power = PowerDouble{};
    UsePowerCalls(PowerCalls{CreateRequest, SetRequest, ClearRequest, CloseRequest, SetExecutionState});
  }
  void TearDown() override {
    LookAtUpdateForSleep(false);
    UsePowerCalls(WindowsPowerCalls());
  }
};

// The system and the display are held from the update's start to its end, once however many
// looks see it under way, and every hold is let go at the end.
TEST_F(KeepAwake, TheSystemAndTheDisplayAreHeldThroughAnUpdate) {
  LookAtUpdateForSleep(true);
  LookAtUpdateForSleep(true);
  EXPECT_EQ(g_power.system, 1);
  EXPECT_EQ(g_power.display, 1);
  LookAtUpdateForSleep(false);
  LookAtUpdateForSleep(false);
  EXPECT_EQ(g_power.calls, (std::vector<std::string>{"create", "set system", "set display", "clear display",
                                                     "clear system", "close"}));
  EXPECT_EQ(g_power.system, 0);
  EXPECT_EQ(g_power.display, 0);
  EXPECT_EQ(g_power.open, 0);
  // The next update holds them again.
  LookAtUpdateForSleep(true);
  EXPECT_EQ(g_power.display, 1);
}

// Where Windows gives no power request, the thread's execution state holds both instead,
// and the end gives it back.
TEST_F(KeepAwake, WithoutAPowerRequestTheExecutionStateHoldsBoth) {
  g_power.givesRequests = false;
  LookAtUpdateForSleep(true);
  EXPECT_EQ(g_power.state, static_cast<EXECUTION_STATE>(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED));
  LookAtUpdateForSleep(false);
  EXPECT_EQ(g_power.state, static_cast<EXECUTION_STATE>(ES_CONTINUOUS));
  EXPECT_EQ(g_power.calls, (std::vector<std::string>{"create", "execution state 3 continuous",
                                                     "execution state 0 continuous"}));
}

// A request Windows takes for the system but not for the display still holds the system,
// and only what was taken is cleared.
TEST_F(KeepAwake, ADisplayRequestRefusedLeavesTheSystemHeld) {
  g_power.takesDisplayRequest = false;
  LookAtUpdateForSleep(true);
  EXPECT_EQ(g_power.system, 1);
  LookAtUpdateForSleep(false);
  EXPECT_EQ(g_power.calls, (std::vector<std::string>{"create", "set system", "set display", "clear system", "close"}));
  EXPECT_EQ(g_power.open, 0);
}

}  // namespace
