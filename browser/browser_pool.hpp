#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/mutex.hpp"
#include "async/semaphore.hpp"
#include "browser/page_renderer.hpp"
#include "browser/shutdownable.hpp"

namespace nyx::browser {

struct BrowserProvider {
  enum class Kind { Chrome, Lightpanda };
  Kind kind = Kind::Chrome;
  // Absent: found by browser_status.
  std::optional<std::string> executable;

  friend bool operator==(const BrowserProvider&, const BrowserProvider&) = default;
};

struct BrowserPoolConfig {
  BrowserProvider provider;
  std::vector<std::string> launch_args;
  std::optional<std::string> proxy_url;
  std::size_t max_tabs = 4;
  bool headless = true;
  // Limit of starting the browser until its DevTools endpoint answers.
  std::chrono::milliseconds launch_timeout{20000};
};

// One headless browser, started at the first render and driven over its
// DevTools protocol, with at most `max_tabs` pages open at once. Its profile
// is an empty directory under the temporary directory, removed at shutdown.
class BrowserPool final : public PageRenderer,
                          public Shutdownable,
                          public std::enable_shared_from_this<BrowserPool> {
 public:
  static std::shared_ptr<BrowserPool> create(BrowserPoolConfig config);
  ~BrowserPool() override;

  const BrowserPoolConfig& config() const { return config_; }
  const std::filesystem::path& profile_dir() const { return profile_dir_; }
  // The browser's process id while one runs.
  std::optional<int> browser_pid() const;

  async::Awaitable<std::string> render(std::string url, std::optional<WaitCondition> wait,
                                       std::chrono::milliseconds timeout) override;

  // Refuses new pages, then ends the browser (if one was started) and
  // removes the profile. Safe to call more than once.
  async::Awaitable<void> shutdown() override;

 private:
  struct Running;
  explicit BrowserPool(BrowserPoolConfig config);
  async::Awaitable<std::shared_ptr<Running>> running_browser();
  async::Awaitable<std::shared_ptr<Running>> launch();

  BrowserPoolConfig config_;
  std::filesystem::path profile_dir_;
  async::Mutex lock_;
  async::Semaphore tabs_;
  std::atomic<bool> closed_{false};
  std::shared_ptr<Running> running_;
  mutable std::mutex pid_mutex_;
  std::optional<int> pid_;
};

// The command line the pool starts the browser with.
std::vector<std::string> browser_command(const std::filesystem::path& executable,
                                         const BrowserPoolConfig& config,
                                         const std::filesystem::path& profile_dir, bool as_root);

}  // namespace nyx::browser
