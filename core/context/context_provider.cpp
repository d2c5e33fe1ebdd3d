/*
 * Supplies the default end-of-turn notification: a coroutine that completes without doing
 * anything.
 */
#include "core/context/context_provider.hpp"

namespace nyx::context {

boost::asio::awaitable<void> ContextProvider::on_turn_complete(std::string, std::string, std::string) {
  co_return;
}

}  // namespace nyx::context
