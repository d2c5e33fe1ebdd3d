#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace nyx::config {

struct ModelModalities {
  std::vector<std::string> input;
  std::vector<std::string> output;

  friend bool operator==(const ModelModalities&, const ModelModalities&) = default;
};

// Prices per token class; the unit is the configuration's own.
struct ModelCost {
  double input = 0;
  double output = 0;
  double cache_read = 0;
  double cache_write = 0;

  friend bool operator==(const ModelCost&, const ModelCost&) = default;
};

// Token limits; 0 means not given.
struct ModelLimit {
  std::uint32_t context = 0;
  std::uint32_t output = 0;

  friend bool operator==(const ModelLimit&, const ModelLimit&) = default;
};

// One `models` block of a provider. The connection settings, when set,
// override the provider's for this model.
struct ModelConfig {
  std::string id;
  std::string name;
  std::string family;
  ModelModalities modalities;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> session_id_header;
  std::optional<std::string> release_date;
  std::map<std::string, std::string> headers;
  ModelCost cost;
  ModelLimit limit;
  bool attachment = false;
  bool reasoning = false;
  bool tool_call = true;
  bool temperature = true;

  // For logs: the API key and the header values show only that they are set.
  std::string debug_string() const;

  friend bool operator==(const ModelConfig&, const ModelConfig&) = default;
};

// One `providers` block.
struct ProviderConfig {
  std::string name;
  std::vector<ModelConfig> models;
  std::optional<std::string> api_key;
  std::optional<std::string> base_url;
  std::optional<std::string> session_id_header;
  std::map<std::string, std::string> headers;

  // For logs: the API keys and the header values show only that they are set.
  std::string debug_string() const;

  friend bool operator==(const ProviderConfig&, const ProviderConfig&) = default;
};

}  // namespace nyx::config
