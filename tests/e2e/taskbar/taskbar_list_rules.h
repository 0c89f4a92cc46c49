#pragma once
// What the test taskbar list refuses, in one table (taskbar_list_rules.cpp): each rule names
// the method it guards, what it refuses, the result the shell gives, and why. A call is
// described by a Call record that the method fills from its arguments and from the window it
// names; the first rule the call breaks refuses it. Every refusal is the caller's fault: the
// program must never make such a call, and a run that sees one fails.
#include <windows.h>

#include <cstdint>

namespace taskbar_double {

struct Call {
  const char* method = "";  // "SetProgressState", "SetProgressValue", ...
  bool initialised = false;  // HrInit came first, on this object
  // The window the call names, as the shell sees it: it keeps a button for a shown top-level
  // window that no other window owns, and for a tool window only when it asks for one.
  bool isWindow = true;
  bool visible = true, topLevel = true, owned = false, toolWindow = false, appWindow = false;
  std::uint32_t flags = 0;                 // SetProgressState
  std::uint64_t completed = 0, total = 0;  // SetProgressValue
};

struct Rule {
  const char* method;   // kAnyWindowCall: every call that names a window
  const char* refusal;  // what the call did, as the log line says it
  HRESULT result;       // what the method returns
  const char* reason;   // why the shell refuses it
  bool (*breaks)(const Call&);
};

constexpr const char* kAnyWindowCall = "*";

// The first rule the call breaks, or nullptr when the shell takes it.
const Rule* FirstBrokenRule(const Call& call);

}  // namespace taskbar_double
