// Until the window exists every call finds it closed: nothing is shown.
#include "diag/diag_output.h"

int DiagPrintf(const char*, ...) { return -1; }
