#include "testing/local_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "testing/free_port.hpp"

extern char** environ;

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

// Reaps `pid` if it has exited; true when it has.
bool reaped(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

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
    if (options.basic_auth)
      config += "BasicAuth " + options.basic_auth->first + " " + options.basic_auth->second + "\n";
    std::filesystem::path conf = dir_.write("tinyproxy.conf", config);

    std::string program = "tinyproxy";
    std::string flag_d = "-d";
    std::string flag_c = "-c";
    std::string conf_text = conf.string();
    std::vector<char*> argv{program.data(), flag_d.data(), flag_c.data(), conf_text.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    int rc = ::posix_spawnp(&pid_, program.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
      pid_ = -1;
      throw Error(std::string("Failed to start tinyproxy: ") + std::strerror(rc));
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (reaped(pid_)) {
        pid_ = -1;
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
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < deadline) {
    if (reaped(pid_)) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string LocalProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LocalProxy::log() const {
  std::ifstream in(dir_.path() / "proxy.log");
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace nyx::testing
