// ToolRegistry::validate_arguments: the tool's parameter schema, compiled
// once per schema text, checked against a call's arguments.
#include <mutex>

#include "base/encoding/hasher.hpp"
#include "base/json/writer.hpp"
#include "base/text/char_boundary.hpp"
#include "core/tools/tool_registry.hpp"

namespace nyx::tools {
namespace {

constexpr std::size_t kMaxReportedErrors = 8;
constexpr std::size_t kMaxValidationTextBytes = 4096;

std::uint64_t schema_fingerprint(std::string_view text) {
  encoding::Hasher h;
  h.write_usize(text.size());
  h.write(text);
  return h.finish();
}

}  // namespace

std::optional<std::string> ToolRegistry::validate_arguments(std::string_view name,
                                                            const json::Value& arguments) const {
  auto tool = get(name);
  if (!tool) return std::nullopt;  // the execution answers unknown names itself

  const json::SharedValue schema = tool->shared_parameters();
  std::optional<ArgumentValidatorCacheEntry> kept;
  {
    std::shared_lock lock(cache_mu_);
    if (auto it = validator_cache_.find(std::string(name)); it != validator_cache_.end()) kept = it->second;
  }
  std::optional<CachedArgumentValidator> cached;
  if (kept && &kept->schema.get() == &schema.get()) cached = std::move(kept->validator);
  if (!cached) {
    // The writer cannot fail: text that is not UTF-8 is written replaced.
    const std::string text = json::to_string(schema.get());
    if (text.size() > kMaxParameterSchemaBytes) {
      return "tool parameter schema exceeds the " + std::to_string(kMaxParameterSchemaBytes) +
             " byte safety limit";
    }
    const std::uint64_t fingerprint = schema_fingerprint(text);
    if (kept && kept->fingerprint == fingerprint) {
      cached = std::move(kept->validator);
    } else {
      // Compiled without a document loader: a schema can never make the
      // runtime fetch a URL or read a file, and its patterns run on RE2.
      try {
        cached.emplace(jsonschema::Validator::compile(schema.get()));
      } catch (const std::exception& e) {
        cached.emplace(std::string("tool has an invalid parameter schema: ") + e.what());
      }
    }
    std::unique_lock lock(cache_mu_);
    validator_cache_.insert_or_assign(std::string(name),
                                      ArgumentValidatorCacheEntry{fingerprint, schema, *cached});
  }
  if (const auto* invalid = std::get_if<std::string>(&*cached)) return *invalid;

  // One past what is shown tells whether more were left out; the validator
  // stops there, however many more a large argument would give.
  const auto violations =
      std::get<jsonschema::Validator>(*cached).validate(arguments, kMaxReportedErrors + 1);
  if (violations.empty()) return std::nullopt;
  std::string out;
  const std::size_t shown = std::min(violations.size(), kMaxReportedErrors);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) out += "; ";
    const auto& v = violations[i];
    out += v.instance_pointer.empty() ? std::string("$") : v.instance_pointer;
    out += ": ";
    out += v.message;
  }
  if (violations.size() > kMaxReportedErrors) out += "; additional validation errors omitted";
  if (out.size() > kMaxValidationTextBytes)
    out.resize(text::floor_char_boundary(out, kMaxValidationTextBytes));
  return out;
}

}  // namespace nyx::tools
