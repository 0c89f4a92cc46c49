/*
 * Runs simulated boot loaders behind a loopback socket. An acceptor thread starts one thread per
 * connection, which reads a request frame, has Handle answer it and sends the reply until the
 * connection ends. The mutex guards the connection list, the workers, the claims and the two stop
 * flags; the device list is read without it, so devices are added before Start. Stop shuts the
 * sockets down to wake blocked threads, then joins them with the mutex free, because each takes it
 * on its way out.
 */
#include "loopback_server.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>
#include <thread>

#include "dfu_loopback/loopback_frames.h"
#include "socket_io.h"

namespace dfu_loopback {
namespace {

std::string Lower(std::string s) {
  // tolower needs a value in the unsigned char range, hence the lambda's parameter type.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string PathFrom(const std::vector<std::uint8_t>& request, std::size_t offset) {
  return std::string(request.begin() + static_cast<std::ptrdiff_t>(offset), request.end());
}

const char* ModeName(dfu_sim::Mode mode) {
  switch (mode) {
    case dfu_sim::Mode::kDfu:
      return "dfu";
    case dfu_sim::Mode::kUnplugged:
      return "unplugged";
    case dfu_sim::Mode::kApplication:
      return "application";
  }
  return "?";
}

// Writes key=value lines. The erased list has the form 0:0x400000,0:0x402000, and std::dec after
// each address puts the next alternate back in decimal.
std::string Info(dfu_sim::BootLoader& d) {
  std::ostringstream s;
  s << "mode=" << ModeName(d.CurrentMode()) << "\n";
  s << "state=" << static_cast<int>(d.CurrentState()) << "\n";
  s << "status=" << static_cast<int>(d.CurrentStatus()) << "\n";
  s << "alternate=" << static_cast<int>(d.CurrentAlternate()) << "\n";
  s << "leaves=" << d.LeaveCount() << "\n";
  s << "requests=" << d.RequestLog().size() << "\n";
  s << "erased=";
  bool first = true;
  for (const dfu_sim::EraseRecord& e : d.Erases()) {
    s << (first ? "" : ",") << static_cast<int>(e.alternate) << ":0x" << std::hex << e.sectorStart << std::dec;
    first = false;
  }
  s << "\n";
  return s.str();
}

}  // namespace

LoopbackServer::~LoopbackServer() { Stop(); }

// Keeps a pointer, so the device must outlive the server. If a path is added twice, Find returns
// the first.
void LoopbackServer::Add(const std::string& path, dfu_sim::BootLoader& device) {
  devices_.emplace_back(Lower(path), &device);
}

dfu_sim::BootLoader* LoopbackServer::Find(const std::string& path) const {
  const std::string key = Lower(path);
  for (const auto& [p, d] : devices_)
    if (p == key) return d;
  return nullptr;
}

bool LoopbackServer::Start(std::uint16_t port) {
  listen_ = ListenLoopback(port, port_);
  if (listen_ < 0) return false;
  acceptor_ = std::thread([this] { AcceptLoop(); });
  return true;
}

bool LoopbackServer::WaitForShutdown(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return shutdownRequested_.wait_for(lock, timeout, [this] { return shutdown_; });
}

void LoopbackServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    if (listen_ >= 0) shutdown(listen_, SHUT_RDWR);
    for (int fd : connections_) shutdown(fd, SHUT_RDWR);
  }
  // The acceptor ends first, so no worker can be added after the swap below.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& w : workers) w.thread.join();
  CloseSocket(listen_);
  listen_ = -1;
}

void LoopbackServer::AcceptLoop() {
  for (;;) {
    int fd = accept(listen_, nullptr, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    // A connection accepted while Stop was running is closed here, as Stop has already gone
    // through the list and would not wake its thread.
    if (fd < 0 || stopping_) {
      CloseSocket(fd);
      if (stopping_) return;
      continue;
    }
    JoinFinishedWorkers();
    connections_.push_back(fd);
    // Shared, because the Worker moves about in the vector while its thread runs. The flag is set
    // after Serve has returned and let go of the mutex, so joining a finished worker with the
    // mutex held cannot deadlock.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([this, fd, finished] {
                                Serve(fd);
                                *finished = true;
                              }),
                              finished});
  }
}

// Every open of a device is a connection of its own; threads of closed ones are joined as
// new ones come, so a long test run does not pile them up.
void LoopbackServer::JoinFinishedWorkers() {
  auto done = std::partition(workers_.begin(), workers_.end(), [](const Worker& w) { return !*w.finished; });
  for (auto it = done; it != workers_.end(); ++it) it->thread.join();
  workers_.erase(done, workers_.end());
}

void LoopbackServer::Serve(int fd) {
  dfu_sim::BootLoader* opened = nullptr;
  std::uint64_t session = 0;
  while (auto request = ReceiveFrame(fd)) {
    const bool stop = !request->empty() && (*request)[0] == kShutdown;
    // The reply goes out before the shutdown is announced; otherwise Stop could cut the connection
    // before the client had its answer.
    if (!SendFrame(fd, Handle(*request, opened, session))) break;
    if (stop) {
      std::lock_guard<std::mutex> lock(mutex_);
      shutdown_ = true;
      shutdownRequested_.notify_all();
    }
  }
  // Release locks the mutex itself, so it comes before the lock below. Removing and closing the
  // descriptor under one lock keeps Stop from shutting down a number that has been reused.
  Release(opened, session);
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(std::remove(connections_.begin(), connections_.end(), fd), connections_.end());
  CloseSocket(fd);
}

bool LoopbackServer::Claim(dfu_sim::BootLoader* device, std::uint64_t session) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto [it, claimed] = claims_.emplace(device, session);
  if (claimed) return true;
  // A claim of an earlier session is stale: that device has left the bus since.
  if (it->second == session) return false;
  it->second = session;
  return true;
}

void LoopbackServer::Release(dfu_sim::BootLoader*& opened, std::uint64_t session) {
  if (!opened) return;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = claims_.find(opened);
  // If the device came back as session 2 and another connection claimed it, the end of the session
  // 1 connection leaves that newer claim alone.
  if (it != claims_.end() && it->second == session) claims_.erase(it);
  opened = nullptr;
}

std::vector<std::uint8_t> LoopbackServer::Handle(const std::vector<std::uint8_t>& request,
                                                  dfu_sim::BootLoader*& opened, std::uint64_t& session) {
  if (request.empty()) return {kBadRequest};
  switch (request[0]) {
    case kOpen: {
      if (opened) return {kBadRequest};
      dfu_sim::BootLoader* d = Find(PathFrom(request, 1));
      if (!d) return {kNoDevice};
      std::optional<std::uint64_t> s = d->Connect();
      if (!s) return {kNotInDfu};
      // opened is set after the claim succeeds, so a refused connection cannot release the
      // holder's claim.
      if (!Claim(d, *s)) return {kBusy};
      opened = d;
      session = *s;
      return {kOk};
    }
    case kControl: {
      // Byte 1 is bmRequestType, byte 2 bRequest, then wValue, wIndex and wLength of two bytes
      // each, and OUT data from byte 9. Bit 7 of bmRequestType marks IN: 0xA1 has it, 0x21 does
      // not.
      if (request.size() < 9) return {kBadRequest};
      dfu_sim::Setup setup{request[1], request[2], GetU16(&request[3]), GetU16(&request[5]), GetU16(&request[7])};
      const bool in = (setup.bmRequestType & 0x80) != 0;
      std::vector<std::uint8_t> data(request.begin() + 9, request.end());
      if (!in && data.size() != setup.wLength) return {kBadRequest};
      if (!opened) return {kGone};
      // Sleeps without the mutex, so other connections go on meanwhile.
      if (const std::uint64_t holdUs = opened->UnansweredForUs(setup); holdUs > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(holdUs));
      }
      switch (opened->Control(session, setup, data)) {
        case dfu_sim::Outcome::kOk: {
          std::vector<std::uint8_t> reply = {kOk};
          if (in) reply.insert(reply.end(), data.begin(), data.end());
          return reply;
        }
        case dfu_sim::Outcome::kStall:
          return {kStall};
        case dfu_sim::Outcome::kGone:
          return {kGone};
      }
      return {kBadRequest};
    }
    case kClose:
      Release(opened, session);
      return {kOk};
    case kRead: {
      // Byte 1 is the alternate, bytes 2 to 5 the address, 6 to 9 the length, and the path
      // follows. No open is needed.
      if (request.size() < 10) return {kBadRequest};
      dfu_sim::BootLoader* d = Find(PathFrom(request, 10));
      if (!d) return {kNoDevice};
      const std::uint32_t length = GetU32(&request[6]);
      // One byte of the payload is taken by the result code.
      if (length == 0 || length > kMaxPayload - 1) return {kBadRange};
      std::vector<std::uint8_t> bytes = d->Read(GetU32(&request[2]), length, request[1]);
      if (bytes.empty()) return {kBadRange};
      bytes.insert(bytes.begin(), kOk);
      return bytes;
    }
    case kInfo: {
      dfu_sim::BootLoader* d = Find(PathFrom(request, 1));
      if (!d) return {kNoDevice};
      std::string text = Info(*d);
      std::vector<std::uint8_t> reply = {kOk};
      reply.insert(reply.end(), text.begin(), text.end());
      return reply;
    }
    case kUnplug:
    case kPlug: {
      dfu_sim::BootLoader* d = Find(PathFrom(request, 1));
      if (!d) return {kNoDevice};
      if (request[0] == kUnplug) d->Unplug();
      else d->Plug();
      return {kOk};
    }
    case kShutdown:
      return {kOk};
    default:
      return {kBadRequest};
  }
}

}  // namespace dfu_loopback
