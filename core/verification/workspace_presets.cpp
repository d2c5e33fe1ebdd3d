#include "core/verification/workspace_presets.hpp"

#include <system_error>

#include "core/verification/file_contains.hpp"
#include "core/verification/node_preset.hpp"

namespace nyx::verification {
namespace {

bool is_dir(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::is_directory(p, ec);
}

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

std::optional<VerificationPreset> python_preset(const std::filesystem::path& root) {
  const auto pyproject = root / "pyproject.toml";
  const bool has_pyproject = is_file(pyproject);
  const bool has_pytest_ini = is_file(root / "pytest.ini");
  if (!has_pyproject && !has_pytest_ini) return std::nullopt;

  std::vector<VerificationCommand> commands;
  if (is_dir(root / "tests") || file_contains(pyproject, "[tool.pytest") || has_pytest_ini) {
    commands.push_back(
        VerificationCommand::make_required("python:test", "test", "Run Python tests", "python -m pytest"));
  }
  if (is_file(root / "ruff.toml") || is_file(root / ".ruff.toml") || file_contains(pyproject, "[tool.ruff")) {
    commands.push_back(
        optional_command("python:ruff", "lint", "Run Ruff lint checks", "python -m ruff check ."));
  }
  if (is_file(root / "mypy.ini") || is_file(root / ".mypy.ini") || file_contains(pyproject, "[tool.mypy")) {
    commands.push_back(
        optional_command("python:mypy", "type_check", "Run mypy type checking", "python -m mypy ."));
  }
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
  std::vector<VerificationPreset> presets;
  if (is_file(workspace / "Cargo.toml")) presets.push_back(rust_preset());
  if (is_file(workspace / "package.json")) {
    if (auto node = node_verification_preset(workspace)) presets.push_back(std::move(*node));
  }
  if (auto python = python_preset(workspace)) presets.push_back(std::move(*python));
  if (is_file(workspace / "go.mod")) presets.push_back(go_preset());
  return presets;
}

}  // namespace nyx::verification
