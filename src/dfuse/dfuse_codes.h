#pragma once
// Result codes of the DfuSe kit. Every kit entry point returns one of them; 0x12340000 is
// success. A running operation reports its failure in its record's error code.
//
// Operation codes (DfuOperation_* results and a record's error code):
//   0x12345001  the worker thread could not be started
//   0x12345007  another operation of the kit is already at work on the same device
//   0x12345008  bad parameter: operation code outside 0 to 4, a null pointer or dead handle;
//               in a record: the operation was launched without an image
//   0x12345009  the device answered with a DFU state that the step cannot go on from, or
//               could not be brought back to dfuIDLE
//   0x1234500A  a request to the device failed (device gone, transfer error, unusable
//               DFU functional descriptor)
//   0x1234500B  the device reported dfuERROR; the record's DFU status holds its bState
//               and bStatus
//   0x1234500C  the device stayed busy longer than the kit waits for one request, or did
//               not leave the bus after being told to leave DFU mode
//   0x1234500D  not supported: the device's DFU attributes allow neither "will detach" nor
//               "manifestation tolerant" and so do not let it leave DFU mode, or the
//               operation was UPLOAD, which this kit does not carry out
//   0x1234500E  the data read back after a write differs from the image (or came back
//               short); the record's current address holds the first differing address
//
// File, image and mapping codes (DfuFile_*, DfuImage_*, DeviceMapping_*); a failed image
// preparation is also reported by the operation launched with that image:
//   0x12346001  the file cannot be opened
//   0x12346002  the file could not be read to its end
//   0x12346003  out of memory
//   0x12346004  bad parameter: a null pointer, no handle, an index past the end, an
//               operation code outside 0 to 4
//   0x12346005  the file is not a valid DfuSe file (prefix, target prefix, element sizes,
//               suffix, DFU version or CRC)
//   0x12346006  the device's memory map cannot be built: no alternate setting, an
//               interface descriptor that does not fit, or a memory-layout string that
//               does not parse
//   0x12346007  image data lies outside the target's writable sectors, or elements overlap
//   0x12346008  the image belongs to another alternate setting than the map entry
//   0x12346009  the image was not prepared for the operation it was launched with
//   0x1234600A  the file is larger than DFUSE_LARGEST_FILE (dfuse/dfuse_kit.h): more than
//               any instrument's flash holds; refused before it is read
// DeviceMapping_Create hands on the code of a failed STDFU call (0x123400xx) as it is.
#include <cstdint>

constexpr std::uint32_t DFUSE_NOERROR = 0x12340000u;

constexpr std::uint32_t DFUSE_OP_THREAD = 0x12345001u;
constexpr std::uint32_t DFUSE_OP_ALREADY_RUNNING = 0x12345007u;
constexpr std::uint32_t DFUSE_OP_BAD_PARAMETER = 0x12345008u;
constexpr std::uint32_t DFUSE_OP_BAD_STATE = 0x12345009u;
constexpr std::uint32_t DFUSE_OP_UNEXPECTED = 0x1234500Au;
constexpr std::uint32_t DFUSE_OP_DFU_ERROR = 0x1234500Bu;
constexpr std::uint32_t DFUSE_OP_RETRY = 0x1234500Cu;
constexpr std::uint32_t DFUSE_OP_UNSUPPORTED = 0x1234500Du;
constexpr std::uint32_t DFUSE_OP_VERIFY = 0x1234500Eu;

constexpr std::uint32_t DFUSE_FILE_OPEN = 0x12346001u;
constexpr std::uint32_t DFUSE_FILE_READ = 0x12346002u;
constexpr std::uint32_t DFUSE_MEMORY = 0x12346003u;
constexpr std::uint32_t DFUSE_BAD_PARAMETER = 0x12346004u;
constexpr std::uint32_t DFUSE_FILE_INVALID = 0x12346005u;
constexpr std::uint32_t DFUSE_LAYOUT_INVALID = 0x12346006u;
constexpr std::uint32_t DFUSE_IMAGE_NOT_PLACEABLE = 0x12346007u;
constexpr std::uint32_t DFUSE_TARGET_MISMATCH = 0x12346008u;
constexpr std::uint32_t DFUSE_IMAGE_NOT_PREPARED = 0x12346009u;
constexpr std::uint32_t DFUSE_FILE_TOO_LARGE = 0x1234600Au;
