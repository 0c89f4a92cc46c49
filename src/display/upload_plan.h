#pragma once
// The display upload's figures and its first step. Portable.
#include <cstdint>

#include "link/device_identity.h"
#include "link/link_command.h"

constexpr std::uint32_t TFT_BLOCK_SIZE = 4096;
constexpr std::int32_t HMI_UPLOAD_BAUD = 115200;
// The exchange thread's pause after each write while the handshake runs.
constexpr std::int32_t HANDSHAKE_WRITE_DELAY_MS = 500;

// The series the upload speaks to: the instrument's; in master mode, when the instrument's
// is not known, the one in the .tft file's name.
ModelCode UploadModelCode(ModelCode instrument, bool masterMode, ModelCode file);

// The first command for the series: the mode command for the 7xxx series, pass-through for
// the 5xxx and 8xxx; kind CMD_NONE for a model code outside 1..3.
LinkCommand FirstUploadCommand(ModelCode model);

// The command of the given kind as the reply rule submits it after a reply; the
// announcement carries the file's size and the display controller's rate.
LinkCommand FollowUpCommand(std::int32_t kind, std::uint32_t totalSize);

// Whether a file of this size can be announced (the size goes out as a signed 32-bit number).
bool UploadSizeFits(std::uint64_t size);

// The share of the file sent and acknowledged, in whole percent; 0 for an empty file.
int UploadProgress(std::uint32_t remaining, std::uint32_t totalSize);

// The size of the next block: the rest of the file, at most TFT_BLOCK_SIZE.
std::uint32_t NextBlockSize(std::uint32_t remaining);

// How long the upload waits for the reply to a command, in ms. The link's exchange thread
// gives up 5000 ms after the write and its pause; a duplex link has no limit of its own, so
// the upload keeps that one from the hand-over. On an exchange link the upload's watch runs
// from the end of the write, like the thread's own limit, and ends a little after it: it
// only catches an exchange that ended without any message.
std::uint32_t ReplyWatchLimitMs(bool duplexLink, std::int32_t postWriteDelayMs);
