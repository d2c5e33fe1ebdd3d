/*
 * Chooses the verification presets for a workspace by looking for project files at its root. One
 * ProjectFiles object serves the probes for Rust, Node, Python and Go, and the presets that fit
 * are collected in that order. Rust and Go have fixed command lists behind a single marker file,
 * while the Python list is built up from the tools the project shows signs of using. The commands
 * are described here, not run.
 */
#include "core/verification/workspace_presets.hpp"

#include "core/verification/node_preset.hpp"
#include "core/verification/project_files.hpp"

namespace nyx::verification {
namespace {

// Builds through make_required and then clears the flag, so optional and required commands are
// otherwise made alike.
VerificationCommand optional_command(std::string id, std::string kind, std::string description,
                                     std::string command) {
  auto c = VerificationCommand::make_required(std::move(id), std::move(kind), std::move(description),
                                              std::move(command));
  c.required = false;
  return c;
}

VerificationPreset rust_preset() {
  return VerificationPreset::create(
      "rust-default", "rust", "Rust cargo verification",
      {VerificationCommand::make_required("rust:fmt", "format", "Check Rust formatting",
                                          "cargo fmt -- --check"),
       VerificationCommand::make_required("rust:check", "type_check", "Run Rust type checking",
                                          "cargo check"),
       VerificationCommand::make_required("rust:test", "test", "Run Rust tests", "cargo test"),
       optional_command("rust:clippy", "lint", "Run Rust clippy lints", "cargo clippy -- -D warnings")});
}

std::optional<VerificationPreset> python_preset(const ProjectFiles& files) {
  const auto pyproject = files.read("pyproject.toml");
  const bool has_pytest_ini = files.is_file("pytest.ini");
  // A tests directory or ruff.toml alone does not make a Python project; one of these two files
  // must exist.
  if (!pyproject.present && !has_pytest_ini) return std::nullopt;

  std::vector<VerificationCommand> commands;
  // The marker stops before the closing bracket so that [tool.pytest.ini_options] matches too; the
  // Ruff and mypy markers below are cut the same way.
  if (files.is_dir("tests") || file_contains(pyproject, "[tool.pytest") || has_pytest_ini) {
    commands.push_back(
        VerificationCommand::make_required("python:test", "test", "Run Python tests", "python -m pytest"));
  }
  if (files.is_file("ruff.toml") || files.is_file(".ruff.toml") || file_contains(pyproject, "[tool.ruff")) {
    commands.push_back(
        optional_command("python:ruff", "lint", "Run Ruff lint checks", "python -m ruff check ."));
  }
  if (files.is_file("mypy.ini") || files.is_file(".mypy.ini") || file_contains(pyproject, "[tool.mypy")) {
    commands.push_back(
        optional_command("python:mypy", "type_check", "Run mypy type checking", "python -m mypy ."));
  }
  // Reached with a pyproject.toml but no sign of the three tools, for example one holding just
  // [project] with no tests directory beside it; the caller then adds no preset rather than an
  // empty one.
  if (commands.empty()) return std::nullopt;
  return VerificationPreset::create("python-default", "python", "Python project verification",
                                    std::move(commands));
}

VerificationPreset go_preset() {
  return VerificationPreset::create(
      "go-default", "go", "Go module verification",
      {VerificationCommand::make_required("go:test", "test", "Run Go tests", "go test ./..."),
       optional_command("go:vet", "lint", "Run go vet", "go vet ./...")});
}

}  // namespace

std::vector<VerificationPreset> verification_presets_for_workspace(const std::filesystem::path& workspace) {
  const ProjectFiles files(workspace);
  std::vector<VerificationPreset> presets;
  if (files.is_file("Cargo.toml")) presets.push_back(rust_preset());
  if (auto node = node_verification_preset(files)) presets.push_back(std::move(*node));
  if (auto python = python_preset(files)) presets.push_back(std::move(*python));
  if (files.is_file("go.mod")) presets.push_back(go_preset());
  return presets;
}

}  // namespace nyx::verification
