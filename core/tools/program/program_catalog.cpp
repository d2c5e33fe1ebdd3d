/*
 * Builds named templates of tool calls and keeps them in a list. The builtin functions assemble
 * each template from parameters and steps, and with_builtin_programs feeds them through insert,
 * which keeps names unique. Placeholders such as "{{path}}" are stored as plain text; nothing here
 * replaces them with values.
 */
#include "core/tools/program/program_catalog.hpp"

#include <algorithm>

namespace nyx::tools::program {

ProgramParameter ProgramParameter::optional(std::string name, std::string description,
                                            json::Value default_value) {
  return {std::move(name), std::move(description), std::move(default_value), false};
}

// Callable only on a temporary or a moved step, since it moves the whole step out. The parameter
// hides the member of the same name, hence `this->`.
ProgramStepTemplate ProgramStepTemplate::with_label(std::string label) && {
  this->label = std::move(label);
  return std::move(*this);
}

ProgramTemplate ProgramTemplate::create(std::string name, std::string description) {
  return {std::move(name), std::move(description), {}, {}};
}

ProgramCatalog ProgramCatalog::with_builtin_programs() {
  ProgramCatalog catalog;
  for (auto& program : builtin_program_templates()) catalog.insert(std::move(program));
  return catalog;
}

void ProgramCatalog::insert(ProgramTemplate program) {
  // Replacing in place keeps the position of the held template, so a changed builtin does not move
  // to the end of the list.
  const auto held = std::find_if(templates_.begin(), templates_.end(),
                                 [&](const ProgramTemplate& t) { return t.name == program.name; });
  if (held != templates_.end()) {
    *held = std::move(program);
  } else {
    templates_.push_back(std::move(program));
  }
}

ProgramTemplate program_repo_map() {
  auto program = ProgramTemplate::create("program_repo_map",
                                         "Map the repository shape with root listing and key project files.");
  program.parameters.push_back(
      ProgramParameter::optional("path", "Workspace-relative path to map.", json::Value(".")));
  program.steps.push_back(ProgramStepTemplate{"ls", {{"path", "{{path}}"}}, {}}.with_label("list_root"));
  // One glob step per file, labelled after it, such as "find_go.mod". With the listing step this
  // makes seven steps.
  for (const char* file :
       {"Cargo.toml", "package.json", "pyproject.toml", "go.mod", "README.md", "AGENTS.md"}) {
    program.steps.push_back(
        ProgramStepTemplate{"glob", {{"path", "{{path}}"}, {"pattern", file}}, {}}.with_label(
            std::string("find_") + file));
  }
  return program;
}

ProgramTemplate program_code_search() {
  auto program = ProgramTemplate::create(
      "program_code_search", "Search code with a bounded grep pass and return file/line matches.");
  // A required parameter has no default, so it is built by hand: ProgramParameter::optional sets
  // `required` to false.
  program.parameters.push_back({"query", "Regex or literal pattern to search for.", std::nullopt, true});
  program.parameters.push_back(
      ProgramParameter::optional("path", "Workspace-relative path to search.", json::Value(".")));
  program.parameters.push_back(
      ProgramParameter::optional("glob", "Optional file glob filter.", json::Value("*")));
  // "context" is the number 2 itself, not a placeholder, so no parameter changes it.
  program.steps.push_back(ProgramStepTemplate{
      "grep",
      {{"pattern", "{{query}}"}, {"path", "{{path}}"}, {"glob", "{{glob}}"}, {"context", 2}},
      {}}.with_label("search_code"));
  return program;
}

std::vector<ProgramTemplate> builtin_program_templates() {
  return {program_code_search(), program_repo_map()};
}

}  // namespace nyx::tools::program
