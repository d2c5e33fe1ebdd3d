/*
 * Turns parsed QON values into plain C++ types. The attribute readers pick one value through
 * first_attribute and then check its kind, while text in strings, path lists and maps goes through
 * qon_string, so an env call works in each of those places. A value of the wrong kind gives an
 * empty result or is dropped from its list or map, with no error text.
 */
#include "core/config/qon_value.hpp"

#include <cstdlib>

#include "base/text/utf8.hpp"
#include "core/config/saturating_cast.hpp"

namespace nyx::config {

const qon::Value* first_attribute(const qon::Block& block, Keys keys) {
  for (auto key : keys) {
    if (const qon::Value* v = block.attribute(key)) return v;
  }
  return nullptr;
}

std::optional<std::string> qon_string(const qon::Value& value) {
  if (const std::string* s = value.as_string()) return *s;
  const qon::Call* call = value.as_call();
  // The empty check must come before front(). Arguments after the first are ignored, and the name
  // is compared exactly, so ENV(...) gives nothing.
  if (!call || call->name != "env" || call->args.empty()) return std::nullopt;
  auto name = qon_string(call->args.front());
  if (!name) return std::nullopt;
  // A name with a NUL byte cannot name a variable.
  if (name->find('\0') != std::string::npos) return std::nullopt;
  const char* found = std::getenv(name->c_str());
  if (!found) return std::nullopt;
  // Copied at once, since a later setenv may change the storage getenv points to.
  std::string text(found);
  if (!text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::string> qon_string_attr(const qon::Block& block, Keys keys) {
  const qon::Value* v = first_attribute(block, keys);
  return v ? qon_string(*v) : std::nullopt;
}

std::optional<bool> qon_bool_attr(const qon::Block& block, Keys keys) {
  const qon::Value* v = first_attribute(block, keys);
  if (!v || !v->as_bool()) return std::nullopt;
  return *v->as_bool();
}

std::optional<std::uint64_t> qon_usize_attr(const qon::Block& block, Keys keys) {
  const qon::Value* v = first_attribute(block, keys);
  if (!v || !v->as_number()) return std::nullopt;
  double x = *v->as_number();
  // Written as a negated comparison so that NaN is refused too; with x < 0 it would pass and
  // become 0. -0.0 passes and gives 0.
  if (!(x >= 0)) return std::nullopt;
  return saturating_cast<std::uint64_t>(x);
}

std::optional<std::vector<std::filesystem::path>> qon_path_list_attr(const qon::Block& block, Keys keys) {
  const qon::Value* v = first_attribute(block, keys);
  if (!v) return std::nullopt;
  if (const qon::List* items = v->as_list()) {
    std::vector<std::filesystem::path> out;
    for (const auto& item : *items) {
      if (auto s = qon_string(item)) out.emplace_back(*s);
    }
    // An empty list gives an empty vector, which a caller can tell from the nullopt of a missing
    // key.
    return out;
  }
  if (auto s = qon_string(*v)) return std::vector<std::filesystem::path>{std::filesystem::path(*s)};
  return std::nullopt;
}

std::map<std::string, std::string> qon_string_map(const qon::Value& value) {
  std::map<std::string, std::string> out;
  if (const qon::Object* pairs = value.as_object()) {
    for (const auto& [key, item] : *pairs) {
      if (auto s = qon_string(item)) out.insert_or_assign(key, std::move(*s));
    }
  }
  return out;
}

}  // namespace nyx::config
