#pragma once
// How the display upload answers one reply of the instrument or its display controller.
// Portable: a decision over the kind of the command in flight, the reply's bytes, the retry
// count and the bytes of the file still to send; the Win32 side carries it out.
#include <cstdint>

enum class UploadStep {
  Ignore,     // no upload command in flight: the queue only advances
  Submit,     // submit the command of kind `next` (its pause first)
  SendBlock,  // compute the progress, read and submit the next block (its pause first)
  EndOfData,  // the last block was taken: close the file, stop the timer, reset the controller
  Complete,   // the controller was told to restart: the success box
  Fail,       // the failure path; the retry question follows
};

struct ReplyDecision {
  UploadStep step;
  int pauseMs;              // plain sleep of the main thread before the step
  std::int32_t next;        // Submit: the kind to submit; otherwise CMD_NONE
  int retryCount;           // the retry count after this reply
  bool handshakeOver;       // the announcement was answered: no more pause after each write
  bool startProgressTimer;  // the announcement goes out: the progress timer starts
};

// The retry limits: ";SET:FWLCDON\r" goes out at most 11 times, "connect" at most 16.
constexpr int PASSTHROUGH_RETRY_LIMIT = 10;
constexpr int CONNECT_RETRY_LIMIT = 15;

// reply: the received bytes up to their zero byte; nullptr counts as "err\r". Replies are
// compared by their first bytes only.
ReplyDecision DecideReply(std::int32_t inFlightKind, const char* reply, int retryCount, std::uint32_t remaining);

// A command of the upload (kinds 4 to 10): a failed write or a missing reply ends the upload
// while one of these is in flight.
bool IsUploadCommand(std::int32_t kind);
