#include "core/tools/builtin/web_search/browser_pool_cleanup.hpp"

#include "async/runtime.hpp"
#include "async/timeout.hpp"
#include "base/log.hpp"

namespace nyx::tools::builtin::web_search {

namespace {

constexpr std::string_view kCleanupLogTarget = "nyx_code_core::tools::builtin::web_search";

async::Awaitable<void> shut_down(std::shared_ptr<browser::Shutdownable> pool) { co_await pool->shutdown(); }

}  // namespace

async::Awaitable<void> BrowserPoolCleanup::shutdown() {
  if (!pool_) co_return;
  auto done = co_await async::with_timeout(grace_, shut_down(pool_));
  if (done) {
    pool_.reset();
    co_return;
  }
  NYX_LOG(Warn, kCleanupLogTarget,
          "Headless browser cleanup exceeded the 2s foreground grace; continuing in background");
}

BrowserPoolCleanup::~BrowserPoolCleanup() {
  auto pool = std::move(pool_);
  if (!pool) return;
  if (async::Runtime::current() == nullptr) {
    NYX_LOG(Warn, kCleanupLogTarget,
            "Headless browser cleanup could not be scheduled outside an async runtime",
            {"error", "no async runtime on this thread"});
    return;
  }
  // Its failure is logged by the pool's own shutdown.
  async::spawn(shut_down(std::move(pool))).detach();
}

}  // namespace nyx::tools::builtin::web_search
