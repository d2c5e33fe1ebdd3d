/*
 * Probes for a runnable git and, when there is none, installs a prebuilt archive below the home
 * directory. ensure_installed() passes from an atomic flag to the probe and then to a mutex, so
 * that one caller at a time runs install(). That step downloads into a private temporary
 * directory, compares the SHA-256 digest before anything is unpacked, and extracts into the
 * layout's bin directory. A failure is kept together with a counter of finished attempts, which
 * lets callers that waited share it while later callers start afresh.
 */
#include "core/git/git_installation.hpp"

#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "base/encoding/sha256.hpp"
#include "base/error.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/read_file.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/git/blocking_process.hpp"

namespace nyx::git {

namespace {

constexpr std::string_view kNoSite = "(no git download site is configured)";
constexpr std::string_view kManualSite = "https://git-scm.com";

std::string text_of(const std::filesystem::path& p) { return text::from_utf8_lossy(p.native()); }

// An empty HOME counts as unset. The user database is asked next, and a fixed directory ends the
// chain, so the result is never empty.
std::filesystem::path home_directory() {
  if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0') return h;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // pw_dir points into buf, so the path has to be built from it before buf goes out of scope;
    // the return does that.
    return found->pw_dir;
  }
  return "/usr/local";
}

std::filesystem::path temp_directory() {
  if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0') return t;
  return "/tmp";
}

bool exists_any(const std::filesystem::path& p) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as present even when its target is
  // gone.
  return ::lstat(p.c_str(), &st) == 0;
}

async::ProcessOptions program(std::vector<std::string> argv,
                              std::optional<std::filesystem::path> cwd = std::nullopt) {
  async::ProcessOptions o;
  o.argv = std::move(argv);
  o.cwd = std::move(cwd);
  o.output_limit = 1 << 16;
  return o;
}

// Runs a program whose start failure ends the installation with the
// operating system's text.
async::ProcessOutput run_or_fail(async::ProcessOptions options) {
  try {
    return run_process_blocking(std::move(options));
  } catch (const std::exception& e) {
    throw Error(spawn_failure_text(e));
  }
}

// The word becomes part of the archive name and so must lead to a key of archive_sha256. A uname
// that cannot be started is no error here; the default word is used.
std::string architecture_word() {
  try {
    auto out = run_process_blocking(program({"uname", "-m"}));
    if (text::from_utf8_lossy(out.stdout_data).find("arm") != std::string::npos) return "arm64";
  } catch (const std::exception&) {
  }
  return "x86_64";
}

// A git that cannot be started and one that exits with a failure both count as missing.
bool git_runs() {
  try {
    return run_process_blocking(program({"git", "--version"})).success();
  } catch (const std::exception&) {
    return false;
  }
}

// A directory only this user can enter, for the download; removed with its
// content when the installation ends either way.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(const std::filesystem::path& parent) {
    std::string templ = (parent / "nyx-git-XXXXXX").native();
    // mkdtemp writes the chosen name over the X characters, hence the mutable string and the
    // assignment to path_ only afterwards. If it fails, the constructor throws and no destructor
    // runs, so there is nothing to remove.
    if (::mkdtemp(templ.data()) == nullptr) throw Error(fs::os_error_text(errno));
    path_ = templ;
  }
  ~PrivateTempDir() {
    // The error_code overload reports a failed removal instead of throwing it, which matters
    // because this destructor also runs while an installation error is unwinding.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace

GitInstallLayout GitInstallLayout::under(const std::filesystem::path& home) {
  GitInstallLayout l;
  l.install_dir = home / ".local" / "git";
  l.bin_dir = l.install_dir / "bin";
  l.git_binary = l.bin_dir / "git";
  return l;
}

std::string git_archive_name(std::string_view architecture_word) {
  return fmt::format("git-2.39.3-{}-bin.tar.gz", architecture_word);
}

GitInstallation::GitInstallation(GitInstallSettings settings) : settings_(std::move(settings)) {}

GitInstallLayout GitInstallation::layout() const {
  return GitInstallLayout::under(settings_.home ? *settings_.home : home_directory());
}

void GitInstallation::ensure_installed() {
  if (available()) return;
  // Several first callers may each run this probe; that is harmless.
  if (!git_runs()) {
    // Must be read before the lock. Say it reads 0 and another caller's attempt fails during the
    // wait: the counter is then 1, and this caller rethrows that failure instead of downloading
    // again. A caller arriving later reads 1, finds 1 under the lock and makes its own attempt.
    const std::uint64_t seen = finished_attempts_.load(std::memory_order_acquire);
    std::lock_guard lock(install_mu_);
    if (available()) return;
    // Another caller's installation ended while this one waited: its outcome.
    if (finished_attempts_.load(std::memory_order_relaxed) != seen && last_failure_) {
      std::rethrow_exception(last_failure_);
    }
    try {
      install();
      last_failure_ = nullptr;
    } catch (...) {
      // Stored before the counter moves, and under the same lock, so a waiter that sees a changed
      // count also sees the outcome belonging to it.
      last_failure_ = std::current_exception();
      finished_attempts_.fetch_add(1, std::memory_order_release);
      throw;
    }
    finished_attempts_.fetch_add(1, std::memory_order_release);
  }
  // Set outside the lock. A waiter that gets in just before this store calls install() again,
  // which returns early because the binary exists.
  available_.store(true, std::memory_order_release);
}

void GitInstallation::install() {
  const GitInstallLayout l = layout();
  if (exists_any(l.git_binary)) return;

  std::error_code ec;
  std::filesystem::create_directories(l.bin_dir, ec);
  if (ec) throw Error(fs::os_error_text(ec.value()));

  const std::string archive = git_archive_name(architecture_word());
  const std::string site = settings_.download_site.value_or("");
  const std::string address =
      settings_.download_site ? site + "/download/mac/" + archive : std::string(kNoSite);
  // Shared by the missing site, the failed download and the digest mismatch, so all three give the
  // same message. It only builds the error; the caller throws it.
  const auto download_failed = [&] {
    return Error(fmt::format(
        "Failed to download git from {}.\nPlease check your internet connection and try again.\nOr download "
        "manually from {}",
        address, settings_.download_site ? site : std::string(kManualSite)));
  };
  if (!settings_.download_site) throw download_failed();
  // Looked up before any download, so an archive without a digest costs no network traffic.
  const auto digest = settings_.archive_sha256.find(archive);
  if (digest == settings_.archive_sha256.end()) {
    throw Error(fmt::format("Refusing to install git: no SHA-256 digest is configured for {}", archive));
  }

  PrivateTempDir tmp(settings_.temp_dir ? *settings_.temp_dir : temp_directory());
  const std::filesystem::path archive_path = tmp.path() / archive;
  const std::string archive_text = text_of(archive_path);

  // --fail turns an HTTP error status into a failing exit, so that an error page is not taken for
  // the archive. wget is tried when curl ran without success; a curl that cannot be started ends
  // the installation in run_or_fail.
  auto curl = run_or_fail(
      program({"curl", "-L", "--fail", "--retry", "3", "--retry-delay", "2", "-o", archive_text, address}));
  if (!(curl.success() && exists_any(archive_path))) {
    auto wget = run_or_fail(program({"wget", "-O", archive_text, address}));
    if (!(wget.success() && exists_any(archive_path))) throw download_failed();
  }
  // Checked on every download path, and extracted from this same private file.
  if (encoding::sha256_hex(fs::read_file(archive_path)) != digest->second) throw download_failed();

  const std::string bin_text = text_of(l.bin_dir);
  auto first = run_or_fail(program({"tar", "-xzf", archive_text, "-C", bin_text}));
  if (!first.success()) {
    // The same extraction from inside the directory; no shell involved.
    auto again = run_or_fail(program({"tar", "-xzf", archive_text}, l.bin_dir));
    if (!again.success()) throw Error("Failed to extract git tarball");
  }

  // Holds an error of the second extraction until the archive has been removed.
  std::optional<Error> deferred;
  if (!exists_any(l.git_binary)) {
    try {
      // Covers archives with another root. A member usr/bin/git was first unpacked to
      // bin/usr/bin/git; from install_dir it lands in usr/bin and is moved to bin below. A member
      // bin/git lands in place without a move.
      auto second = run_process_blocking(program({"tar", "-xzf", archive_text}, l.install_dir));
      const std::filesystem::path usr_bin = l.install_dir / "usr" / "bin";
      if (second.success() && std::filesystem::is_directory(usr_bin, ec)) {
        std::filesystem::directory_iterator it(usr_bin, ec);
        if (ec) throw Error(fs::os_error_text(ec.value()));
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
          if (ec) break;
          std::error_code move_ec;
          // A failed move is not reported here; the check for the binary at the end decides.
          std::filesystem::rename(it->path(), l.bin_dir / it->path().filename(), move_ec);
        }
      }
    } catch (const std::exception& e) {
      deferred.emplace(spawn_failure_text(e));
    }
  }
  std::filesystem::remove(archive_path, ec);
  if (deferred) throw *deferred;
  if (!exists_any(l.git_binary)) {
    throw Error(fmt::format("Failed to install git. Please download from {}/download/mac", site));
  }
}

GitInstallation& process_git_installation() {
  // Built on the first call, and once even when threads race. Its default settings name no site,
  // so install() can only find an existing binary or fail.
  static GitInstallation installation;
  return installation;
}

void ensure_git_installed() { process_git_installation().ensure_installed(); }

}  // namespace nyx::git
