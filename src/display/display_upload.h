#pragma once
// The display firmware upload through the instrument's pass-through. Main thread only.

// Button 1026: opens the link and the .tft file at `path` (in the form CreateFileW takes: a
// path beyond MAX_PATH in its long form), prepares the panel and submits the first command;
// returns at once. The upload then runs on the link's replies. A file that cannot be opened
// is told in a box, and the link is closed again.
void StartDisplayUpload(const wchar_t* path);

// Judges one reply (the received bytes, zero-terminated, or nullptr) against the command in
// flight and submits the next command: 0 the upload goes on or ended well, -1 it failed and
// has been wound up (the caller asks whether to try again).
int HandleLinkReply(const char* reply);

// A write of the link failed: an upload under way ends through the failure path (-1, the
// caller asks whether to try again); 0 when no upload command was in flight.
int HandleLinkWriteError();

// The link's writing thread has finished a write (WM_LINK_SENT). On an exchange link the
// upload's watch for the reply starts here, a little longer than the thread's own limit,
// which starts here too: it catches an exchange that ends without any message (the port
// gone). A thread held before its write is done (a paused trace) is not timed out.
void NoteLinkWriteDone();

// A time-out or a transfer error is being reported: the upload's own watch for the reply
// stops, so that it does not report the same silence again meanwhile.
void StopDisplayReplyWatch();

// True from the start of an upload until its last block has gone out, it failed or it was
// abandoned: closing the program now would leave the display controller with part of the
// file.
bool DisplayUploadUnderWay();

// After a reply time-out: closes the file, empties the command queue and the command in
// flight, stops the progress timer. Harmless when no upload is under way.
void AbandonDisplayUpload();
