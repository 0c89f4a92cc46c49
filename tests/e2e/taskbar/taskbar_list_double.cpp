// The test setup's taskbar list: an in-process COM server registered in a test prefix for the
// shell's taskbar list class (Wine's own shows nothing of what a program sets). It keeps each
// window's button as the shell would (a value given while the button shows no progress turns
// it normal), refuses what the shell refuses (taskbar_list_rules.h), and writes every call, what
// it did to the button and every refusal, one line each, to the file FWL_TASKBAR_LOG names (a
// Windows path; no log without it). Never shipped.
#include <shobjidl.h>

#include <cstdio>
#include <map>
#include <string>

#include "taskbar_list_rules.h"

namespace {

using taskbar_double::Call;
using taskbar_double::FirstBrokenRule;
using taskbar_double::Rule;

// Serves one COM class from a DLL: DllGetClassObject hands out the static g_factory, and its
// CreateInstance makes a TaskbarList that lives by its reference count. A progress call is first
// turned into plain facts by DescribeWindow and then judged by FirstBrokenRule; Refuse logs and
// returns the rule's result, while Took logs the button as the call left it. Buttons and the
// HrInit mark belong to each TaskbarList, so a new object starts with neither. The two counters
// here are shared by the whole library and decide whether it may be unloaded.
LONG g_objects = 0;
LONG g_locks = 0;

// Reads the variable and opens the file anew for each line, so a caller can switch logs between
// calls and a reader finds each finished line on disk. Failures are silent: a call's result does
// not depend on its log.
void Log(const std::string& line) {
  char path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableA("FWL_TASKBAR_LOG", path, sizeof path);
  // The call returns 0 when the variable is not set, and the size needed when the buffer is too
  // small. With 260 bytes, a path of 259 characters fits and one of 260 returns 261, so no log is
  // written.
  if (length == 0 || length >= sizeof path) return;
  // Append access without general write access puts each write at the end of the file, whatever
  // others have added. Sharing lets a test read, or another process write, at the same time.
  const HANDLE file = CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%llu ", static_cast<unsigned long long>(GetTickCount64()));
  // The line is put together first and written in one call, so that it stays in one piece. The
  // stamp is in milliseconds since Windows started.
  const std::string text = stamp + line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

std::string Hex(const void* value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(value)));
  return text;
}

// Compares the whole value and not single bits, so a combination such as TBPF_NORMAL | TBPF_PAUSED
// is logged as "unknown".
const char* StateName(std::uint32_t flags) {
  switch (flags) {
    case TBPF_NOPROGRESS: return "none";
    case TBPF_INDETERMINATE: return "indeterminate";
    case TBPF_NORMAL: return "normal";
    case TBPF_ERROR: return "error";
    case TBPF_PAUSED: return "paused";
    default: return "unknown";
  }
}

// Gathers what the rules need to know, so that they can judge a call without asking Windows
// themselves. The caller adds the arguments of its own method afterwards.
Call DescribeWindow(const char* method, bool initialised, HWND window) {
  Call call;
  call.method = method;
  call.initialised = initialised;
  call.isWindow = IsWindow(window) != FALSE;
  // A handle that names no window has no style or owner to ask for; the other facts keep their
  // defaults.
  if (!call.isWindow) return call;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  const LONG_PTR extended = GetWindowLongPtrW(window, GWL_EXSTYLE);
  call.visible = IsWindowVisible(window) != FALSE;
  // An owned window counts as top-level too; its owner is reported separately on the next line.
  call.topLevel = (style & WS_CHILD) == 0;
  call.owned = GetWindow(window, GW_OWNER) != nullptr;
  call.toolWindow = (extended & WS_EX_TOOLWINDOW) != 0;
  call.appWindow = (extended & WS_EX_APPWINDOW) != 0;
  return call;
}

// What one window's button shows.
struct Button {
  std::uint32_t state = TBPF_NOPROGRESS;
  std::uint64_t completed = 0, total = 0;
};

// Deletes itself when its last reference goes, so it must be made with new. Copying is ruled out
// because a copy would share neither the references nor the constructor's count in g_objects.
class TaskbarList final : public ITaskbarList3 {
 public:
  TaskbarList() { InterlockedIncrement(&g_objects); }
  ~TaskbarList() { InterlockedDecrement(&g_objects); }
  TaskbarList(const TaskbarList&) = delete;
  TaskbarList& operator=(const TaskbarList&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    // The interfaces form a single chain of inheritance, so one ITaskbarList3 pointer serves for
    // all four.
    if (iid == IID_IUnknown || iid == __uuidof(ITaskbarList) || iid == __uuidof(ITaskbarList2) ||
        iid == __uuidof(ITaskbarList3)) {
      *object = static_cast<ITaskbarList3*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is taken from the decrement's result into a local, because references_ may not be
    // read once the object is deleted.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) {
      Log("Release: the taskbar list is let go");
      delete this;
    }
    return static_cast<ULONG>(left);
  }

  // ITaskbarList
  HRESULT STDMETHODCALLTYPE HrInit() override {
    initialised_ = true;
    Log("HrInit");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE AddTab(HWND window) override { return Unused("AddTab", window); }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND window) override { return Unused("DeleteTab", window); }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND window) override { return Unused("ActivateTab", window); }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND window) override { return Unused("SetActiveAlt", window); }
  // ITaskbarList2
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND window, BOOL) override {
    return Unused("MarkFullscreenWindow", window);
  }

  // ITaskbarList3: the two the program uses.
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND window, ULONGLONG completed, ULONGLONG total) override {
    // The call is described even before HrInit; initialised_ goes along as one of the facts for
    // the rules to judge.
    Call call = DescribeWindow("SetProgressValue", initialised_, window);
    call.completed = completed;
    call.total = total;
    // Two 64-bit numbers take at most 20 digits each, so 43 bytes with the space, the slash and
    // the end mark.
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, " %llu/%llu", static_cast<unsigned long long>(completed),
                  static_cast<unsigned long long>(total));
    // The rules come before buttons_[window], which would create an entry: a refused call leaves
    // the map untouched.
    if (const Rule* rule = FirstBrokenRule(call)) return Refuse(call, window, arguments, *rule);
    Button& button = buttons_[window];
    // Only these two states give way to a value. A paused button at 40/100 that is given 45/100
    // becomes paused 45/100, and an error stays an error.
    if (button.state == TBPF_NOPROGRESS || button.state == TBPF_INDETERMINATE) button.state = TBPF_NORMAL;
    button.completed = completed;
    button.total = total;
    return Took(call, window, arguments, button);
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND window, TBPFLAG flags) override {
    Call call = DescribeWindow("SetProgressState", initialised_, window);
    call.flags = static_cast<std::uint32_t>(flags);
    const std::string arguments = std::string(" ") + StateName(call.flags);
    if (const Rule* rule = FirstBrokenRule(call)) return Refuse(call, window, arguments.c_str(), *rule);
    Button& button = buttons_[window];
    // The share is kept across a change of state: normal 40/100 set to paused shows paused 40/100.
    button.state = call.flags;
    // A button with no progress shows no share either: the next value starts it anew.
    if (button.state == TBPF_NOPROGRESS) button = Button{};
    return Took(call, window, arguments.c_str(), button);
  }

  // The rest of ITaskbarList3, which the program has no use for: logged, so that a call
  // nobody expects is seen.
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND tab, HWND) override { return Unused("RegisterTab", tab); }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND tab) override { return Unused("UnregisterTab", tab); }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND tab, HWND) override { return Unused("SetTabOrder", tab); }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND tab, HWND, DWORD) override { return Unused("SetTabActive", tab); }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND window, UINT, LPTHUMBBUTTON) override {
    return Unused("ThumbBarAddButtons", window);
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND window, UINT, LPTHUMBBUTTON) override {
    return Unused("ThumbBarUpdateButtons", window);
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND window, HIMAGELIST) override {
    return Unused("ThumbBarSetImageList", window);
  }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND window, HICON, LPCWSTR) override {
    return Unused("SetOverlayIcon", window);
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND window, LPCWSTR) override {
    return Unused("SetThumbnailTooltip", window);
  }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND window, RECT*) override { return Unused("SetThumbnailClip", window); }

 private:
  // Logs the result in eight hex digits, E_INVALIDARG as 80070057, and returns that same value to
  // the caller.
  HRESULT Refuse(const Call& call, HWND window, const char* arguments, const Rule& rule) {
    char result[16];
    std::snprintf(result, sizeof result, "%08lx", static_cast<unsigned long>(rule.result));
    Log(std::string("REFUSED ") + call.method + " " + Hex(window) + arguments + ": " + rule.refusal + " (" +
        rule.reason + "), result " + result);
    return rule.result;
  }
  // Tests search for the " -> button " marker and read the state and share after it, so its
  // wording must match theirs. Refuse never writes it.
  HRESULT Took(const Call& call, HWND window, const char* arguments, const Button& button) {
    char shown[64];
    std::snprintf(shown, sizeof shown, " -> button %s %llu/%llu", StateName(button.state),
                  static_cast<unsigned long long>(button.completed), static_cast<unsigned long long>(button.total));
    Log(std::string(call.method) + " " + Hex(window) + arguments + shown);
    return S_OK;
  }
  // Checks no rule and changes no button; E_NOTIMPL tells the caller that nothing was done.
  HRESULT Unused(const char* method, HWND window) {
    Log(std::string("UNEXPECTED ") + method + " " + Hex(window));
    return E_NOTIMPL;
  }

  // Starts at 1 for the creator, which has to release it; CreateInstance does so.
  LONG references_ = 1;
  bool initialised_ = false;
  std::map<HWND, Button> buttons_;
};

// The one factory is a static object that lives as long as the library is loaded. Its AddRef and
// Release therefore return fixed numbers, and QueryInterface has nothing to count.
class Factory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // Aggregation would need an inner IUnknown of its own, which TaskbarList does not have.
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    TaskbarList* list = new TaskbarList();
    const HRESULT result = list->QueryInterface(iid, object);
    // Drops the creator's reference. When the interface was found the count goes 1, 2, 1 and the
    // caller holds the last one; when it was not, it goes from 1 to 0 and the object deletes
    // itself, so its Release line comes before the refusal in the log.
    list->Release();
    Log(SUCCEEDED(result) ? "CreateInstance: a taskbar list is made" : "CreateInstance: refused, no such interface");
    return result;
  }
  // Keeps the library loaded while no list exists. Each lock needs its unlock, or DllCanUnloadNow
  // goes on answering S_FALSE.
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&g_locks);
    } else {
      InterlockedDecrement(&g_locks);
    }
    return S_OK;
  }
};

Factory g_factory;

// The shell's taskbar list object, which this library stands in for.
constexpr CLSID kTaskbarList = {0x56fdf344, 0xfd6d, 0x11d0, {0x95, 0x8a, 0x00, 0x60, 0x97, 0xc9, 0xa0, 0x90}};

}  // namespace

// C linkage keeps the name free of C++ mangling, so it can be looked up by name. The output is
// cleared before the class is checked, so a refused caller is left with null.
extern "C" __declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID classId, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (classId != kTaskbarList) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(iid, object);
}

extern "C" __declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() {
  // S_OK allows the unload. One list still held, or one lock not yet undone, is enough for
  // S_FALSE, because its code would vanish under the caller.
  return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}
