#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config-language/tree.hpp"

// Readers of single QON values. The attribute readers (`_attr`) look the keys
// up in the block in the order given and decide on the first key present,
// even when its value is unusable; each gives nothing when no key is present
// or the value is unusable.
namespace nyx::config {

using Keys = std::initializer_list<std::string_view>;

// A String's text, or the value of the environment variable named by an
// env(...) call (the name itself read with qon_string, so calls nest). An
// unset variable, a value that is not valid UTF-8 and every other value give
// nothing.
std::optional<std::string> qon_string(const qon::Value& value);

std::optional<std::string> qon_string_attr(const qon::Block& block, Keys keys);
std::optional<bool> qon_bool_attr(const qon::Block& block, Keys keys);
// A Number of at least 0, the fraction cut off, above the 64-bit range the
// largest value.
std::optional<std::uint64_t> qon_usize_attr(const qon::Block& block, Keys keys);
// A List gives one path per item that qon_string reads (possibly none); any
// other value that qon_string reads gives that one path.
std::optional<std::vector<std::filesystem::path>> qon_path_list_attr(const qon::Block& block, Keys keys);

// The pairs of an Object whose values qon_string reads; anything else gives
// an empty map.
std::map<std::string, std::string> qon_string_map(const qon::Value& value);

// The value of the first of `keys` present in the block's attributes.
const qon::Value* first_attribute(const qon::Block& block, Keys keys);

}  // namespace nyx::config
