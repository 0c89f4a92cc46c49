/*
 * Judges a described taskbar call against a table of predicates. FirstBrokenRule walks the table
 * from the top and returns the first matching entry, so table order decides which result a call
 * with several faults gets.
 */
#include "taskbar_list_rules.h"

#include <cstring>
#include <iterator>

namespace taskbar_double {
namespace {

// appWindow lifts only the tool-window exclusion: an owned window fails even with it set.
bool HasButton(const Call& c) {
  return c.visible && c.topLevel && !c.owned && (!c.toolWindow || c.appWindow);
}

// Compares whole values, so a combination such as 0x3 (0x1 | 0x2) fails.
bool KnownState(std::uint32_t flags) {
  return flags == 0x0 || flags == 0x1 || flags == 0x2 || flags == 0x4 || flags == 0x8;
}

// Order matters: an uninitialised call with a bad handle reports the missing HrInit. Equal
// completed and total, including 0 of 0, pass.
const Rule kRules[] = {
    {kAnyWindowCall, "a call before HrInit", E_FAIL,
     "the taskbar list must be initialised by HrInit before any other of its methods",
     [](const Call& c) { return !c.initialised; }},
    {kAnyWindowCall, "a handle that names no window", E_INVALIDARG, "the shell keeps buttons for windows only",
     [](const Call& c) { return !c.isWindow; }},
    {kAnyWindowCall, "a window that has no taskbar button", E_FAIL,
     "progress is shown on the window's button: a hidden, owned or child window, or a tool window that does not "
     "ask for a button (WS_EX_APPWINDOW), has none",
     [](const Call& c) { return !HasButton(c); }},
    {"SetProgressValue", "a share above its total", E_INVALIDARG,
     "the completed part of an operation cannot exceed the whole of it",
     [](const Call& c) { return c.completed > c.total; }},
    {"SetProgressState", "a state that is none of TBPF_NOPROGRESS, _INDETERMINATE, _NORMAL, _ERROR, _PAUSED",
     E_INVALIDARG, "the button shows one state at a time; the flags are not combined",
     [](const Call& c) { return !KnownState(c.flags); }},
};

}  // namespace

const Rule* FirstBrokenRule(const Call& call) {
  for (const Rule& rule : kRules) {
    const bool guards = std::strcmp(rule.method, kAnyWindowCall) == 0 || std::strcmp(rule.method, call.method) == 0;
    // The pointer refers to the static table, so callers must not free it.
    if (guards && rule.breaks(call)) return &rule;
  }
  return nullptr;
}

}  // namespace taskbar_double
