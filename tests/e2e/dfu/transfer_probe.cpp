// Times requests to a DFU device through the STDFU.dll beside this program:
//   dfu_transfer_probe.exe DEVICE_PATH COUNT
// prints "<count> requests, <mean> us each": the mean of COUNT GETSTATUS requests, each a
// control transfer in and its answer, which is what every request of an update costs on
// the bus beyond the device's own work.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "stdfu/stdfu.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dfu_transfer_probe DEVICE_PATH COUNT\n");
    return 2;
  }
  const long count = std::strtol(argv[2], nullptr, 10);
  STDFU_HANDLE handle = nullptr;
  if (count <= 0 || STDFU_Open(argv[1], &handle) != STDFU_NOERROR) {
    std::fprintf(stderr, "dfu_transfer_probe: cannot open %s\n", argv[1]);
    return 1;
  }
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  for (long i = 0; i < count; ++i) {
    DFUSTATUS status{};
    if (STDFU_Getstatus(&handle, &status) != STDFU_NOERROR) {
      std::fprintf(stderr, "dfu_transfer_probe: request %ld failed\n", i);
      STDFU_Close(&handle);
      return 1;
    }
  }
  QueryPerformanceCounter(&end);
  STDFU_Close(&handle);
  const double us = static_cast<double>(end.QuadPart - start.QuadPart) * 1e6 / static_cast<double>(frequency.QuadPart);
  std::printf("%ld requests, %.0f us each\n", count, us / static_cast<double>(count));
  return 0;
}
