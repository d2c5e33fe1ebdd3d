/*
 * Checks the test helpers themselves: GitRepo against the real git command, and run_command
 * against small shell scripts. The expected texts are git's exact output, so they depend on the
 * environment GitRepo sets.
 */
#include "testing/git_repo.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/command.hpp"

namespace nyx::testing {
namespace {

TEST(GitRepoTest, CommitsFilesWithLocalIdentity) {
  GitRepo repo;
  EXPECT_TRUE(std::filesystem::is_directory(repo.path() / ".git"));
  std::string first = repo.commit("first", {{"README.md", "hello\n"}, {"src/main.c", "int main(){}\n"}});
  // A full SHA-1 id in hexadecimal.
  EXPECT_EQ(first.size(), 40u);
  EXPECT_EQ(repo.head(), first);
  EXPECT_EQ(repo.git({"log", "-1", "--format=%an <%ae>|%s"}), "Nyx Test <test@nyx.invalid>|first\n");
  EXPECT_EQ(repo.git({"ls-files"}), "README.md\nsrc/main.c\n");
  EXPECT_EQ(repo.git({"rev-parse", "--abbrev-ref", "HEAD"}), "main\n");

  repo.write("README.md", "changed\n");
  repo.write("new.txt", "n\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), " M README.md\n?? new.txt\n");
  std::string second = repo.commit_all("second");
  EXPECT_NE(second, first);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "2\n");
}

TEST(GitRepoTest, FailingGitThrowsWithItsMessage) {
  GitRepo repo;
  try {
    // HEAD names a branch without commits, so git exits with 128.
    repo.git({"rev-parse", "HEAD"});  // no commit yet
    FAIL() << "expected an error";
  } catch (const std::exception& e) {
    EXPECT_THAT(e.what(), ::testing::HasSubstr("git rev-parse HEAD failed with exit code 128"));
  }
}

TEST(RunCommandTest, FeedsInputAndCollectsBothStreams) {
  CommandOptions options;
  // Larger than a usual pipe buffer, so input must keep flowing while the child reads.
  options.input = std::string(100000, 'z');
  options.env = {{"NYX_PROBE", "v1"}};
  CommandResult r = run_command({"sh", "-c", "wc -c; echo \"$NYX_PROBE\" >&2; exit 3"}, options);
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "100000\n");
  EXPECT_EQ(r.err, "v1\n");
  EXPECT_THROW(run_command({"/nonexistent/program"}), std::exception);
  // The shell kills itself with signal 9 and has no exit code, so the result is 137.
  EXPECT_EQ(run_command({"sh", "-c", "kill -9 $$"}).exit_code, 128 + 9);
}

}  // namespace
}  // namespace nyx::testing
