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
 * and by whom the port was asked.
 *
 * With FWL_PTY_OPEN_RULES=FILE set, the file (read again at every open of a COM port's link,
 * so that a test changes it as it goes) holds lines "PATH held" or "PATH connect MS" for the
 * links of the ports that behave so: a port that another program holds refuses the open, as
 * Windows does; an outgoing Bluetooth port's open returns only after MS, once its stack has
 * connected to the paired device or given up. Under Wine it is the wineserver that opens a
 * port, so the shim must be preloaded into the server for these rules, and a delayed open
 * holds the whole prefix meanwhile, not only the thread that opens: a program that opens
 * such a port is all the more plainly seen. */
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

enum Call { kSetAttributes, kModemStatus, kOpen };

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

/* The rule of FWL_PTY_OPEN_RULES for the link at `path` ("held", "connect"), with its number
 * (the milliseconds of "connect") in *value; 0 when the file names none. */
static int OpenRuleOf(const char* path, char* rule, size_t ruleSize, long* value) {
  const char* file = getenv("FWL_PTY_OPEN_RULES");
  char line[1024];
  FILE* rules;
  int found = 0;
  if (file == NULL || path == NULL || strstr(path, "dosdevices/com") == NULL) {
    return 0;
  }
  rules = fopen(file, "re");
  if (rules == NULL) {
    return 0;
  }
  while (!found && fgets(line, sizeof line, rules) != NULL) {
    char* space = strchr(line, ' ');
    char word[16] = "";
    if (space == NULL) {
      continue;
    }
    *space = '\0';
    *value = 0;
    if (strcmp(line, path) == 0 && sscanf(space + 1, "%15s %ld", word, value) >= 1) {
      snprintf(rule, ruleSize, "%s", word);
      found = 1;
    }
  }
  fclose(rules);
  return found;
}

static int HeldByAnotherProgram(int fd, const void* argument) {
  char rule[16];
  long value;
  (void)fd;
  return OpenRuleOf((const char*)argument, rule, sizeof rule, &value) && strcmp(rule, "held") == 0;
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
    {kOpen, HeldByAnotherProgram, EACCES,
     "FWL_PTY_OPEN_RULES held: Windows opens a COM port for one handle at a time, and "
     "CreateFile on a port that another program holds fails with ERROR_ACCESS_DENIED"},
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

/* --- Opening a port's link: the rules of FWL_PTY_OPEN_RULES ----------------------------- */

typedef int (*OpenFunction)(const char*, int, ...);
typedef int (*OpenAtFunction)(int, const char*, int, ...);

/* 0 when the open may go on (after the connection's time, for a "connect" port); -1 with
 * errno set when a rule refuses it. */
static int BeforeOpen(const char* path) {
  char rule[16];
  long ms;
  if (Refused(kOpen, -1, path)) {
    return -1;
  }
  if (OpenRuleOf(path, rule, sizeof rule, &ms) && strcmp(rule, "connect") == 0 && ms > 0) {
    PauseUs(ms * 1000);
  }
  return 0;
}

static mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? (mode_t)va_arg(args, int) : 0;
}

/* One wrapper for each entry: its name, the type of the real one, its parameters and the
 * arguments it passes on. */
#define FWL_OPEN_WRAPPER(name, Real, parameters, arguments) \
  int name parameters {                                     \
    static Real real;                                       \
    va_list list;                                           \
    mode_t mode;                                            \
    if (real == NULL) {                                     \
      void* symbol = dlsym(RTLD_NEXT, #name);               \
      memcpy(&real, &symbol, sizeof real);                  \
    }                                                       \
    va_start(list, flags);                                  \
    mode = ModeOf(flags, list);                             \
    va_end(list);                                           \
    if (BeforeOpen(path) != 0) {                            \
      return -1;                                            \
    }                                                       \
    return real arguments;                                  \
  }

FWL_OPEN_WRAPPER(open, OpenFunction, (const char* path, int flags, ...), (path, flags, mode))
FWL_OPEN_WRAPPER(open64, OpenFunction, (const char* path, int flags, ...), (path, flags, mode))
FWL_OPEN_WRAPPER(openat, OpenAtFunction, (int directory, const char* path, int flags, ...), (directory, path, flags, mode))
FWL_OPEN_WRAPPER(openat64, OpenAtFunction, (int directory, const char* path, int flags, ...),
                 (directory, path, flags, mode))
