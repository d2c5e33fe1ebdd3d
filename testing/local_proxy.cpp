#include "testing/local_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "async/cancellation_token.hpp"
#include "async/process.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"
#include "testing/free_port.hpp"

namespace nyx::testing {

namespace {

bool accepts_connections(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The proxy runs as a task of its own small runtime until `stop` is cancelled:
// then it gets SIGTERM, SIGKILL after a grace period, and is reaped.
struct LocalProxy::Running {
  async::Runtime runtime{{.worker_threads = 1, .blocking_threads = 1}};
  async::CancellationToken stop;
  async::JoinHandle<async::ProcessOutput> proxy;
};

LocalProxy::LocalProxy() : LocalProxy(Options{}) {}

LocalProxy::LocalProxy(Options options) : dir_("nyx-proxy") {
  // The port can be taken between the probe and tinyproxy's bind; try again then.
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_port();
    std::string config = "Port " + std::to_string(port_) +
                         "\n"
                         "Listen 127.0.0.1\n"
                         "Allow 127.0.0.1\n"
                         "Timeout 60\n"
                         "MaxClients 100\n"
                         "LogLevel Info\n"
                         "LogFile \"" +
                         (dir_.path() / "proxy.log").string() + "\"\n";
    if (options.upstream_port)
      config += "Upstream http 127.0.0.1:" + std::to_string(*options.upstream_port) + "\n";
    if (options.basic_auth)
      config += "BasicAuth " + options.basic_auth->first + " " + options.basic_auth->second + "\n";
    std::filesystem::path conf = dir_.write("tinyproxy.conf", config);

    async::ProcessOptions process;
    process.argv = {"tinyproxy", "-d", "-c", conf.string()};
    process.kill_grace = std::chrono::seconds(3);
    running_ = std::make_unique<Running>();
    running_->proxy = running_->runtime.spawn(async::run_process(std::move(process), running_->stop));

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (running_->proxy.is_finished()) {
        // It could not start, or it exited (its port was taken): the first
        // is final, the second worth another port.
        auto ended = running_->runtime.block_on(running_->proxy.join_result());
        running_.reset();
        try {
          std::move(ended).get();
        } catch (const std::exception& e) {
          throw Error(std::string("Failed to start tinyproxy: ") + e.what());
        }
        break;
      }
      // The log line comes after the bind, so a port taken by someone else in
      // the meantime is not mistaken for ours.
      if (log().find("Accepting connections") != std::string::npos && accepts_connections(port_)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
  }
  throw Error("Failed to start tinyproxy: it never listened on its port; log: " + log());
}

LocalProxy::~LocalProxy() { stop(); }

void LocalProxy::stop() {
  if (!running_) return;
  running_->stop.cancel();
  running_->runtime.block_on(running_->proxy.join_result());
  running_.reset();
}

std::string LocalProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalProxy::log() const {
  std::ifstream in(dir_.path() / "proxy.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nyx::testing
