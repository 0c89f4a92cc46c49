#include "stdfu/dfu_session.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>

#include "stdfu/dfu_descriptors.h"

namespace stdfu {
namespace {

constexpr std::uint8_t kClassOut = 0x21;
constexpr std::uint8_t kClassIn = 0xA1;
constexpr std::uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4, kGetState = 5,
                       kAbort = 6;
constexpr std::uint16_t kEnglishUs = 0x0409;

// Paths name devices without regard to ASCII case, as Windows device paths do.
std::string KeyOf(const char* path) {
  std::string key = path;
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

}  // namespace

class SessionTable {
 public:
  static SessionTable& Instance() {
    static SessionTable table;
    return table;
  }

  STDFU_HANDLE Open(const char* devicePath, PipeOpener openPipe) {
    // One open or last close at a time: a path is never opened while its earlier pipe is
    // still being opened or closed.
    std::lock_guard<std::mutex> opening(openMutex_);
    const std::string key = KeyOf(devicePath);
    std::shared_ptr<DfuSession> session;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = byPath_.find(key);
      if (it != byPath_.end() && !it->second->pipe_->Gone()) session = it->second;
    }
    if (!session) {
      std::unique_ptr<UsbPipe> pipe = openPipe(devicePath);
      if (!pipe) return nullptr;
      session = std::make_shared<DfuSession>(std::move(pipe), key);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // A session whose device is gone stays with its own handles until they are closed.
    byPath_[key] = session;
    ++session->handles_;
    // Handles are tokens, never addresses: a stale or forged handle finds nothing.
    auto handle = reinterpret_cast<STDFU_HANDLE>(next_++);
    handles_.emplace(handle, std::move(session));
    return handle;
  }

  std::shared_ptr<DfuSession> Find(STDFU_HANDLE handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second;
  }

  bool Close(STDFU_HANDLE handle) {
    std::lock_guard<std::mutex> opening(openMutex_);
    std::shared_ptr<DfuSession> last;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = handles_.find(handle);
      if (it == handles_.end()) return false;
      std::shared_ptr<DfuSession> session = std::move(it->second);
      handles_.erase(it);
      if (--session->handles_ > 0) return true;
      auto shared = byPath_.find(session->key_);
      if (shared != byPath_.end() && shared->second == session) byPath_.erase(shared);
      last = std::move(session);
    }
    last->Shut();
    return true;
  }

 private:
  std::mutex openMutex_;
  std::mutex mutex_;  // the two tables
  std::map<STDFU_HANDLE, std::shared_ptr<DfuSession>> handles_;
  std::map<std::string, std::shared_ptr<DfuSession>> byPath_;
  std::uintptr_t next_ = 1;
};

STDFU_HANDLE OpenSession(const char* devicePath, PipeOpener openPipe) {
  return SessionTable::Instance().Open(devicePath, openPipe);
}

std::shared_ptr<DfuSession> FindSession(STDFU_HANDLE handle) { return SessionTable::Instance().Find(handle); }

bool CloseSession(STDFU_HANDLE handle) { return SessionTable::Instance().Close(handle); }

void DfuSession::Shut() {
  std::lock_guard<std::mutex> lock(mutex_);
  pipe_->Close();
}

std::uint32_t DfuSession::DeviceDescriptor(void* descriptor) {
  if (!descriptor) return STDFU_BADPARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> d;
  if (pipe_->GetDescriptor(kDescriptorDevice, 0, 0, 18, d) != PipeResult::kOk) return STDFU_ERRORWHILEREADING;
  if (d.size() != 18 || d[1] != kDescriptorDevice) return STDFU_ERRORDESCRIPTORBUILDING;
  std::memcpy(descriptor, d.data(), d.size());
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::DfuDescriptor(std::uint32_t* dfuInterface, std::uint32_t* alternates, void* descriptor) {
  if (!dfuInterface || !alternates || !descriptor) return STDFU_BADPARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> configuration;
  if (pipe_->ConfigurationDescriptor(configuration) != PipeResult::kOk) return STDFU_ERRORWHILEREADING;
  std::optional<DfuInterface> dfu = FindDfuInterface(configuration);
  if (!dfu) return STDFU_DESCRIPTORNOTFOUND;
  interfaceNumber_ = dfu->interfaceNumber;
  *dfuInterface = dfu->interfaceNumber;
  *alternates = dfu->alternates;
  std::memcpy(descriptor, dfu->functional.data(), dfu->functional.size());
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::InterfaceDescriptor(std::uint32_t interfaceNumber, std::uint32_t alternate,
                                              void* descriptor, std::uint32_t size) {
  if (!descriptor) return STDFU_BADPARAMETER;
  if (size < 9) return STDFU_INCORRECTBUFFERSIZE;
  if (interfaceNumber > 0xFF || alternate > 0xFF) return STDFU_ENUMFINISHED;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> d;
  PipeResult r = pipe_->InterfaceDescriptor(static_cast<std::uint8_t>(interfaceNumber),
                                            static_cast<std::uint8_t>(alternate), d);
  if (r == PipeResult::kStall) return STDFU_ENUMFINISHED;
  if (r != PipeResult::kOk || d.size() != 9) return STDFU_ERRORWHILEREADING;
  std::memcpy(descriptor, d.data(), d.size());
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::StringDescriptor(std::uint32_t index, char* text, std::uint32_t size) {
  if (!text || size == 0) return STDFU_BADPARAMETER;
  if (index > 0xFF) return STDFU_STRINGDESCRIPTORERROR;
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::uint8_t> d;
  const std::uint16_t language = index == 0 ? 0 : kEnglishUs;
  PipeResult r = pipe_->GetDescriptor(kDescriptorString, static_cast<std::uint8_t>(index), language, 255, d);
  if (r == PipeResult::kStall) return STDFU_STRINGDESCRIPTORERROR;
  if (r != PipeResult::kOk) return STDFU_ERRORWHILEREADING;
  std::optional<std::string> s = StringDescriptorText(d);
  if (!s) return STDFU_STRINGDESCRIPTORERROR;
  const std::size_t n = std::min<std::size_t>(s->size(), size - 1);
  std::memcpy(text, s->data(), n);
  text[n] = '\0';
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::SelectAlternate(std::uint32_t interfaceNumber, std::uint32_t alternate) {
  if (interfaceNumber > 0xFF || alternate > 0xFF) return STDFU_BADPARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  PipeResult r = pipe_->SelectAlternate(static_cast<std::uint8_t>(interfaceNumber), static_cast<std::uint8_t>(alternate));
  if (r != PipeResult::kOk) return STDFU_ERRORWHILEWRITING;
  interfaceNumber_ = static_cast<std::uint8_t>(interfaceNumber);
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::ClassOut(std::uint8_t request, std::uint16_t value, const std::uint8_t* data,
                                   std::uint32_t length) {
  if (length > STDFU_MAX_TRANSFER || (length > 0 && !data)) return STDFU_BADPARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  SetupPacket setup;
  setup.requestType = kClassOut;
  setup.request = request;
  setup.value = value;
  setup.index = interfaceNumber_;
  setup.length = static_cast<std::uint16_t>(length);
  std::vector<std::uint8_t> payload(data, data + length);
  return pipe_->Control(setup, payload) == PipeResult::kOk ? STDFU_NOERROR : STDFU_ERRORWHILEWRITING;
}

std::uint32_t DfuSession::ClassIn(std::uint8_t request, std::uint16_t value, std::uint32_t length,
                                  std::vector<std::uint8_t>& answer) {
  if (length > STDFU_MAX_TRANSFER) return STDFU_BADPARAMETER;
  std::lock_guard<std::mutex> lock(mutex_);
  SetupPacket setup;
  setup.requestType = kClassIn;
  setup.request = request;
  setup.value = value;
  setup.index = interfaceNumber_;
  setup.length = static_cast<std::uint16_t>(length);
  if (pipe_->Control(setup, answer) != PipeResult::kOk || answer.size() > length) return STDFU_ERRORWHILEREADING;
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::Detach(std::uint16_t timeoutMs) { return ClassOut(kDetach, timeoutMs, nullptr, 0); }

std::uint32_t DfuSession::Dnload(const std::uint8_t* data, std::uint32_t length, std::uint16_t block) {
  return ClassOut(kDnload, block, data, length);
}

std::uint32_t DfuSession::Upload(std::uint8_t* data, std::uint32_t length, std::uint16_t block) {
  if (!data || length == 0) return STDFU_BADPARAMETER;
  std::vector<std::uint8_t> answer;
  std::uint32_t r = ClassIn(kUpload, block, length, answer);
  if (r == STDFU_NOERROR) std::memcpy(data, answer.data(), answer.size());
  return r;
}

std::uint32_t DfuSession::GetStatus(DFUSTATUS* status) {
  if (!status) return STDFU_BADPARAMETER;
  std::vector<std::uint8_t> answer;
  std::uint32_t r = ClassIn(kGetStatus, 0, 6, answer);
  if (r != STDFU_NOERROR) return r;
  if (answer.size() != 6) return STDFU_ERRORWHILEREADING;
  status->bStatus = answer[0];
  std::memcpy(status->bwPollTimeout, &answer[1], 3);
  status->bState = answer[4];
  status->iString = answer[5];
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::ClrStatus() { return ClassOut(kClrStatus, 0, nullptr, 0); }

std::uint32_t DfuSession::GetState(std::uint8_t* state) {
  if (!state) return STDFU_BADPARAMETER;
  std::vector<std::uint8_t> answer;
  std::uint32_t r = ClassIn(kGetState, 0, 1, answer);
  if (r != STDFU_NOERROR) return r;
  if (answer.size() != 1) return STDFU_ERRORWHILEREADING;
  *state = answer[0];
  return STDFU_NOERROR;
}

std::uint32_t DfuSession::Abort() { return ClassOut(kAbort, 0, nullptr, 0); }

}  // namespace stdfu
