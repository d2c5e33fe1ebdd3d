#include "core/agent_api/load_code_config.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/error/code_error.hpp"

namespace nyx::agent_api {
namespace {

using error::CodeError;

std::filesystem::path candidate_path(std::string_view source) {
  if (source.size() >= 2 && source.starts_with("~/")) {
    const char* home = std::getenv("HOME");
    if (!home) home = std::getenv("USERPROFILE");
    if (home) return std::filesystem::path(home) / std::string(source.substr(2));
  }
  return std::filesystem::path(std::string(source));
}

// The text after the last dot of the last component; a name whose only dot
// leads it (".qon") has none, and neither has one that is not valid UTF-8.
std::string extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = name.substr(dot + 1);
  return text::is_valid_utf8(ext) ? ext : std::string();
}

// The loader's own text as the cause, without the "Config error: " its
// display form puts in front.
nyx::Error loader_cause(const CodeError& e) {
  if (const auto* config = e.get_if<CodeError::Config>()) return nyx::Error(config->message);
  return nyx::Error(e.message());
}

}  // namespace

config::CodeConfig load_code_config(std::string_view source) {
  const std::filesystem::path path = candidate_path(source);
  const std::string ext = extension_of(path);
  if (ext == "qon") {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      throw CodeError::config(fmt::format("Config file not found: {}", path.string()));
    }
    try {
      return config::CodeConfig::from_file(path);
    } catch (const CodeError& e) {
      throw CodeError::internal(
          nyx::Error(fmt::format("Failed to load config: {}", path.string()), loader_cause(e)));
    }
  }
  if (ext == "hcl")
    throw CodeError::config("HCL config files are not supported in 2.0; rename the file to .qon");
  if (text::trim(source).starts_with('{')) {
    throw CodeError::config("JSON config is not supported; use QON-compatible .qon config");
  }
  if (ext == "json") throw CodeError::config("JSON config files are not supported; use .qon");
  try {
    return config::CodeConfig::from_qon(source);
  } catch (const CodeError& e) {
    throw CodeError::internal(nyx::Error("Failed to parse config as QON string", loader_cause(e)));
  }
}

}  // namespace nyx::agent_api
