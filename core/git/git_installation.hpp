#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

// Makes sure the `git` program can be run, installing a prebuilt archive
// under the user's home directory when it cannot. Blocking: call it from the
// blocking pool.
namespace nyx::git {

struct GitInstallSettings {
  // Where archives come from ("<site>/download/mac/<archive>"). Unset: git is
  // never downloaded, and a missing git is reported as a failed download.
  std::optional<std::string> download_site;
  // Expected SHA-256 (lower-case hex) per archive name. An archive without
  // one is never installed.
  std::map<std::string, std::string> archive_sha256;
  // Overrides of the home and temporary directories (else HOME or the user
  // database, and TMPDIR or /tmp).
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> temp_dir;
};

// Where an installation lives below a home directory.
struct GitInstallLayout {
  std::filesystem::path install_dir;  // <home>/.local/git
  std::filesystem::path bin_dir;      // <install_dir>/bin
  std::filesystem::path git_binary;   // <bin_dir>/git

  static GitInstallLayout under(const std::filesystem::path& home);
};

// "git-2.39.3-{arm64|x86_64}-bin.tar.gz"
std::string git_archive_name(std::string_view architecture_word);

// The availability cell and the installation it guards. Once a check has
// succeeded, later calls cost one atomic load.
class GitInstallation {
 public:
  explicit GitInstallation(GitInstallSettings settings = {});

  // Returns once git runs or was installed; throws nyx::Error otherwise
  // (leaving the cell unset, so the next call tries again).
  void ensure_installed();

  bool available() const { return available_.load(std::memory_order_acquire); }

 private:
  void install();
  GitInstallLayout layout() const;

  GitInstallSettings settings_;
  std::atomic<bool> available_{false};
  // Installations run one at a time; a caller that waited for another one
  // takes its outcome.
  std::mutex install_mu_;
  std::atomic<std::uint64_t> finished_attempts_{0};
  std::exception_ptr last_failure_;  // of the last installation, guarded by install_mu_
};

// The process-wide installation, with the default settings.
GitInstallation& process_git_installation();

// process_git_installation().ensure_installed()
void ensure_git_installed();

}  // namespace nyx::git
