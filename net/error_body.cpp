#include "net/error_body.hpp"

#include <utility>

namespace nyx::net {

boost::asio::awaitable<std::string> read_error_body(HttpBodyStream body) {
  std::string text;
  while (auto chunk = co_await body.next()) {
    text += *chunk;
    if (text.size() > kMaxErrorBodyBytes) {
      text.resize(kMaxErrorBodyBytes);
      text += " [truncated]";
      break;
    }
  }
  co_return text;
}

}  // namespace nyx::net
