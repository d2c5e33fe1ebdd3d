#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/json/value.hpp"

// Named templates of tool-call sequences. The program tool accepts a catalog
// and does not consult it: no template is offered to the model.
namespace nyx::tools::program {

struct ProgramParameter {
  std::string name;
  std::string description;
  std::optional<json::Value> default_value;
  bool required = false;

  static ProgramParameter optional(std::string name, std::string description, json::Value default_value);
};

// One call; a string argument "{{name}}" stands for the parameter of that name.
struct ProgramStepTemplate {
  std::string tool;
  json::Value arguments = json::Value::object();
  std::optional<std::string> label;

  ProgramStepTemplate with_label(std::string label) &&;
};

struct ProgramTemplate {
  std::string name;
  std::string description;
  std::vector<ProgramParameter> parameters;
  std::vector<ProgramStepTemplate> steps;

  static ProgramTemplate create(std::string name, std::string description);
};

// Templates in insertion order, names unique.
class ProgramCatalog {
 public:
  static ProgramCatalog with_builtin_programs();

  // A template of a name already held replaces that one in its place;
  // another is appended.
  void insert(ProgramTemplate program);
  const std::vector<ProgramTemplate>& templates() const { return templates_; }

 private:
  std::vector<ProgramTemplate> templates_;
};

ProgramTemplate program_repo_map();
ProgramTemplate program_code_search();
// program_code_search, then program_repo_map.
std::vector<ProgramTemplate> builtin_program_templates();

}  // namespace nyx::tools::program
