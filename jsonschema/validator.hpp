#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace nyx::jsonschema {

namespace detail {
struct CompiledSchema;
}

// One failed check: where in the instance (an RFC 6901 JSON Pointer, empty for
// the root) and why, in plain English.
struct Violation {
  std::string instance_pointer;
  std::string message;

  bool operator==(const Violation&) const = default;
};

// A schema that cannot be compiled. The message is the reason alone; callers
// put it after "invalid JSON Schema: ".
class SchemaError : public Error {
 public:
  explicit SchemaError(std::string reason) : Error(std::move(reason)) {}
};

// Serves an external schema document by its absolute URI (without fragment),
// or nothing. Without a loader every reference outside the schema and the
// bundled draft 2020-12 meta-schemas is a compile error: compiling never
// reaches the network or the file system.
using DocumentLoader = std::function<std::optional<nlohmann::json>(const std::string& uri)>;

struct CompileOptions {
  DocumentLoader loader;
};

// Nesting allowed in a schema document, and in one evaluation (every schema
// applied on the way down, "$ref" hops included).
inline constexpr std::size_t kMaxSchemaDepth = 512;
inline constexpr std::size_t kMaxEvaluationDepth = 1000;

// A compiled JSON Schema (draft 2020-12). Cheap to copy; one validator may be
// used from several threads at once.
class Validator {
 public:
  // Throws SchemaError when `schema` is not a valid schema, a reference does
  // not resolve, or a pattern cannot be taken.
  static Validator compile(const nlohmann::json& schema, const CompileOptions& options = {});

  // Every violation, in keyword order, depth first.
  std::vector<Violation> validate(const nlohmann::json& instance) const;
  // The first `max_violations` of them (at least one is wanted): evaluation
  // stops there, so a huge invalid instance costs no more than the few
  // violations asked for.
  std::vector<Violation> validate(const nlohmann::json& instance, std::size_t max_violations) const;
  // Stops at the first violation.
  bool is_valid(const nlohmann::json& instance) const;

 private:
  explicit Validator(std::shared_ptr<const detail::CompiledSchema> compiled);
  std::shared_ptr<const detail::CompiledSchema> compiled_;
};

}  // namespace nyx::jsonschema
