#pragma once
// The project's own STDFU interface: USB DFU 1.1 access to a device in DFU mode. The program
// calls the four discovery functions; the DfuSe kit makes the other calls. Every function
// returns STDFU_NOERROR on success and a code of the 0x123400xx family otherwise.
//
// Backends: STDFU.dll over WinUSB (real devices), STDFU.dll forwarding to the simulated
// boot loader over a loopback socket (test setup, FWL_DFU_SIM=127.0.0.1:PORT), and an
// in-process library over the simulator for host tests. All three implement exactly this
// header with the same code above the transport (src/stdfu/dfu_session.cpp).
//
// Handles: STDFU_Open gives a token, not an address; a closed, stale or made-up handle gives
// STDFU_DRIVERISCLOSED, never a crash. Handles may be used from any thread. A device is
// opened once per path (WinUSB lets one handle at a time hold it): handles that name the same
// path share that device, and all their transfers are serialized; the device is let go when
// the last of them is closed. A device that left the bus keeps its handles valid, but every
// transfer on them fails (STDFU_ERRORWHILEREADING for requests that read, ...WRITING for
// those that send) until they are closed; a fresh STDFU_Open reaches the device once it is
// back.
// A stalled request fails the same way; its DFU state then tells the rest (GETSTATUS).
#include <stdint.h>

#if defined(_WIN32)
#define STDFU_CALL __stdcall
#if defined(STDFU_BUILDING_DLL)
#define STDFU_API __declspec(dllexport)
#else
#define STDFU_API __declspec(dllimport)
#endif
#else
#define STDFU_CALL
#define STDFU_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef void* STDFU_HANDLE;

#define STDFU_NOERROR 0x12340000u
#define STDFU_MEMORY 0x12340001u          // out of memory
#define STDFU_BADPARAMETER 0x12340002u    // a null pointer, a size too small
#define STDFU_NOTIMPLEMENTED 0x12340003u
#define STDFU_ENUMFINISHED 0x12340004u    // no such descriptor or alternate setting
#define STDFU_OPENDRIVERERROR 0x12340005u // the device could not be opened
#define STDFU_ERRORDESCRIPTORBUILDING 0x12340006u
#define STDFU_PIPECREATIONERROR 0x12340007u
#define STDFU_PIPERESETERROR 0x12340008u
#define STDFU_PIPEABORTERROR 0x12340009u
#define STDFU_STRINGDESCRIPTORERROR 0x1234000Au
#define STDFU_DRIVERISCLOSED 0x1234000Bu  // the handle is not open
#define STDFU_VENDOR_RQ_PB 0x1234000Cu
#define STDFU_ERRORWHILEREADING 0x1234000Du  // an IN control transfer failed or stalled
#define STDFU_ERRORBEFOREREADING 0x1234000Eu
#define STDFU_ERRORWHILEWRITING 0x1234000Fu  // an OUT control transfer failed or stalled
#define STDFU_ERRORBEFOREWRITING 0x12340010u
#define STDFU_DEVICERESETERROR 0x12340011u
#define STDFU_CANTUSEUNPLUGEVENT 0x12340012u
#define STDFU_INCORRECTBUFFERSIZE 0x12340013u
#define STDFU_DESCRIPTORNOTFOUND 0x12340014u
#define STDFU_PIPESARECLOSED 0x12340015u
#define STDFU_PIPESAREOPEN 0x12340016u
#define STDFU_TIMEOUTWAITINGFORRESET 0x12340017u

// The most data one control transfer carries (WinUSB's limit, whatever wTransferSize the
// device advertises): STDFU_Dnload and STDFU_Upload refuse more with STDFU_BADPARAMETER.
#define STDFU_MAX_TRANSFER 4096u

// The 6-byte answer of DFU_GETSTATUS.
typedef struct {
  uint8_t bStatus;
  uint8_t bwPollTimeout[3];  // little-endian milliseconds
  uint8_t bState;
  uint8_t iString;
} DFUSTATUS;

// Opens the DFU interface at a device interface path; STDFU_OPENDRIVERERROR when it is not
// there. *handle is set to NULL on failure.
STDFU_API uint32_t STDFU_CALL STDFU_Open(const char* devicePath, STDFU_HANDLE* handle);
// Releases the handle and sets *handle to NULL.
STDFU_API uint32_t STDFU_CALL STDFU_Close(STDFU_HANDLE* handle);

// 18-byte USB device descriptor.
STDFU_API uint32_t STDFU_CALL STDFU_GetDeviceDescriptor(STDFU_HANDLE* handle, void* descriptor);
// The DFU interface number, its number of alternate settings and the 9-byte DFU functional
// descriptor.
STDFU_API uint32_t STDFU_CALL STDFU_GetDFUDescriptor(STDFU_HANDLE* handle, uint32_t* dfuInterface,
                                                     uint32_t* alternateCount, void* descriptor);
// 9-byte interface descriptor of one alternate setting of the DFU interface (configuration
// index 0); STDFU_ENUMFINISHED past the last alternate setting.
STDFU_API uint32_t STDFU_CALL STDFU_GetInterfaceDescriptor(STDFU_HANDLE* handle, uint32_t configuration,
                                                           uint32_t interfaceNumber, uint32_t alternate,
                                                           void* descriptor, uint32_t size);
// A string descriptor as a zero-terminated 8-bit text (UTF-16 code units above 0xFF become '?'),
// cut to size - 1 characters; STDFU_STRINGDESCRIPTORERROR when the device has no such string.
STDFU_API uint32_t STDFU_CALL STDFU_GetStringDescriptor(STDFU_HANDLE* handle, uint32_t index, char* text,
                                                        uint32_t size);
// Selects an alternate setting (SET_INTERFACE) of the DFU interface.
STDFU_API uint32_t STDFU_CALL STDFU_SelectCurrentConfiguration(STDFU_HANDLE* handle, uint32_t configuration,
                                                               uint32_t interfaceNumber, uint32_t alternate);

// The DFU class requests; wIndex is the DFU interface number (learnt by STDFU_GetDFUDescriptor
// or STDFU_SelectCurrentConfiguration, 0 before either).
// STDFU_Upload: an answer shorter than `length` (the end of the memory) fills only its bytes.
STDFU_API uint32_t STDFU_CALL STDFU_Detach(STDFU_HANDLE* handle, uint16_t timeoutMs);
STDFU_API uint32_t STDFU_CALL STDFU_Dnload(STDFU_HANDLE* handle, const uint8_t* data, uint32_t length,
                                           uint16_t block);
STDFU_API uint32_t STDFU_CALL STDFU_Upload(STDFU_HANDLE* handle, uint8_t* data, uint32_t length, uint16_t block);
STDFU_API uint32_t STDFU_CALL STDFU_Getstatus(STDFU_HANDLE* handle, DFUSTATUS* status);
STDFU_API uint32_t STDFU_CALL STDFU_Clrstatus(STDFU_HANDLE* handle);
STDFU_API uint32_t STDFU_CALL STDFU_Getstate(STDFU_HANDLE* handle, uint8_t* state);
STDFU_API uint32_t STDFU_CALL STDFU_Abort(STDFU_HANDLE* handle);

#ifdef __cplusplus
}
#endif
