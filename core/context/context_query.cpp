/*
 * Builds a query from the prompt alone, with the limits left at their defaults, and can attach a
 * session id.
 */
#include "core/context/context_query.hpp"

namespace nyx::context {

ContextQuery ContextQuery::create(std::string query) {
  ContextQuery q;
  q.query = std::move(query);
  return q;
}

ContextQuery ContextQuery::with_session_id(std::string id) && {
  session_id = std::move(id);
  return std::move(*this);
}

}  // namespace nyx::context
