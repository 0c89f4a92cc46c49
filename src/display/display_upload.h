#pragma once
// The display firmware upload through the instrument's pass-through.

// Opens the link and the .tft file and submits the first command; returns at once.
void StartDisplayUpload();

// Judges one reply of the display controller: 0 the upload goes on or ended well,
// -1 it failed and has been wound up.
int HandleLinkReply(const char* reply);

// Closes the file, empties the command queue and stops the progress timer.
void AbandonDisplayUpload();
