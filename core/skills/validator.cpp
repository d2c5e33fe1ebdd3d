/*
 * Turns validation errors into text by joining the kind's name and the message.
 */
#include "core/skills/validator.hpp"

namespace nyx::skills {

std::string_view validation_error_kind_name(ValidationErrorKind kind) {
  switch (kind) {
    case ValidationErrorKind::InvalidName: return "InvalidName";
    case ValidationErrorKind::ContentTooLarge: return "ContentTooLarge";
    case ValidationErrorKind::DangerousTools: return "DangerousTools";
    case ValidationErrorKind::ReservedName: return "ReservedName";
    case ValidationErrorKind::PromptInjection: return "PromptInjection";
  }
  // Reached only when the value matches no enumerator, such as one cast from an integer.
  return "InvalidName";
}

std::string SkillValidationError::to_string() const {
  return std::string(validation_error_kind_name(kind)) + ": " + message;
}

}  // namespace nyx::skills
