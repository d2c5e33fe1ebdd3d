/*
 * Derives a verification preset from a project's package.json. The runner comes from the
 * "packageManager" member or, failing that, from the lock files, and each known script that the
 * package declares becomes one command for that runner. A missing or unusable package.json, or one
 * with none of the known scripts, gives no preset rather than an error.
 */
#include "core/verification/node_preset.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <string>
#include <string_view>

#include "base/json/parser.hpp"
#include "base/log.hpp"

namespace nyx::verification {
namespace {

// Runner names are words like npm, pnpm or yarn; anything that could change
// the shell command line around it is refused.
bool is_plain_runner_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  });
}

std::optional<std::string> runner_from_package_manager(const json::Value& package) {
  auto it = package.find("packageManager");
  if (it == package.end() || !it->is_string()) return std::nullopt;
  const auto& text = it->get_ref<const std::string&>();
  const auto at = text.find('@');
  if (at == std::string::npos) return std::nullopt;
  std::string runner = text.substr(0, at);
  // The name becomes part of a shell command line, so one like "npm;x" is refused, since ";" could
  // start a second command.
  if (!is_plain_runner_name(runner)) {
    NYX_LOG(Warn, kVerificationLogTarget, "Ignoring packageManager whose runner name is not a plain word",
            {"package_manager", text});
    return std::nullopt;
  }
  return runner;
}

// The first match wins, so a project with both a pnpm and a yarn lock file counts as pnpm; npm is
// the answer when none is found.
std::string runner_from_lock_files(const ProjectFiles& files) {
  if (files.is_file("pnpm-lock.yaml")) return "pnpm";
  if (files.is_file("yarn.lock")) return "yarn";
  if (files.is_file("bun.lockb") || files.is_file("bun.lock")) return "bun";
  return "npm";
}

// For the script "lint" this gives "npm run lint", "yarn lint" or "bun run lint"; npm's short form
// is used for "test" alone. A declared runner not known here gets the "run" form.
std::string command_line(const std::string& runner, std::string_view script) {
  if (runner == "bun") return fmt::format("bun run {}", script);
  if (runner == "npm") return script == "test" ? std::string("npm test") : fmt::format("npm run {}", script);
  if (runner == "pnpm" || runner == "yarn") return fmt::format("{} {}", runner, script);
  return fmt::format("{} run {}", runner, script);
}

struct ScriptEntry {
  std::string_view script;
  std::string_view kind;
  std::string_view description;
  bool required;
};

// The order here is the order of the commands in the preset. Only the tests are required.
constexpr ScriptEntry kScripts[] = {
    {"test", "test", "Run JavaScript tests", true},
    {"typecheck", "type_check", "Run JavaScript type checks", false},
    {"lint", "lint", "Run JavaScript lint checks", false},
};

}  // namespace

std::optional<VerificationPreset> node_verification_preset(const ProjectFiles& files) {
  const auto text = files.read("package.json").text;
  if (!text) return std::nullopt;
  json::Value package;
  try {
    // A key given twice is still JSON: the later member counts.
    package = json::parse(*text, {.duplicates = json::Duplicates::keep_last});
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!package.is_object()) return std::nullopt;
  auto scripts = package.find("scripts");
  if (scripts == package.end() || !scripts->is_object()) return std::nullopt;

  std::optional<std::string> declared = runner_from_package_manager(package);
  // Lock files are looked at only when the package declares no usable runner.
  const std::string runner = declared ? std::move(*declared) : runner_from_lock_files(files);

  std::vector<VerificationCommand> commands;
  for (const auto& e : kScripts) {
    // Only the presence of the key counts; the script's value is not looked at.
    if (!scripts->contains(e.script)) continue;
    auto command =
        VerificationCommand::make_required(fmt::format("node:{}", e.script), std::string(e.kind),
                                           std::string(e.description), command_line(runner, e.script));
    // make_required sets the flag to true, so the table's value has to be put in afterwards.
    command.required = e.required;
    commands.push_back(std::move(command));
  }
  if (commands.empty()) return std::nullopt;
  return VerificationPreset::create("node-default", "node", "Node.js package verification",
                                    std::move(commands));
}

}  // namespace nyx::verification
