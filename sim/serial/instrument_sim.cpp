// instrument-sim: plays ORSEL instruments on pseudo-terminals, one per simulated port, so the
// loader (under Wine, through a COM port mapped to the pty) can find and identify them, and
// passes the stream through to a simulated display controller when told to.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char kUsage[] = R"(usage: instrument-sim [--ready FILE] --port SPEC [--port SPEC ...]

Opens one pseudo-terminal per --port and plays an ORSEL instrument on it. For each port the
slave path is printed as "port N: PATH"; with --ready FILE the same lines are written to FILE
once every port is up (a script waits for it). Stop with SIGINT or SIGTERM.

SPEC is a comma-separated list of key=value:
  link=PATH       create a symlink PATH -> the pty slave (e.g. $WINEPREFIX/dosdevices/com5)
  log=PATH        append every byte received on this port to PATH (truncated at start)
  upload=PATH     write the bytes of a display upload (after "whmi-wri") to PATH
  series=5|7|8    the instrument's series (default 5)
  script=lat|cyr  product word in Latin or Cyrillic letters (Windows-1251 bytes; default lat)
  model=TEXT      model text (default ORSEL-5310, ORSEL-7100 or ORSEL-8120, or its Cyrillic form)
  serial=TEXT     serial number (default 051234)
  version=TEXT    control-unit version: 5xxx/8xxx as shown (default 2.05), 7xxx as bare
                  digits (default 123, which the loader shows as 1.23)
  display=TEXT    reply to "*IDLCD\r" without its carriage return (default dp4832r035_R<s>M_lcd(V1.2A))
  mode=normal     answer everything
  mode=silent     never answer
  mode=noword     answer "*IDN?\r" without any product word
  mode=garbage    answer every command with bytes that mean nothing
  split-ms=N      send every reply in two pieces with N ms between them
  delay-ms=N      answer N ms after the command arrived (a slow instrument)
Faults of the display update (TEXT may hold \r, \n, \\ and \xHH, e.g. \x2C for a comma):
  mode-reply=TEXT         reply to ";SYST:MODE?\r" instead of the mode number and \r
  passthrough-reply=TEXT  reply to ";SET:FWLCDON\r" instead of "OK\r"; pass-through starts
                          only with a reply that begins with "OK\r"
  connect-reply=TEXT      the display controller's reply to "connect"+FF FF FF
  upload-reply=TEXT       its reply to "whmi-wri ..."+FF FF FF instead of 0x05
  bad-block=N             block N (1 = the first) is answered with 0x06 instead of 0x05
  reset-reply=TEXT        its reply to "rest"+FF FF FF

Replies: 5xxx and 8xxx "*IDN?\r" -> "<model>,V<version>,SN<serial>\r"; 7xxx -> "<model>,<serial>,
VERSION<digits>\r"; "*IDLCD\r" -> "<display>\r"; "*IDHW\r" -> "HW1.0\r"; ";SYST:MODE n\r" -> "OK\r";
";SYST:MODE?\r" -> "<n>\r"; ";SET:FWLCDON\r" -> "OK\r" and from then on the display controller
answers: "connect"+FF FF FF -> "comok ..."+FF FF FF; "whmi-wri size,baud,a"+FF FF FF -> 0x05,
then 0x05 after every 4096 bytes of data and after the last; "rest"+FF FF FF -> 0x9A FF FF FF
(the controller restarts and the instrument leaves pass-through). Anything else -> "ERR\r".

Example (one Cyrillic 7xxx instrument for Wine's COM5):
  instrument-sim --port link=$WINEPREFIX/dosdevices/com5,series=7,script=cyr,log=/tmp/com5.rx
)";

struct PortConfig {
  std::string link;
  std::string log;
  std::string upload;
  int series = 5;
  bool cyrillic = false;
  std::string model;
  std::string serial = "051234";
  std::string version;
  std::string display;
  std::string mode = "normal";
  int splitMs = 0;
  int delayMs = 0;
  std::string modeReply;  // empty: the mode number and a carriage return
  std::string passThroughReply = "OK\r";
  std::string connectReply;
  std::string uploadReply = std::string(1, '\x05');
  std::string resetReply;
  long badBlock = 0;
};

struct Pending {
  Clock::time_point due;
  std::string bytes;
};

struct Port {
  PortConfig config;
  int master = -1;
  int slave = -1;  // kept open so the pty lives while the loader closes and reopens it
  std::string slavePath;
  int logFd = -1;
  int uploadFd = -1;
  std::string input;
  std::deque<Pending> output;
  long mode = 0;
  bool passThrough = false;
  long uploadLeft = -1;  // bytes of a display upload still expected; -1 when none
  long blockFill = 0;
  long blocksTaken = 0;
  unsigned garbageSeed = 12345;
};

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

// "ОРСЕЛ" in Windows-1251.
const char kCyrillicWord[] = "\xCE\xD0\xD1\xC5\xCB";
const std::string kHmiEnd("\xFF\xFF\xFF", 3);

std::string DefaultModel(const PortConfig& c) {
  const char* number = c.series == 7 ? "-7100" : c.series == 8 ? "-8120" : "-5310";
  return std::string(c.cyrillic ? kCyrillicWord : "ORSEL") + number;
}

// Reply texts on the command line: \r, \n, \\ and \xHH stand for their bytes.
std::string Unescaped(const std::string& text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      bytes.push_back(text[i]);
      continue;
    }
    const char kind = text[++i];
    if (kind == 'r') bytes.push_back('\r');
    else if (kind == 'n') bytes.push_back('\n');
    else if (kind == 'x' && i + 2 < text.size()) {
      bytes.push_back(static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16)));
      i += 2;
    } else bytes.push_back(kind);
  }
  return bytes;
}

bool ParseSpec(const std::string& spec, PortConfig& c) {
  std::stringstream items(spec);
  std::string item;
  while (std::getline(items, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) {
      std::cerr << "instrument-sim: expected key=value, got \"" << item << "\"\n";
      return false;
    }
    const std::string key = item.substr(0, eq);
    const std::string value = item.substr(eq + 1);
    if (key == "link") c.link = value;
    else if (key == "log") c.log = value;
    else if (key == "upload") c.upload = value;
    else if (key == "series") c.series = std::atoi(value.c_str());
    else if (key == "script") c.cyrillic = value == "cyr";
    else if (key == "model") c.model = value;
    else if (key == "serial") c.serial = value;
    else if (key == "version") c.version = value;
    else if (key == "display") c.display = value;
    else if (key == "mode") c.mode = value;
    else if (key == "split-ms") c.splitMs = std::atoi(value.c_str());
    else if (key == "delay-ms") c.delayMs = std::atoi(value.c_str());
    else if (key == "mode-reply") c.modeReply = Unescaped(value);
    else if (key == "passthrough-reply") c.passThroughReply = Unescaped(value);
    else if (key == "connect-reply") c.connectReply = Unescaped(value);
    else if (key == "upload-reply") c.uploadReply = Unescaped(value);
    else if (key == "reset-reply") c.resetReply = Unescaped(value);
    else if (key == "bad-block") c.badBlock = std::atol(value.c_str());
    else {
      std::cerr << "instrument-sim: unknown key \"" << key << "\"\n";
      return false;
    }
  }
  if (c.series != 5 && c.series != 7 && c.series != 8) {
    std::cerr << "instrument-sim: series must be 5, 7 or 8\n";
    return false;
  }
  if (c.mode != "normal" && c.mode != "silent" && c.mode != "noword" && c.mode != "garbage") {
    std::cerr << "instrument-sim: unknown mode \"" << c.mode << "\"\n";
    return false;
  }
  if (c.model.empty()) c.model = DefaultModel(c);
  if (c.version.empty()) c.version = c.series == 7 ? "123" : "2.05";
  if (c.display.empty()) c.display = "dp4832r035_R" + std::to_string(c.series) + "M_lcd(V1.2A)";
  if (c.connectReply.empty()) c.connectReply = "comok 1,51207-1,DP4832R035_014Q,97,40217,7A31C05E92B4D816,8388608" + kHmiEnd;
  if (c.resetReply.empty()) c.resetReply = "\x9A" + kHmiEnd;
  return true;
}

std::string IdnReply(const PortConfig& c) {
  if (c.mode == "noword") {
    return "DEVICE-100,V1.00,SN" + c.serial + "\r";
  }
  if (c.series == 7) {
    return c.model + "," + c.serial + ",VERSION" + c.version + "\r";
  }
  return c.model + ",V" + c.version + ",SN" + c.serial + "\r";
}

std::string Garbage(Port& port) {
  std::string bytes;
  for (int i = 0; i < 12; ++i) {
    port.garbageSeed = port.garbageSeed * 1103515245u + 12345u;
    bytes.push_back(static_cast<char>((port.garbageSeed >> 16) & 0x7F) | '\x80');
  }
  return bytes;
}

void Schedule(Port& port, const std::string& reply) {
  if (reply.empty() || port.config.mode == "silent") {
    return;
  }
  const std::string bytes = port.config.mode == "garbage" ? Garbage(port) : reply;
  const auto due = Clock::now() + std::chrono::milliseconds(port.config.delayMs);
  if (port.config.splitMs > 0 && bytes.size() > 1) {
    const std::size_t half = bytes.size() / 2;
    port.output.push_back({due, bytes.substr(0, half)});
    port.output.push_back({due + std::chrono::milliseconds(port.config.splitMs), bytes.substr(half)});
  } else {
    port.output.push_back({due, bytes});
  }
}

void WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        usleep(1000);
        continue;
      }
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string InstrumentAnswer(Port& port, const std::string& command) {
  const PortConfig& c = port.config;
  if (command == "*IDN?") return IdnReply(c);
  if (command == "*IDLCD") return c.display + "\r";
  if (command == "*IDHW") return "HW1.0\r";
  if (command == ";SYST:MODE?") return c.modeReply.empty() ? std::to_string(port.mode) + "\r" : c.modeReply;
  if (command.rfind(";SYST:MODE ", 0) == 0) {
    port.mode = std::strtol(command.c_str() + 11, nullptr, 10);
    return "OK\r";
  }
  if (command == ";SET:FWLCDON") {
    port.passThrough = c.passThroughReply.rfind("OK\r", 0) == 0;
    return c.passThroughReply;
  }
  return "ERR\r";
}

std::string DisplayAnswer(Port& port, const std::string& command) {
  if (command == "connect") {
    return port.config.connectReply;
  }
  if (command.rfind("whmi-wri ", 0) == 0) {
    port.uploadLeft = std::strtol(command.c_str() + 9, nullptr, 10);
    port.blockFill = 0;
    if (port.uploadLeft < 0) port.uploadLeft = 0;
    port.blocksTaken = 0;
    return port.config.uploadReply;
  }
  if (command == "rest") {
    port.passThrough = false;
    port.uploadLeft = -1;
    return port.config.resetReply;
  }
  return "";
}

// Takes upload data out of the input; 0x05 after each full block and after the last byte.
void TakeUploadData(Port& port) {
  while (port.uploadLeft > 0 && !port.input.empty()) {
    const std::size_t take = std::min<std::size_t>(port.input.size(), static_cast<std::size_t>(
                                                       std::min<long>(port.uploadLeft, 4096 - port.blockFill)));
    if (port.uploadFd >= 0) WriteAll(port.uploadFd, port.input.data(), take);
    port.input.erase(0, take);
    port.uploadLeft -= static_cast<long>(take);
    port.blockFill += static_cast<long>(take);
    if (port.blockFill == 4096 || port.uploadLeft == 0) {
      port.blockFill = 0;
      ++port.blocksTaken;
      Schedule(port, std::string(1, port.blocksTaken == port.config.badBlock ? '\x06' : '\x05'));
    }
  }
  if (port.uploadLeft == 0) port.uploadLeft = -1;
}

void HandleInput(Port& port) {
  for (;;) {
    if (port.passThrough && port.uploadLeft > 0) {
      TakeUploadData(port);
      if (port.uploadLeft > 0) return;
      continue;
    }
    if (port.passThrough) {
      const auto end = port.input.find(kHmiEnd);
      if (end == std::string::npos) return;
      const std::string command = port.input.substr(0, end);
      port.input.erase(0, end + kHmiEnd.size());
      Schedule(port, DisplayAnswer(port, command));
      continue;
    }
    const auto end = port.input.find('\r');
    if (end == std::string::npos) return;
    const std::string command = port.input.substr(0, end);
    port.input.erase(0, end + 1);
    Schedule(port, InstrumentAnswer(port, command));
  }
}

bool OpenPort(Port& port) {
  if (openpty(&port.master, &port.slave, nullptr, nullptr, nullptr) != 0) {
    std::perror("instrument-sim: openpty");
    return false;
  }
  termios raw{};
  tcgetattr(port.slave, &raw);
  cfmakeraw(&raw);
  cfsetspeed(&raw, B115200);
  tcsetattr(port.slave, TCSANOW, &raw);
  fcntl(port.master, F_SETFL, fcntl(port.master, F_GETFL) | O_NONBLOCK);
  port.slavePath = ttyname(port.slave);
  if (!port.config.link.empty()) {
    unlink(port.config.link.c_str());
    if (symlink(port.slavePath.c_str(), port.config.link.c_str()) != 0) {
      std::perror("instrument-sim: symlink");
      return false;
    }
  }
  if (!port.config.log.empty()) {
    port.logFd = open(port.config.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
  }
  if (!port.config.upload.empty()) {
    port.uploadFd = open(port.config.upload.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  return true;
}

void Run(std::vector<Port>& ports) {
  while (!g_stop) {
    std::vector<pollfd> fds;
    int timeoutMs = 200;
    const auto now = Clock::now();
    for (Port& port : ports) {
      fds.push_back({port.master, POLLIN, 0});
      if (!port.output.empty()) {
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(port.output.front().due - now);
        timeoutMs = std::max(0, std::min<int>(timeoutMs, static_cast<int>(wait.count()) + 1));
      }
    }
    poll(fds.data(), fds.size(), timeoutMs);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& port = ports[i];
      if (fds[i].revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = read(port.master, buffer, sizeof buffer);
        if (n > 0) {
          if (port.logFd >= 0) WriteAll(port.logFd, buffer, static_cast<std::size_t>(n));
          port.input.append(buffer, static_cast<std::size_t>(n));
          HandleInput(port);
        }
      }
      while (!port.output.empty() && port.output.front().due <= Clock::now()) {
        WriteAll(port.master, port.output.front().bytes.data(), port.output.front().bytes.size());
        port.output.pop_front();
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Port> ports;
  std::string ready;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if ((arg == "--port" || arg == "--ready") && i + 1 < argc) {
      if (arg == "--ready") {
        ready = argv[++i];
        continue;
      }
      Port port;
      if (!ParseSpec(argv[++i], port.config)) return 2;
      ports.push_back(port);
      continue;
    }
    std::cerr << "instrument-sim: unexpected argument \"" << arg << "\"\n" << kUsage;
    return 2;
  }
  if (ports.empty()) {
    std::cerr << kUsage;
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::ostringstream lines;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!OpenPort(ports[i])) return 1;
    lines << "port " << i + 1 << ": " << ports[i].slavePath << "\n";
  }
  std::cout << lines.str() << std::flush;
  if (!ready.empty()) {
    const std::string temporary = ready + ".tmp";
    std::ofstream(temporary) << lines.str();
    std::rename(temporary.c_str(), ready.c_str());
  }
  Run(ports);
  for (Port& port : ports) {
    if (!port.config.link.empty()) unlink(port.config.link.c_str());
  }
  return 0;
}
