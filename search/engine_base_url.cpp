/*
 * Lets the environment redirect an engine: the name "bing_cn" is looked up as
 * NYX_SEARCH_URL_BING_CN.
 */
#include <cstdlib>
#include <string>

#include "search/engine.hpp"

namespace nyx::search {

std::string engine_base_url(std::string_view name, std::string_view fallback) {
  std::string variable = "NYX_SEARCH_URL_";
  for (char c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) c = '_';
    variable += c;
  }
  const char* value = std::getenv(variable.c_str());
  // A variable that is set but empty counts as unset, so the fallback still applies.
  if (value != nullptr && *value != '\0') return value;
  return std::string(fallback);
}

}  // namespace nyx::search
