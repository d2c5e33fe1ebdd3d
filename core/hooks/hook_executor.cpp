#include "core/hooks/hook_executor.hpp"

namespace nyx::hooks {

boost::asio::awaitable<void> HookExecutor::record_run_cancelled(std::string, std::string, std::string) {
  co_return;
}

}  // namespace nyx::hooks
