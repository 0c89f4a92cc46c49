/* Test equipment for running the loader under Wine against a pseudo-terminal: Wine asks the
 * tty for its modem lines while it waits for comm events, and a pty has none, so the wait
 * would end at once with an error. Preloaded into the Wine process, this ioctl answers the
 * modem requests that a pty refuses as a real port with CTS, DSR and CD on would.
 *
 * A 32-bit C library built for a 64-bit time_t routes ioctl through __ioctl_time64, and the
 * 32-bit Wine calls that symbol, never ioctl: the i386 build answers through both, or its
 * comm waits end in an error as soon as they have to wait for a character. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <string.h>
#include <sys/ioctl.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

static IoctlFunction Resolve(const char* name) {
  IoctlFunction function = NULL;
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(&function, &symbol, sizeof function);
  return function;
}

/* The real call, then a modem request that the pty refused answered as a real port would. */
static int AnswerModemRequests(IoctlFunction real, int fd, unsigned long request, void* argument) {
  int result = real(fd, request, argument);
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

static void* Argument(va_list args) { return va_arg(args, void*); }

int ioctl(int fd, unsigned long request, ...) {
  static IoctlFunction real;
  va_list args;
  void* argument;
  if (real == NULL) {
    real = Resolve("ioctl");
  }
  va_start(args, request);
  argument = Argument(args);
  va_end(args);
  return AnswerModemRequests(real, fd, request, argument);
}

#if !defined(__LP64__)
int __ioctl_time64(int fd, unsigned long request, ...);

int __ioctl_time64(int fd, unsigned long request, ...) {
  static IoctlFunction real;
  va_list args;
  void* argument;
  if (real == NULL) {
    real = Resolve("__ioctl_time64");
  }
  va_start(args, request);
  argument = Argument(args);
  va_end(args);
  return AnswerModemRequests(real, fd, request, argument);
}
#endif
