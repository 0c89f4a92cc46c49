/* Test equipment for running the loader under Wine against a pseudo-terminal: Wine asks the
 * tty for its modem lines while it waits for comm events, and a pty has none, so the wait
 * would end at once with an error. Preloaded into the Wine process, this ioctl answers the
 * modem requests that a pty refuses as a real port with CTS, DSR and CD on would.
 *
 * A 32-bit C library built for a 64-bit time_t routes ioctl through __ioctl_time64, and the
 * 32-bit Wine calls that symbol, never ioctl: the i386 build answers through both, or its
 * comm waits end in an error as soon as they have to wait for a character.
 *
 * A pty takes settings that a Windows port refuses: the shim refuses them as the port would,
 * by the table of rules below, so that a setting Windows would refuse fails here too.
 *
 * With FWL_PTY_WRITE_BYTE_US set, a write to a pty completes only as fast as the instrument
 * takes the bytes, that many microseconds a byte: a USB serial port completes a write once
 * the device has taken it, and the instrument takes pass-through data at the display line's
 * rate. A pty takes kilobytes at once, so without it no answer could ever arrive while its
 * block is still being written, which a real port allows.
 *
 * With FWL_PTY_FAIL_MODEM=N:PATH set, the pty that PATH leads to (a COM port's link) answers
 * its first N modem-status requests and fails every one after them (a fault of the table);
 * with FWL_PTY_FAIL_MODEM_LOG=FILE as well, each failed request adds a line to FILE: the
 * monotonic clock in microseconds and the Linux thread that asked, so that a test sees when
 * and by whom the port was asked. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

static IoctlFunction Resolve(const char* name) {
  IoctlFunction function = NULL;
  void* symbol = dlsym(RTLD_NEXT, name);
  memcpy(&function, &symbol, sizeof function);
  return function;
}

/* The slave side of a Unix 98 pty, which is what a COM port of the tests is. */
static int IsPtySlave(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISCHR(status.st_mode) && major(status.st_rdev) >= 136 &&
         major(status.st_rdev) <= 143;
}

/* --- What the shim refuses ------------------------------------------------------------ */

enum Call { kSetAttributes, kModemStatus };

/* Windows' SetCommState fails when XonChar equals XoffChar. Wine hands the two characters to
 * the tty as VSTART and VSTOP with the rest of the termios (never as a request of their own),
 * so the refusal is made where they arrive. */
static int StartEqualsStop(int fd, const void* argument) {
  const struct termios* settings = (const struct termios*)argument;
  return settings != NULL && IsPtySlave(fd) && settings->c_cc[VSTART] == settings->c_cc[VSTOP];
}

/* FWL_PTY_FAIL_MODEM=N:PATH, read at the first request: the device number of the pty that
 * PATH leads to and how many modem-status requests it answers before they fail. Threads that
 * read it at the same time find the same. */
static int ModemFailureOf(dev_t* device, long* answered) {
  static int known = -1;
  static dev_t failing;
  static long limit;
  if (__atomic_load_n(&known, __ATOMIC_ACQUIRE) < 0) {
    const char* text = getenv("FWL_PTY_FAIL_MODEM");
    char* rest = NULL;
    struct stat status;
    int found = 0;
    if (text != NULL) {
      const long count = strtol(text, &rest, 10);
      if (rest != text && *rest == ':' && count >= 0 && stat(rest + 1, &status) == 0 && S_ISCHR(status.st_mode)) {
        failing = status.st_rdev;
        limit = count;
        found = 1;
      }
    }
    __atomic_store_n(&known, found, __ATOMIC_RELEASE);
  }
  *device = failing;
  *answered = limit;
  return known;
}

static void TellModemFailure(void) {
  const char* path = getenv("FWL_PTY_FAIL_MODEM_LOG");
  struct timespec now;
  char line[64];
  int length;
  int file;
  if (path == NULL) {
    return;
  }
  clock_gettime(CLOCK_MONOTONIC, &now);
  length = snprintf(line, sizeof line, "%lld %ld\n", (long long)now.tv_sec * 1000000 + now.tv_nsec / 1000,
                    (long)syscall(SYS_gettid));
  file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (file >= 0) {
    const ssize_t written = write(file, line, (size_t)length);
    (void)written; /* a lost line shows in the test that reads them as a request missing */
    close(file);
  }
}

static int ModemFailsNow(int fd, const void* argument) {
  static long asked;
  struct stat status;
  dev_t device;
  long answered;
  (void)argument;
  if (!ModemFailureOf(&device, &answered) || fstat(fd, &status) != 0 || status.st_rdev != device ||
      __atomic_add_fetch(&asked, 1, __ATOMIC_SEQ_CST) <= answered) {
    return 0;
  }
  TellModemFailure();
  return 1;
}

struct Rule {
  enum Call call;
  int (*applies)(int fd, const void* argument);
  int error;
  const char* reason;
};

static const struct Rule kRules[] = {
    {kSetAttributes, StartEqualsStop, EINVAL,
     "Windows refuses a SetCommState whose XonChar equals its XoffChar, with XON/XOFF on or off"},
    {kModemStatus, ModemFailsNow, EIO,
     "FWL_PTY_FAIL_MODEM: a port whose device has gone or whose driver fails gives no modem "
     "lines, and every comm wait on it ends with an error"},
};

/* True (errno set) when a rule refuses this call; the first refusal of each rule is told. */
static int Refused(enum Call call, int fd, const void* argument) {
  static int told[sizeof kRules / sizeof kRules[0]];
  size_t i;
  for (i = 0; i < sizeof kRules / sizeof kRules[0]; ++i) {
    if (kRules[i].call == call && kRules[i].applies(fd, argument)) {
      if (!__atomic_exchange_n(&told[i], 1, __ATOMIC_SEQ_CST)) {
        fprintf(stderr, "pty_modem_shim: refused (%s)\n", kRules[i].reason);
      }
      errno = kRules[i].error;
      return 1;
    }
  }
  return 0;
}

/* The real call, then a modem request that the pty refused answered as a real port would. */
static int AnswerModemRequests(IoctlFunction real, int fd, unsigned long request, void* argument) {
  int result = real(fd, request, argument);
  if (result == -1 && (errno == ENOTTY || errno == EINVAL)) {
    switch (request) {
      case TIOCMGET:
        if (Refused(kModemStatus, fd, argument)) {
          return -1;
        }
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

typedef ssize_t (*WriteFunction)(int, const void*, size_t);

/* Microseconds a byte for writes to a pty; 0: as fast as the pty takes them. */
static long PacePerByteUs(void) {
  static long pace = -1;
  if (pace < 0) {
    const char* text = getenv("FWL_PTY_WRITE_BYTE_US");
    pace = text != NULL ? strtol(text, NULL, 10) : 0;
    if (pace < 0) {
      pace = 0;
    }
  }
  return pace;
}

static void PauseUs(long us) {
  struct timespec pause;
  pause.tv_sec = us / 1000000;
  pause.tv_nsec = (us % 1000000) * 1000;
  while (nanosleep(&pause, &pause) == -1 && errno == EINTR) {
  }
}

ssize_t write(int fd, const void* data, size_t size) {
  enum { kChunk = 16 };
  static WriteFunction real;
  const long pace = PacePerByteUs();
  size_t done = 0;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "write");
    memcpy(&real, &symbol, sizeof real);
  }
  if (pace == 0 || size == 0 || !IsPtySlave(fd)) {
    return real(fd, data, size);
  }
  /* Each piece is read from the caller's buffer only when its time has come, as a device
   * that takes the bytes one after another. */
  while (done < size) {
    const size_t piece = size - done < kChunk ? size - done : kChunk;
    ssize_t wrote;
    PauseUs(pace * (long)piece);
    wrote = real(fd, (const char*)data + done, piece);
    if (wrote <= 0) {
      return done > 0 ? (ssize_t)done : wrote;
    }
    done += (size_t)wrote;
  }
  return (ssize_t)done;
}

typedef int (*SetAttributesFunction)(int, int, const struct termios*);

int tcsetattr(int fd, int when, const struct termios* settings) {
  static SetAttributesFunction real;
  if (real == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "tcsetattr");
    memcpy(&real, &symbol, sizeof real);
  }
  if (Refused(kSetAttributes, fd, settings)) {
    return -1;
  }
  return real(fd, when, settings);
}
