/*
 * Builds a CodeConfig from QON text, given directly or read from a file. The parsed document is a
 * list of top-level blocks, applied in order to one record that begins with its start values. Most
 * later settings overwrite earlier ones, while providers and MCP servers are appended. Text that
 * cannot be read or parsed, and blocks without a required label, end the load with a CodeError, so
 * no half-filled record is returned.
 */
#include <fmt/format.h>

#include <utility>

#include "base/error.hpp"
#include "base/fs/read_file.hpp"
#include "base/log.hpp"
#include "base/text/ascii_case.hpp"
#include "base/text/trim.hpp"
#include "config-language/parser.hpp"
#include "core/config/blocks.hpp"
#include "core/config/code_config.hpp"
#include "core/config/qon_value.hpp"
#include "core/config/saturating_cast.hpp"
#include "core/error/code_error.hpp"

namespace nyx::config {
namespace {

using error::CodeError;

constexpr std::string_view kLoaderTarget = "nyx_code_core::config::loader";

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// A value that yields no string leaves the field untouched, so it cannot clear an earlier setting.
void set_if(std::optional<std::string>& field, const qon::Value& value) {
  if (auto s = qon_string(value)) field = std::move(*s);
}

// A token count: a Number not below 0, the fraction cut off, clamped to u32.
std::optional<std::uint32_t> token_count(const qon::Value* value) {
  // The negated comparison also refuses NaN, for which a plain test for below zero would be false.
  // A refused value such as -5 keeps the caller's current limit.
  if (!value || !value->as_number() || !(*value->as_number() >= 0)) return std::nullopt;
  // 4096.7 gives 4096, and 1e12 gives 4294967295.
  return saturating_cast<std::uint32_t>(*value->as_number());
}

// Items that are not strings are skipped, so a list of "a", 1 and "b" gives a and b. A bare string
// is not a list and gives an empty result.
std::vector<std::string> modality_list(const qon::Value& value) {
  std::vector<std::string> out;
  if (const qon::List* items = value.as_list()) {
    for (const auto& item : *items) {
      if (auto s = qon_string(item)) out.push_back(std::move(*s));
    }
  }
  return out;
}

void warn_flat_limit(const std::string& provider, const std::string& model, std::string_view field) {
  NYX_LOG(Warn, kLoaderTarget,
          "Flat QON model token limit fields are deprecated; use limit = { output = ..., context = ... }",
          {"provider", provider}, {"model", model}, {"field", field});
}

// The text settings are taken in attribute order, which is the order in which
// each key first appears in the source: of two spellings of one setting
// ("apiKey" and "api_key"), the one written later wins.
ModelConfig parse_model_block(const qon::Block& block, const std::string& provider) {
  // The label becomes the id that llm_config matches on; an id attribute does not replace it.
  if (block.labels.empty()) {
    throw CodeError::config("models block requires a label (e.g., models \"gpt-4\" { ... })");
  }
  ModelConfig m;
  m.id = block.labels.front();
  m.name = m.id;
  for (const auto& [key, value] : block.attributes) {
    if (key == "name") {
      if (auto s = qon_string(value)) m.name = std::move(*s);
    } else if (key == "family") {
      if (auto s = qon_string(value)) m.family = std::move(*s);
    } else if (key == "apiKey" || key == "api_key") {
      set_if(m.api_key, value);
    } else if (key == "baseUrl" || key == "base_url") {
      set_if(m.base_url, value);
    } else if (key == "headers") {
      m.headers = qon_string_map(value);
    } else if (key == "sessionIdHeader" || key == "session_id_header") {
      set_if(m.session_id_header, value);
    } else if (key == "releaseDate" || key == "release_date") {
      set_if(m.release_date, value);
    } else if (key == "attachment") {
      if (auto b = qon_bool_attr(block, {"attachment"})) m.attachment = *b;
    } else if (key == "reasoning") {
      if (auto b = qon_bool_attr(block, {"reasoning"})) m.reasoning = *b;
    } else if (key == "toolCall" || key == "tool_call") {
      // Both spellings run the same lookup over the whole block, so unlike the text settings the
      // result does not depend on which was written later. A value that is no boolean, such as
      // "no", leaves the flag as it is.
      if (auto b = qon_bool_attr(block, {"toolCall", "tool_call"})) m.tool_call = *b;
    } else if (key == "temperature") {
      if (auto b = qon_bool_attr(block, {"temperature"})) m.temperature = *b;
    } else if (key == "modalities") {
      // Each direction is replaced on its own: naming only input keeps the current output list.
      if (!value.as_object()) continue;
      if (const qon::Value* in = value.find("input")) m.modalities.input = modality_list(*in);
      if (const qon::Value* out = value.find("output")) m.modalities.output = modality_list(*out);
    } else if (key == "cost") {
      if (!value.as_object()) continue;
      // The second name is tried only when the first is absent, so cache_read = 0.5 beats
      // cacheRead = 9 in either order. A first name holding something other than a number gives
      // null, and the current cost stays.
      auto number = [&](std::string_view a, std::string_view b = {}) -> const double* {
        const qon::Value* v = value.find(a);
        if (!v && !b.empty()) v = value.find(b);
        return v ? v->as_number() : nullptr;
      };
      if (const double* x = number("input")) m.cost.input = *x;
      if (const double* x = number("output")) m.cost.output = *x;
      if (const double* x = number("cache_read", "cacheRead")) m.cost.cache_read = *x;
      if (const double* x = number("cache_write", "cacheWrite")) m.cost.cache_write = *x;
    } else if (key == "limit") {
      if (!value.as_object()) continue;
      // Shares its target with the flat maxTokens below; when both are usable, the one applied
      // later wins.
      if (auto n = token_count(value.find("output"))) m.limit.output = *n;
      if (auto n = token_count(value.find("context"))) m.limit.context = *n;
    } else if (key == "maxTokens") {
      // Warns before the value is checked, so an unusable value is reported as well although it
      // changes nothing.
      warn_flat_limit(provider, m.id, "maxTokens");
      if (auto n = token_count(&value)) m.limit.output = *n;
    } else if (key == "contextTokens") {
      warn_flat_limit(provider, m.id, "contextTokens");
      if (auto n = token_count(&value)) m.limit.context = *n;
    }
  }
  return m;
}

ProviderConfig parse_provider_block(const qon::Block& block) {
  if (block.labels.empty()) {
    throw CodeError::config("providers block requires a label (e.g., providers \"openai\" { ... })");
  }
  ProviderConfig p;
  p.name = block.labels.front();
  for (const auto& [key, value] : block.attributes) {
    if (key == "apiKey" || key == "api_key") {
      set_if(p.api_key, value);
    } else if (key == "baseUrl" || key == "base_url") {
      set_if(p.base_url, value);
    } else if (key == "headers") {
      // Replaces the whole map; merging with the model's headers waits until llm_config.
      p.headers = qon_string_map(value);
    } else if (key == "sessionIdHeader" || key == "session_id_header") {
      set_if(p.session_id_header, value);
    }
  }
  // Only nested blocks become models; an attribute such as models = "m" matches no branch above
  // and is ignored. Order and duplicates are kept, and llm_config takes the first match.
  for (const auto& nested : block.blocks) {
    if (nested.name == "models") p.models.push_back(parse_model_block(nested, p.name));
  }
  return p;
}

// A top-level assignment such as max_tool_rounds = 40 arrives as a block holding an attribute of
// the same name, which is why many branches look up their own name inside the block. Names are
// matched with their letter case, and unknown ones are ignored.
void apply_block(CodeConfig& c, const qon::Block& block) {
  const std::string& name = block.name;
  if (name == "os") {
    std::optional<std::string> text;
    // A label wins over the attributes, which are then not looked at.
    if (!block.labels.empty()) {
      text = block.labels.front();
    } else {
      text = qon_string_attr(block, {"os", "address", "url", "baseUrl", "base_url"});
    }
    if (text) {
      std::string_view trimmed = text::trim(*text);
      // Blank text keeps an earlier value instead of storing an empty address.
      if (!trimmed.empty()) c.os = OsConfig{std::string(trimmed)};
    }
  } else if (name == "queue") {
    c.queue = parse_queue_block(block);
  } else if (name == "memory") {
    // The current record is passed in, so a second memory block adds to the first. Queue, search
    // and document parser blocks replace their record whole.
    c.memory = parse_memory_block(block, c.memory);
  } else if (name == "search") {
    c.search = parse_search_block(block);
  } else if (name == "skills" || name == "skill_dirs") {
    // An empty list clears the earlier paths, but a value that yields no list, such as 5, keeps
    // them.
    if (auto paths = qon_path_list_attr(block, {"skill_dirs", "skills"})) c.skill_dirs = std::move(*paths);
  } else if (name == "agent_dirs") {
    if (auto paths = qon_path_list_attr(block, {"agent_dirs"})) c.agent_dirs = std::move(*paths);
  } else if (name == "memoryDir" || name == "memory_dir") {
    if (auto s = qon_string_attr(block, {"memory_dir", "memoryDir"})) c.memory_dir = std::move(*s);
  } else if (name == "providers") {
    c.providers.push_back(parse_provider_block(block));
  } else if (is_one_of(name, {"mcpServers", "mcp_server", "mcp_servers"})) {
    c.mcp_servers.push_back(parse_mcp_server_block(block));
  } else if (name == "storage_url") {
    if (auto s = qon_string_attr(block, {"storage_url"})) c.storage_url = std::move(*s);
  } else if (name == "sessions_dir") {
    if (auto s = qon_string_attr(block, {"sessions_dir"})) c.sessions_dir = std::move(*s);
  } else if (name == "default_model") {
    if (!block.labels.empty()) {
      c.default_model = block.labels.front();
    } else if (auto s = qon_string_attr(block, {"default_model"})) {
      c.default_model = std::move(*s);
    }
  } else if (name == "auto_parallel" || name == "auto_parallel_enabled") {
    if (auto b = qon_bool_attr(block, {"auto_parallel", "auto_parallel_enabled"})) c.auto_parallel = *b;
  } else if (name == "documentParser" || name == "document_parser") {
    c.document_parser = parse_document_parser_block(block);
  } else if (is_one_of(name, {"llm_api_timeout_ms", "api_timeout_ms", "model_api_timeout_ms"})) {
    if (auto n = qon_usize_attr(block, {"llm_api_timeout_ms", "api_timeout_ms", "model_api_timeout_ms"})) {
      c.llm_api_timeout_ms = *n;
    }
  } else if (name == "storage_backend") {
    if (auto s = qon_string_attr(block, {"storage_backend"})) {
      const std::string word = text::ascii_lowercase(*s);
      // A string other than memory or custom selects File, even after an earlier "memory"; a value
      // that is not a string changes nothing.
      c.storage_backend = word == "memory"   ? StorageBackend::Memory
                          : word == "custom" ? StorageBackend::Custom
                                             : StorageBackend::File;
    }
  } else if (name == "max_tool_rounds") {
    if (auto n = qon_usize_attr(block, {"max_tool_rounds"})) c.max_tool_rounds = *n;
  } else if (name == "auto_delegation") {
    c.auto_delegation = parse_auto_delegation_block(block, c.auto_delegation);
  } else if (name == "thinking_budget") {
    if (auto n = qon_usize_attr(block, {"thinking_budget"})) c.thinking_budget = *n;
  } else if (name == "max_parallel_tasks") {
    if (auto n = qon_usize_attr(block, {"max_parallel_tasks"})) c.max_parallel_tasks = *n;
  }
}

}  // namespace

CodeConfig CodeConfig::from_qon(std::string_view text) {
  qon::Document doc;
  // Only the parse is guarded here. Errors thrown while blocks are applied pass through without
  // the "Failed to parse QON" text.
  try {
    doc = qon::parse_qon(text);
  } catch (const qon::ParseError& e) {
    throw CodeError::config(fmt::format("Failed to parse QON: {}", e.what()));
  }
  CodeConfig c;
  for (const auto& block : doc.blocks) apply_block(c, block);
  // Must follow the loop: the top-level value wins over the one inside auto_delegation in either
  // order, and a later auto_delegation block would otherwise override it.
  if (c.auto_parallel) c.auto_delegation.auto_parallel = *c.auto_parallel;
  return c;
}

// Reading and parsing are wrapped separately, so that the message names the path and tells which
// step failed.
CodeConfig CodeConfig::from_file(const std::filesystem::path& path) {
  std::string text;
  try {
    text = fs::read_text_file(path);
  } catch (const nyx::Error& e) {
    throw CodeError::config(
        fmt::format("Failed to read config file {}: {}", path.string(), e.chain().back()));
  }
  try {
    return from_qon(text);
  } catch (const CodeError& e) {
    // The inner message already begins with "Config error: ", so the prefix appears twice in the
    // result.
    throw CodeError::config(fmt::format("Failed to parse QON config {}: {}", path.string(), e.message()));
  }
}

}  // namespace nyx::config
