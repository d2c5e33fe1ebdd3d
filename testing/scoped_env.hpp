#pragma once

// Environment variables set (or removed) for the lifetime of an object, then
// put back as they were. Tests that use it run one per process (ctest), so
// the process-wide environment is theirs.
//
//   ScopedEnv env{{"HTTP_PROXY", proxy.url().c_str()}, {"http_proxy", nullptr}};

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace nyx::testing {

class ScopedEnv {
 public:
  using Var = std::pair<const char*, const char*>;  // name, value (nullptr: removed)

  ScopedEnv(std::initializer_list<Var> vars) : ScopedEnv(std::vector<Var>(vars)) {}
  explicit ScopedEnv(const std::vector<Var>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Every proxy variable an HTTP client might read, removed.
std::vector<ScopedEnv::Var> no_proxy_variables();

}  // namespace nyx::testing
