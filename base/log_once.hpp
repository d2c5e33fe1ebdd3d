#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace nyx::log {

// The keys a warning was already given for, so that input met again at every
// model turn (a tool name, an agent file) is reported once for the life of
// the process.
class OnceKeys {
 public:
  // True the first time `key` is given.
  bool first(std::string_view key);

 private:
  std::mutex mu_;
  std::set<std::string, std::less<>> seen_;
};

}  // namespace nyx::log
