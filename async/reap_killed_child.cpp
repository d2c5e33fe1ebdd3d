#include "async/reap_killed_child.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <utility>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"

namespace nyx::async {

namespace {

void wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Owns the wait until it has happened: run, or dropped unrun by a pool that
// stopped, it reaps exactly once.
class ReapJob {
 public:
  explicit ReapJob(pid_t pid) : pid_(pid) {}
  ReapJob(ReapJob&& o) noexcept : pid_(std::exchange(o.pid_, -1)) {}
  ReapJob& operator=(ReapJob&&) = delete;
  ~ReapJob() {
    if (pid_ > 0) wait_for(pid_);
  }
  void operator()() { wait_for(std::exchange(pid_, -1)); }

 private:
  pid_t pid_;
};

}  // namespace

void reap_killed_child(pid_t pid) {
  if (pid <= 0) return;
  if (Runtime::on_worker_thread()) {
    boost::asio::post(Runtime::current()->blocking_executor(), ReapJob(pid));
    return;
  }
  wait_for(pid);
}

}  // namespace nyx::async
