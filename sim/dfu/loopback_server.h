#pragma once
// Serves simulated boot loaders over the loopback protocol (wire/dfu_loopback/loopback_frames.h) on 127.0.0.1,
// one thread per connection.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "boot_loader.h"

namespace dfu_loopback {

class LoopbackServer {
 public:
  LoopbackServer() = default;
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;
  ~LoopbackServer();

  // Serves `device` under `path` (compared without regard to ASCII case). Before Start.
  void Add(const std::string& path, dfu_sim::BootLoader& device);
  // Listens on 127.0.0.1:port (0: a free port); false when it cannot.
  bool Start(std::uint16_t port);
  std::uint16_t Port() const { return port_; }
  // Waits for a shutdown request at most `timeout`; true when one came.
  bool WaitForShutdown(std::chrono::milliseconds timeout);
  // Stops listening, ends every connection and joins the threads.
  void Stop();

 private:
  void AcceptLoop();
  void Serve(int fd);
  std::vector<std::uint8_t> Handle(const std::vector<std::uint8_t>& request, dfu_sim::BootLoader*& opened,
                                   std::uint64_t& session);
  dfu_sim::BootLoader* Find(const std::string& path) const;
  // The one connection that holds a device: claimed by kOpen, let go by kClose or the end of
  // the connection. A claim names the bus session it was made in.
  bool Claim(dfu_sim::BootLoader* device, std::uint64_t session);
  void Release(dfu_sim::BootLoader*& opened, std::uint64_t session);

  std::vector<std::pair<std::string, dfu_sim::BootLoader*>> devices_;
  int listen_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable shutdownRequested_;
  bool shutdown_ = false;
  bool stopping_ = false;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  void JoinFinishedWorkers();  // with mutex_ held

  std::map<dfu_sim::BootLoader*, std::uint64_t> claims_;  // with mutex_ held
  std::vector<int> connections_;
  std::vector<Worker> workers_;
};

}  // namespace dfu_loopback
