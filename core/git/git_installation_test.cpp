/*
 * Runs the installation end to end with real curl, wget and tar against a local HTTP server. The
 * fixture builds a tool directory without git and an archive to serve; each of its tests then sets
 * PATH, which makes the probe fail and sends ensure_installed() on to install(). Request counts,
 * the installed path and the emptiness of the temporary directory show which steps ran. The last
 * test leaves the environment alone and covers the case where git is already there.
 */
#include "core/git/git_installation.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/encoding/sha256.hpp"
#include "base/error.hpp"
#include "base/fs/read_file.hpp"
#include "testing/command.hpp"
#include "testing/http_server.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::git {
namespace {

namespace fs = std::filesystem;

// git hidden from PATH (which holds only the programs the installation
// runs), a home and temp directory of the test's own, and a local download
// site serving a real archive whose "git" is a small script.
class GitInstall : public ::testing::Test {
 protected:
  GitInstall() {
    fs::create_directories(tmp_ / "path");
    fs::create_directories(tmp_ / "home");
    fs::create_directories(tmp_ / "t");
    // git is left out on purpose. Any program the installation starts has to be in this list, or
    // it will not be found under the tests' PATH.
    for (const char* tool : {"curl", "wget", "tar", "gzip", "uname", "sh"}) {
      fs::create_symlink(fs::path("/usr/bin") / tool, tmp_ / "path" / tool);
    }
    // Repeats the choice made by the installation, so the served name matches the one it will
    // request.
    const std::string arch = testing::run_command({"uname", "-m"}).out;
    archive_ = git_archive_name(arch.find("arm") != std::string::npos ? "arm64" : "x86_64");
    bytes_ = make_archive("git");
    server_.route("GET", "/download/mac/" + archive_,
                  testing::Response::text(200, bytes_, "application/gzip"));
    path_env_ = (tmp_ / "path").string();
  }

  // A gzip'd tar holding an executable script at `member`.
  std::string make_archive(const std::string& member) {
    testing::TempDir staging;
    staging.write(member, "#!/bin/sh\necho git version 2.39.3\n");
    // The execute permission is stored in the tar and restored on extraction.
    fs::permissions(staging / member, fs::perms::owner_all);
    const fs::path out = staging / "out.tar.gz";
    auto r =
        testing::run_command({"/usr/bin/tar", "-czf", out.string(), "-C", staging.path().string(), member});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return nyx::fs::read_file(out);
  }

  // Without a digest the map stays empty, which leads to the refusal branch.
  GitInstallSettings settings(std::optional<std::string> digest) {
    GitInstallSettings s;
    s.download_site = server_.url();
    if (digest) s.archive_sha256[archive_] = *digest;
    s.home = tmp_ / "home";
    s.temp_dir = tmp_ / "t";
    return s;
  }

  // Turns the outcome into a string, so success and an exact message can be compared alike.
  // Exceptions other than Error pass through and fail the test.
  static std::string failure(GitInstallation& g) {
    try {
      g.ensure_installed();
      return "no error";
    } catch (const Error& e) {
      return e.what();
    }
  }

  fs::path binary() const { return tmp_ / "home/.local/git/bin/git"; }
  bool temp_is_empty() const { return fs::is_empty(tmp_ / "t"); }

  testing::TempDir tmp_{"nyx-git-install"};
  testing::HttpServer server_;
  std::string archive_;
  std::string bytes_;
  std::string path_env_;
};

TEST_F(GitInstall, InstallsOnceAndIsNotRepeated) {
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}};
  GitInstallation g(settings(encoding::sha256_hex(bytes_)));
  EXPECT_EQ(failure(g), "no error");
  EXPECT_TRUE(g.available());
  EXPECT_TRUE(fs::exists(binary()));
  // One request means curl succeeded and wget was not needed.
  EXPECT_EQ(server_.request_count(), 1u);
  EXPECT_TRUE(temp_is_empty());
  g.ensure_installed();
  EXPECT_EQ(server_.request_count(), 1u);

  // A fresh cell finds the installed binary and downloads nothing.
  GitInstallation again(settings(encoding::sha256_hex(bytes_)));
  // PATH still lacks git, so the probe fails again and it is the existing binary that makes
  // install() return early.
  again.ensure_installed();
  EXPECT_EQ(server_.request_count(), 1u);
}

TEST_F(GitInstall, BinaryUnderUsrBinIsMovedIntoPlace) {
  // The route has to be registered again with the new bytes, and the digest below is computed from
  // them too.
  bytes_ = make_archive("usr/bin/git");
  server_.route("GET", "/download/mac/" + archive_, testing::Response::text(200, bytes_, "application/gzip"));
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}};
  GitInstallation g(settings(encoding::sha256_hex(bytes_)));
  EXPECT_EQ(failure(g), "no error");
  EXPECT_TRUE(fs::exists(binary()));
}

// The download itself succeeds, but the comparison comes before tar, so no binary appears. The
// message is the one for a failed download.
TEST_F(GitInstall, WrongDigestIsRefused) {
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}};
  GitInstallation g(settings(std::string(64, '0')));
  EXPECT_EQ(failure(g),
            "Failed to download git from " + server_.url("/download/mac/" + archive_) +
                ".\nPlease check your internet connection and try again.\nOr download manually from " +
                server_.url());
  EXPECT_FALSE(g.available());
  EXPECT_FALSE(fs::exists(binary()));
  EXPECT_TRUE(temp_is_empty());
}

// The two 404 answers go to curl and wget in the first attempt, as curl's --retry does not repeat
// a 404. The second call starts after that attempt was counted, so it downloads anew instead of
// rethrowing the stored failure.
TEST_F(GitInstall, FailedDownloadLeavesTheCellUnsetAndIsTriedAgain) {
  server_.route_sequence("GET", "/download/mac/" + archive_,
                         {testing::Response::text(404, "no"), testing::Response::text(404, "no"),
                          testing::Response::text(200, bytes_, "application/gzip")});
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}};
  GitInstallation g(settings(encoding::sha256_hex(bytes_)));
  EXPECT_TRUE(failure(g).starts_with("Failed to download git from "));
  EXPECT_EQ(server_.request_count(), 2u);  // curl, then wget
  EXPECT_FALSE(g.available());
  EXPECT_EQ(failure(g), "no error");
  EXPECT_TRUE(g.available());
}

TEST_F(GitInstall, NothingIsDownloadedWithoutASiteOrADigest) {
  // The default settings take the home directory from HOME. Pointing it at the empty test home
  // keeps a git installed in the real one from being found.
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}, {"HOME", (tmp_ / "home").c_str()}};
  GitInstallation defaults;
  EXPECT_TRUE(
      failure(defaults).starts_with("Failed to download git from (no git download site is configured)."));
  GitInstallation no_digest(settings(std::nullopt));
  EXPECT_EQ(failure(no_digest), "Refusing to install git: no SHA-256 digest is configured for " + archive_);
  EXPECT_EQ(server_.request_count(), 0u);
}

// The digest matches these bytes, so the check passes and both tar runs fail. The temporary
// directory is removed while the error unwinds.
TEST_F(GitInstall, ArchiveThatIsNotATarballFailsToExtract) {
  bytes_ = "not a tarball";
  server_.route("GET", "/download/mac/" + archive_, testing::Response::text(200, bytes_));
  testing::ScopedEnv env{{"PATH", path_env_.c_str()}};
  GitInstallation g(settings(encoding::sha256_hex(bytes_)));
  EXPECT_EQ(failure(g), "Failed to extract git tarball");
  EXPECT_TRUE(temp_is_empty());
}

// Needs a machine with a runnable git, since the default settings have no site to download from.
TEST(GitInstallWithGit, GitOnThePathNeedsNoInstallation) {
  GitInstallation g;
  g.ensure_installed();
  EXPECT_TRUE(g.available());
}

}  // namespace
}  // namespace nyx::git
