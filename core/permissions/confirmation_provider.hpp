#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "async/oneshot.hpp"
#include "base/json/value.hpp"
#include "core/events/session_lane.hpp"

namespace nyx::permissions {

// What a confirmation that times out does.
enum class TimeoutAction : std::uint8_t { Reject, AutoApprove };

// "rejected" or "auto_approved": the action a time-out took, in logs and events.
std::string_view action_taken_text(TimeoutAction action);

// The confirmation settings; disabled by default, so no tool needs one.
struct ConfirmationPolicy {
  bool enabled = false;
  std::uint64_t default_timeout_ms = 30000;
  TimeoutAction timeout_action = TimeoutAction::Reject;
  std::set<queue::SessionLane> yolo_lanes;  // lanes whose tools never need confirmation

  // Every default, confirmation on.
  static ConfirmationPolicy enabled_policy();
  ConfirmationPolicy with_yolo_lanes(const std::vector<queue::SessionLane>& lanes) &&;

  // {"enabled", "default_timeout_ms", "timeout_action", "yolo_lanes"}, in
  // that order; every key is required when read. Throws json::Error.
  json::OrderedValue to_json() const;
  static ConfirmationPolicy from_json(const json::Value& v);

  friend bool operator==(const ConfirmationPolicy&, const ConfirmationPolicy&) = default;
};

struct ConfirmationResponse {
  bool approved = false;
  std::optional<std::string> reason;
};

struct PendingConfirmationInfo {
  std::string tool_id;
  std::string tool_name;
  json::Value arguments;
  std::uint64_t remaining_ms = 0;
};

// Confirmation of tool use by the user: the session's manager, or a provider
// that approves everything. Shared between a session and its runs. A run
// without a provider asks nobody.
class ConfirmationProvider {
 public:
  virtual ~ConfirmationProvider() = default;

  virtual boost::asio::awaitable<bool> requires_confirmation(std::string tool_name) = 0;
  // The answer arrives on the receiver once the user (or a time-out) decides.
  virtual boost::asio::awaitable<async::oneshot::Receiver<ConfirmationResponse>> request_confirmation(
      std::string tool_id, std::string tool_name, json::Value arguments) = 0;
  // Whether a waiting request with the id was found; an error text fails it.
  virtual boost::asio::awaitable<bool> confirm(std::string tool_id, bool approved,
                                               std::optional<std::string> reason) = 0;
  virtual boost::asio::awaitable<ConfirmationPolicy> policy() = 0;
  virtual boost::asio::awaitable<void> set_policy(ConfirmationPolicy policy) = 0;
  // Settles the requests whose time-out has passed; gives their number.
  virtual boost::asio::awaitable<std::size_t> check_timeouts() = 0;
  // Rejects every waiting request; gives their number.
  virtual boost::asio::awaitable<std::size_t> cancel_all() = 0;
  // Takes back, unanswered, the request under the id of a call that stopped
  // waiting for it (its receiver is gone). A request someone still waits for
  // under that id is another call's and stays. Whether one was taken back.
  virtual boost::asio::awaitable<bool> withdraw(std::string tool_id) = 0;
  // A provider that keeps no table has none.
  virtual boost::asio::awaitable<std::vector<PendingConfirmationInfo>> pending_confirmations();
};

}  // namespace nyx::permissions
