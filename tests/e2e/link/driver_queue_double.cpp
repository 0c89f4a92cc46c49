#include "driver_queue_double.h"

#include <cstdio>
#include <map>

namespace {

using SetupCommCall = BOOL(WINAPI*)(HANDLE, DWORD, DWORD);
using SetCommStateCall = BOOL(WINAPI*)(HANDLE, LPDCB);

struct DriverState {
  DWORD defaultInputQueue = 0;
  std::map<HANDLE, DWORD> inputQueue;  // ports whose queue the program set
  SetupCommCall realSetupComm = nullptr;
  SetCommStateCall realSetCommState = nullptr;
};
DriverState g_driver;

DWORD QueueOf(HANDLE port) {
  const auto found = g_driver.inputQueue.find(port);
  return found == g_driver.inputQueue.end() ? g_driver.defaultInputQueue : found->second;
}

// What the driver refuses, each with its reason; a refusal fails the call with its error.
struct Rule {
  bool (*applies)(HANDLE port, const DCB& state);
  DWORD error;
  const char* reason;
};
// The comparison is strict: with a queue of 1024 a limit of 1024 passes and 1025 is refused.
const Rule kStateRules[] = {
    {[](HANDLE port, const DCB& state) { return state.XonLim > QueueOf(port) || state.XoffLim > QueueOf(port); },
     ERROR_INVALID_PARAMETER,
     "a serial driver checks the XON/XOFF limits against the input queue it holds when the state is set"},
};

BOOL WINAPI DoubleSetCommState(HANDLE port, LPDCB state) {
  for (const Rule& rule : kStateRules) {
    if (rule.applies(port, *state)) {
      std::fprintf(stderr, "driver queue double: SetCommState refused (%s)\n", rule.reason);
      // Set after the print, which could itself change the last error the caller reads.
      SetLastError(rule.error);
      return FALSE;
    }
  }
  return g_driver.realSetCommState(port, state);
}

// The driver takes the queue it is asked for; Wine is asked too.
BOOL WINAPI DoubleSetupComm(HANDLE port, DWORD inputQueue, DWORD outputQueue) {
  if (!g_driver.realSetupComm(port, inputQueue, outputQueue)) return FALSE;
  // Noted only once the real call has succeeded, so a failed request keeps the earlier size.
  g_driver.inputQueue[port] = inputQueue;
  return TRUE;
}

// Points every import entry of this program that holds `real` at `replacement`.
void Redirect(void* real, void* replacement) {
  // A null name gives the executable itself; the import tables of its DLLs stay untouched.
  auto* const base = reinterpret_cast<BYTE*>(GetModuleHandleW(nullptr));
  const auto* const dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
  const auto* const nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  for (auto* dll = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); dll->Name != 0; ++dll) {
    // FirstThunk holds the addresses the loader bound, so entries are matched by address and not
    // by name. That lets the same function undo a redirection with its arguments swapped.
    for (auto* entry = reinterpret_cast<IMAGE_THUNK_DATA*>(base + dll->FirstThunk); entry->u1.Function != 0; ++entry) {
      if (reinterpret_cast<void*>(entry->u1.Function) != real) continue;
      DWORD was = 0;
      // The table may be read-only once loaded, so its page is opened for the write and its
      // protection then restored.
      VirtualProtect(&entry->u1.Function, sizeof entry->u1.Function, PAGE_READWRITE, &was);
      entry->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&entry->u1.Function, sizeof entry->u1.Function, was, &was);
    }
  }
}

void* Exported(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name));
}

}  // namespace

DriverQueueDouble::DriverQueueDouble(DWORD defaultInputQueue) {
  g_driver.defaultInputQueue = defaultInputQueue;
  g_driver.inputQueue.clear();
  g_driver.realSetupComm = reinterpret_cast<SetupCommCall>(Exported("SetupComm"));
  g_driver.realSetCommState = reinterpret_cast<SetCommStateCall>(Exported("SetCommState"));
  Redirect(reinterpret_cast<void*>(g_driver.realSetupComm), reinterpret_cast<void*>(DoubleSetupComm));
  Redirect(reinterpret_cast<void*>(g_driver.realSetCommState), reinterpret_cast<void*>(DoubleSetCommState));
}

DriverQueueDouble::~DriverQueueDouble() {
  Redirect(reinterpret_cast<void*>(DoubleSetupComm), reinterpret_cast<void*>(g_driver.realSetupComm));
  Redirect(reinterpret_cast<void*>(DoubleSetCommState), reinterpret_cast<void*>(g_driver.realSetCommState));
}

DWORD DriverQueueDouble::InputQueueOf(HANDLE port) const { return QueueOf(port); }
