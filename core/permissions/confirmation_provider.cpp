/*
 * Supplies an empty list of waiting requests to providers that do not override it.
 */
#include "core/permissions/confirmation_provider.hpp"

namespace nyx::permissions {

boost::asio::awaitable<std::vector<PendingConfirmationInfo>> ConfirmationProvider::pending_confirmations() {
  co_return std::vector<PendingConfirmationInfo>{};
}

}  // namespace nyx::permissions
