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
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "instrument.h"
#include "port_config.h"

namespace {

using sim::Clock;

struct Port {
  sim::PortConfig config;
  int master = -1;
  int slave = -1;  // kept open so the pty lives while the loader closes and reopens it
  std::string slavePath;
  int logFd = -1;
  int uploadFd = -1;
  std::FILE* events = nullptr;
  sim::SimSinks sinks;
  std::unique_ptr<sim::Instrument> instrument;
  long taken = 0;  // bytes read from the port so far
};

volatile sig_atomic_t g_stop = 0;
const Clock::time_point g_start = Clock::now();

void OnSignal(int) { g_stop = 1; }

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
    const int fd = port.uploadFd;
    port.sinks.uploadBegins = [fd] {
      if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) std::perror("instrument-sim: upload file");
    };
    port.sinks.upload = [fd](const char* data, std::size_t size) { WriteAll(fd, data, size); };
  }
  if (!port.config.events.empty()) {
    port.events = std::fopen(port.config.events.c_str(), "w");
    std::FILE* events = port.events;
    port.sinks.event = [events](Clock::time_point at, const std::string& text) {
      if (events == nullptr) return;
      std::fprintf(events, "%.3f %s\n", std::chrono::duration<double>(at - g_start).count(), text.c_str());
      std::fflush(events);
    };
  }
  port.instrument = std::make_unique<sim::Instrument>(port.config, port.sinks);
  return true;
}

// How many bytes the port takes now; 0 once it has taken all it will (stall-after).
std::size_t Room(const Port& port, std::size_t most) {
  if (port.config.stallAfter < 0) return most;
  return static_cast<std::size_t>(std::min<long>(static_cast<long>(most), port.config.stallAfter - port.taken));
}

// The port takes no more: the line is stopped, as the flow control of a device that no longer
// takes data stops it. Writes to the pty then stall at once, purge or not. A pty that is only
// no longer read takes 11776 bytes first (measured on the test machine's kernel), and a purge
// of the port (tcflush) empties that again, so a loader that purges before each write would
// never stall on it.
void Stall(Port& port) {
  const Clock::time_point now = Clock::now();
  if (port.sinks.event) port.sinks.event(now, "stalled after " + std::to_string(port.taken));
  tcflow(port.slave, TCOOFF);
  port.instrument->PortStalled(now);
}

// The instrument went away: its pty and its link disappear, as an unplugged device's port does.
void Unplug(Port& port) {
  if (port.sinks.event) port.sinks.event(Clock::now(), "gone");
  if (!port.config.link.empty()) unlink(port.config.link.c_str());
  close(port.master);
  close(port.slave);
  port.master = -1;
  port.slave = -1;
}

void Run(std::vector<Port>& ports) {
  std::vector<pollfd> fds(ports.size());
  while (!g_stop) {
    // Replies go out when they are due, to the microsecond: the line's time is what a
    // benchmark measures the program against.
    Clock::duration wait = std::chrono::milliseconds(200);
    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < ports.size(); ++i) {
      // A negative descriptor is passed over; a stalled port is not read any more.
      fds[i] = {ports[i].master, static_cast<short>(Room(ports[i], 1) > 0 ? POLLIN : 0), 0};
      if (ports[i].master < 0) continue;
      if (const auto due = ports[i].instrument->NextDue()) {
        wait = std::max(Clock::duration::zero(), std::min(wait, *due - now));
      }
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    ppoll(fds.data(), fds.size(), &timeout, nullptr);
    for (std::size_t i = 0; i < ports.size(); ++i) {
      Port& port = ports[i];
      if (port.master < 0) continue;
      if (fds[i].revents & POLLIN) {
        char buffer[4096];
        const ssize_t n = read(port.master, buffer, Room(port, sizeof buffer));
        if (n > 0) {
          port.taken += n;
          if (port.logFd >= 0) WriteAll(port.logFd, buffer, static_cast<std::size_t>(n));
          port.instrument->Receive(buffer, static_cast<std::size_t>(n), Clock::now());
          if (Room(port, 1) == 0) Stall(port);
        }
      }
      const std::string due = port.instrument->TakeDue(Clock::now());
      if (!due.empty()) WriteAll(port.master, due.data(), due.size());
      if (port.instrument->Gone()) Unplug(port);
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
      std::cout << sim::kUsage;
      return 0;
    }
    if (arg == "--ready" && i + 1 < argc) {
      ready = argv[++i];
      continue;
    }
    if (arg == "--port" && i + 1 < argc) {
      Port port;
      std::string error;
      if (!sim::ParseSpec(argv[++i], port.config, error)) {
        std::cerr << "instrument-sim: " << error << "\n";
        return 2;
      }
      ports.push_back(std::move(port));
      continue;
    }
    std::cerr << "instrument-sim: unexpected argument \"" << arg << "\"\n" << sim::kUsage;
    return 2;
  }
  if (ports.empty()) {
    std::cerr << sim::kUsage;
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  std::ostringstream lines;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    if (!OpenPort(ports[i])) return 1;
    if (Room(ports[i], 1) == 0) Stall(ports[i]);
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
    if (!port.config.link.empty() && port.master >= 0) unlink(port.config.link.c_str());
    if (port.events != nullptr) std::fclose(port.events);
  }
  return 0;
}
