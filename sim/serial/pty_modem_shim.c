/* Test equipment for running the loader under Wine against a pseudo-terminal: Wine asks the
 * tty for its modem lines while it waits for comm events, and a pty has none, so the wait
 * would end at once with an error. Preloaded into the Wine process, this ioctl answers the
 * modem requests that a pty refuses as a real port with CTS, DSR and CD on would. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...) {
  static IoctlFunction real_ioctl;
  va_list args;
  void* argument;
  int result;
  if (real_ioctl == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "ioctl");
    memcpy(&real_ioctl, &symbol, sizeof real_ioctl);
  }
  va_start(args, request);
  argument = va_arg(args, void*);
  va_end(args);
  result = real_ioctl(fd, request, argument);
  if (result == -1 && (errno == ENOTTY || errno == EINVAL)) {
    switch (request) {
      case TIOCMGET:
        if (argument != NULL) {
          *(int*)argument = TIOCM_CTS | TIOCM_DSR | TIOCM_CD;
        }
        return 0;
      case TIOCMSET:
      case TIOCMBIS:
      case TIOCMBIC:
        return 0;
      case TIOCGICOUNT:
        if (argument != NULL) {
          memset(argument, 0, sizeof(struct serial_icounter_struct));
        }
        return 0;
      default:
        break;
    }
  }
  return result;
}
