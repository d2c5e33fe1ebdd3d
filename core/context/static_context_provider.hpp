#pragma once

#include <string>
#include <vector>

#include "core/context/context_provider.hpp"

namespace nyx::context {

// Serves a fixed list of items, in order, within the query's item and token
// limits. The query's text, types, session and options do not filter them.
class StaticContextProvider : public ContextProvider {
 public:
  StaticContextProvider(std::string name, std::vector<ContextItem> items);

  std::string name() const override { return name_; }
  boost::asio::awaitable<ContextResult> query(ContextQuery query) override;

  // What query() answers; never fails. Items without a token count are
  // counted by words. When the very first item alone is over the token
  // limit, it is cut to 4 bytes per token and marked "[context truncated]".
  ContextResult answer(const ContextQuery& query) const;

 private:
  std::string name_;
  std::vector<ContextItem> items_;
};

}  // namespace nyx::context
