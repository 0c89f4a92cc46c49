#pragma once
// The record of one kit operation: written by the caller to launch it, kept by the kit
// under its lock while the worker runs, and handed back as copies. The fields follow one
// another without gaps; the image handle is as wide as a pointer. The fields after the
// percent are not aligned: read them by value, never through a reference or pointer to the
// field. The image handle and the path are aligned and may be passed by address.
#include <cstddef>
#include <cstdint>

#include "stdfu/stdfu.h"

struct DfuImageObject;
using DfuImageHandle = DfuImageObject*;

// Operation codes.
constexpr std::int32_t DFU_OP_DETACH = 0;
constexpr std::int32_t DFU_OP_RETURN = 1;
constexpr std::int32_t DFU_OP_UPLOAD = 2;
constexpr std::int32_t DFU_OP_ERASE = 3;
constexpr std::int32_t DFU_OP_UPGRADE = 4;

// Current-request codes: the step the worker stands at, in the most significant byte.
constexpr std::uint32_t DFU_RQ_GET_DEVICE_DESCRIPTOR = 0x02000000u;
constexpr std::uint32_t DFU_RQ_GET_DFU_DESCRIPTOR = 0x03000000u;
constexpr std::uint32_t DFU_RQ_GET_STRING_DESCRIPTOR = 0x04000000u;
constexpr std::uint32_t DFU_RQ_GET_NB_CONFIGURATIONS = 0x05000000u;
constexpr std::uint32_t DFU_RQ_GET_CONFIGURATION_DESCRIPTOR = 0x06000000u;
constexpr std::uint32_t DFU_RQ_GET_NB_INTERFACES = 0x07000000u;
constexpr std::uint32_t DFU_RQ_GET_NB_ALTERNATES = 0x08000000u;
constexpr std::uint32_t DFU_RQ_GET_INTERFACE_DESCRIPTOR = 0x09000000u;
constexpr std::uint32_t DFU_RQ_OPEN = 0x0A000000u;
constexpr std::uint32_t DFU_RQ_CLOSE = 0x0B000000u;
constexpr std::uint32_t DFU_RQ_DETACH = 0x0C000000u;
constexpr std::uint32_t DFU_RQ_DNLOAD = 0x0D000000u;
constexpr std::uint32_t DFU_RQ_UPLOAD = 0x0E000000u;
constexpr std::uint32_t DFU_RQ_GETSTATUS = 0x0F000000u;
constexpr std::uint32_t DFU_RQ_CLRSTATUS = 0x10000000u;
constexpr std::uint32_t DFU_RQ_GETSTATE = 0x11000000u;
constexpr std::uint32_t DFU_RQ_ABORT = 0x12000000u;
constexpr std::uint32_t DFU_RQ_SELECT_TARGET = 0x13000000u;
constexpr std::uint32_t DFU_RQ_AWAIT_UNPLUG = 0x14000000u;
constexpr std::uint32_t DFU_RQ_AWAIT_PLUG = 0x15000000u;
constexpr std::uint32_t DFU_RQ_IDENTIFY = 0x16000000u;

// Same layout as the Windows GUID, so a GUID can be copied in with memcpy.
struct DfuGuid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};

// The fields up to the device path fall on their natural alignment; the ones after the
// 8-bit percent are packed so that no gap opens between them.
#define DFU_RECORD_PACKED __attribute__((packed))

struct DfuOperationRecord {
  DfuGuid interfaceClass;
  std::uint8_t kitBlock[16];
  std::int32_t operation;
  std::uint32_t optionWord;
  DfuImageHandle image;
  char devicePath[264];
  std::uint8_t percent;
  std::uint16_t transferSize DFU_RECORD_PACKED;
  DFUSTATUS dfuStatus;
  std::uint32_t currentRequest DFU_RECORD_PACKED;
  std::uint32_t currentBlock DFU_RECORD_PACKED;
  std::uint32_t currentLength DFU_RECORD_PACKED;
  std::uint32_t currentAddress DFU_RECORD_PACKED;
  std::uint32_t currentElement DFU_RECORD_PACKED;
  std::uint32_t errorCode DFU_RECORD_PACKED;
  std::uint32_t deviceHandle DFU_RECORD_PACKED;
};

static_assert(sizeof(DfuGuid) == 16, "GUID layout");
static_assert(sizeof(DFUSTATUS) == 6, "DFU status block layout");
static_assert(offsetof(DfuOperationRecord, kitBlock) == 16, "record layout");
static_assert(offsetof(DfuOperationRecord, operation) == 32, "record layout");
static_assert(offsetof(DfuOperationRecord, image) == 40, "record layout");
static_assert(offsetof(DfuOperationRecord, devicePath) == 40 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, percent) == 304 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, transferSize) == 305 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, dfuStatus) == 307 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, currentRequest) == 313 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, errorCode) == 333 + sizeof(void*), "record layout");
static_assert(offsetof(DfuOperationRecord, deviceHandle) + 4 == 341 + sizeof(void*), "record layout");
