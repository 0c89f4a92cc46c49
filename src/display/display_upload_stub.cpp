// The display upload before it exists: nothing is started, no reply is expected.
#include "display/display_upload.h"

void StartDisplayUpload() {}

int HandleLinkReply(const char*) { return 0; }

void AbandonDisplayUpload() {}
