#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nyx::skills {

struct Skill;

// The rule a skill validator found broken.
enum class ValidationErrorKind : std::uint8_t {
  InvalidName,
  ContentTooLarge,
  DangerousTools,
  ReservedName,
  PromptInjection
};

std::string_view validation_error_kind_name(ValidationErrorKind kind);

struct SkillValidationError {
  ValidationErrorKind kind = ValidationErrorKind::InvalidName;
  std::string message;

  // "{kind}: {message}".
  std::string to_string() const;
};

// A check a registry applies before it takes a skill. None is installed
// unless a caller installs one.
class SkillValidator {
 public:
  virtual ~SkillValidator() = default;
  virtual std::optional<SkillValidationError> validate(const Skill& skill) const = 0;
};

}  // namespace nyx::skills
