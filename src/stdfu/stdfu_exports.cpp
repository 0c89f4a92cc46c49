// The exported STDFU functions. Compiled into each backend (the WinUSB DLL, the loopback DLL,
// the in-process host library), which supplies OpenUsbPipe.
#include "stdfu/stdfu.h"

#include <new>

#include "stdfu/dfu_session.h"

using stdfu::DfuSession;

namespace {

// Runs `call` on the session behind *handle, or reports a closed handle.
template <typename Call>
std::uint32_t WithSession(STDFU_HANDLE* handle, Call call) {
  if (!handle) return STDFU_BADPARAMETER;
  // No exception crosses the DLL's border: the caller gets a code.
  try {
    std::shared_ptr<DfuSession> session = stdfu::FindSession(*handle);
    if (!session) return STDFU_DRIVERISCLOSED;
    return call(*session);
  } catch (const std::bad_alloc&) {
    return STDFU_MEMORY;
  } catch (...) {
    return STDFU_ERRORWHILEREADING;
  }
}

}  // namespace

extern "C" {

STDFU_API uint32_t STDFU_CALL STDFU_Open(const char* devicePath, STDFU_HANDLE* handle) {
  if (!devicePath || !handle) return STDFU_BADPARAMETER;
  *handle = nullptr;
  try {
    *handle = stdfu::OpenSession(devicePath, stdfu::OpenUsbPipe);
    if (*handle == nullptr) return STDFU_OPENDRIVERERROR;
  } catch (const std::bad_alloc&) {
    return STDFU_MEMORY;
  } catch (...) {
    return STDFU_OPENDRIVERERROR;
  }
  return STDFU_NOERROR;
}

STDFU_API uint32_t STDFU_CALL STDFU_Close(STDFU_HANDLE* handle) {
  if (!handle) return STDFU_BADPARAMETER;
  try {
    if (!stdfu::CloseSession(*handle)) return STDFU_DRIVERISCLOSED;
  } catch (...) {
    return STDFU_DRIVERISCLOSED;
  }
  *handle = nullptr;
  return STDFU_NOERROR;
}

STDFU_API uint32_t STDFU_CALL STDFU_GetDeviceDescriptor(STDFU_HANDLE* handle, void* descriptor) {
  return WithSession(handle, [&](DfuSession& s) { return s.DeviceDescriptor(descriptor); });
}

STDFU_API uint32_t STDFU_CALL STDFU_GetDFUDescriptor(STDFU_HANDLE* handle, uint32_t* dfuInterface,
                                                     uint32_t* alternateCount, void* descriptor) {
  return WithSession(handle, [&](DfuSession& s) { return s.DfuDescriptor(dfuInterface, alternateCount, descriptor); });
}

STDFU_API uint32_t STDFU_CALL STDFU_GetInterfaceDescriptor(STDFU_HANDLE* handle, uint32_t configuration,
                                                           uint32_t interfaceNumber, uint32_t alternate,
                                                           void* descriptor, uint32_t size) {
  if (configuration != 0) return handle ? STDFU_ENUMFINISHED : STDFU_BADPARAMETER;
  return WithSession(handle,
                     [&](DfuSession& s) { return s.InterfaceDescriptor(interfaceNumber, alternate, descriptor, size); });
}

STDFU_API uint32_t STDFU_CALL STDFU_GetStringDescriptor(STDFU_HANDLE* handle, uint32_t index, char* text,
                                                        uint32_t size) {
  return WithSession(handle, [&](DfuSession& s) { return s.StringDescriptor(index, text, size); });
}

STDFU_API uint32_t STDFU_CALL STDFU_SelectCurrentConfiguration(STDFU_HANDLE* handle, uint32_t configuration,
                                                               uint32_t interfaceNumber, uint32_t alternate) {
  if (configuration != 0) return handle ? STDFU_ENUMFINISHED : STDFU_BADPARAMETER;
  return WithSession(handle, [&](DfuSession& s) { return s.SelectAlternate(interfaceNumber, alternate); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Detach(STDFU_HANDLE* handle, uint16_t timeoutMs) {
  return WithSession(handle, [&](DfuSession& s) { return s.Detach(timeoutMs); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Dnload(STDFU_HANDLE* handle, const uint8_t* data, uint32_t length,
                                           uint16_t block) {
  return WithSession(handle, [&](DfuSession& s) { return s.Dnload(data, length, block); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Upload(STDFU_HANDLE* handle, uint8_t* data, uint32_t length, uint16_t block) {
  return WithSession(handle, [&](DfuSession& s) { return s.Upload(data, length, block); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Getstatus(STDFU_HANDLE* handle, DFUSTATUS* status) {
  return WithSession(handle, [&](DfuSession& s) { return s.GetStatus(status); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Clrstatus(STDFU_HANDLE* handle) {
  return WithSession(handle, [&](DfuSession& s) { return s.ClrStatus(); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Getstate(STDFU_HANDLE* handle, uint8_t* state) {
  return WithSession(handle, [&](DfuSession& s) { return s.GetState(state); });
}

STDFU_API uint32_t STDFU_CALL STDFU_Abort(STDFU_HANDLE* handle) {
  return WithSession(handle, [&](DfuSession& s) { return s.Abort(); });
}

}  // extern "C"
