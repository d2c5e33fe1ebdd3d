#pragma once

// A context provider as a host would supply one, for tests of the code that
// asks providers: it answers its items or fails, optionally only once a gate
// token is cancelled, and records what it was asked and told.

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "async/cancellation_token.hpp"
#include "base/error.hpp"
#include "core/context/context_provider.hpp"

namespace nyx::context {

// A host provider: answers its items, or fails, after an optional gate; it
// records what it was asked and told.
class HostProvider final : public ContextProvider {
 public:
  HostProvider(std::string name, std::vector<ContextItem> items)
      : name_(std::move(name)), items_(std::move(items)) {}

  std::string name() const override { return name_; }

  boost::asio::awaitable<ContextResult> query(ContextQuery query) override {
    {
      std::lock_guard lock(mu_);
      queries_.push_back(query);
    }
    if (gate_) co_await gate_->cancelled();
    if (fails_) throw Error("query failed", std::runtime_error("backend down"));
    ContextResult r;
    r.provider = name_;
    for (const auto& i : items_) r.add_item(i);
    co_return r;
  }

  boost::asio::awaitable<void> on_turn_complete(std::string session_id, std::string prompt,
                                                std::string response) override {
    {
      std::lock_guard lock(mu_);
      told_.push_back(session_id + "|" + prompt + "|" + response);
    }
    if (fails_) throw std::runtime_error("cannot learn");
    co_return;
  }

  HostProvider& failing() {
    fails_ = true;
    return *this;
  }
  HostProvider& gated(async::CancellationToken gate) {
    gate_ = std::move(gate);
    return *this;
  }
  std::vector<ContextQuery> queries() const {
    std::lock_guard lock(mu_);
    return queries_;
  }
  std::vector<std::string> told() const {
    std::lock_guard lock(mu_);
    return told_;
  }

 private:
  std::string name_;
  std::vector<ContextItem> items_;
  bool fails_ = false;
  std::optional<async::CancellationToken> gate_;
  mutable std::mutex mu_;
  std::vector<ContextQuery> queries_;
  std::vector<std::string> told_;
};

inline std::shared_ptr<HostProvider> provider(std::string name, std::vector<std::string> item_ids) {
  std::vector<ContextItem> items;
  for (auto& id : item_ids) items.push_back(ContextItem::create(std::move(id), ContextType::Resource, "c"));
  return std::make_shared<HostProvider>(std::move(name), std::move(items));
}

inline std::shared_ptr<HostProvider> host_provider(std::string name, std::vector<std::string> item_ids) {
  std::vector<ContextItem> items;
  for (auto& id : item_ids) items.push_back(ContextItem::create(std::move(id), ContextType::Resource, "c"));
  return std::make_shared<HostProvider>(std::move(name), std::move(items));
}

}  // namespace nyx::context
