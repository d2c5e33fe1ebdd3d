#include "core/llm/http/base_url.hpp"

#include <cstdlib>

#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::llm::http {

namespace {

void strip_trailing_slashes(std::string_view& s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
}

std::optional<std::string> non_empty_env(const char* name) {
  const char* raw = std::getenv(name);
  if (raw == nullptr) return std::nullopt;
  const std::string_view value(raw);
  if (!nyx::text::is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = nyx::text::trim(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string normalize_base_url(std::string_view url) {
  strip_trailing_slashes(url);
  while (url.ends_with("/v1")) url.remove_suffix(3);
  strip_trailing_slashes(url);
  return std::string(url);
}

std::optional<std::string> first_non_empty_env(const char* first, const char* second) {
  if (auto v = non_empty_env(first)) return v;
  return non_empty_env(second);
}

}  // namespace nyx::llm::http
