#pragma once

#include <optional>
#include <string>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::store {

// The model selection of a saved session.
struct LlmConfigData {
  std::string provider;
  std::string model;
  // Read and kept when a document carries one, but never written: a stored
  // session holds no credential.
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;

  // {"provider", "model", "base_url"}, base_url null when absent.
  void to_json(json::Writer& w) const;
  static LlmConfigData from_json(const json::Value& v);

  friend bool operator==(const LlmConfigData&, const LlmConfigData&) = default;
};

}  // namespace nyx::store
