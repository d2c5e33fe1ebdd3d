#include "common/tools/confined_root.hpp"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "testing/temp_dir.hpp"

namespace nyx::common::tools {
namespace {

namespace fs = std::filesystem;

// A canonical root "w" beside "outside"; links of every kind inside w.
class Beneath : public ::testing::Test {
 protected:
  Beneath() {
    tmp_.write("w/a/f.txt", "f");
    tmp_.write("outside/secret.txt", "s");
    root_ = fs::canonical(tmp_ / "w");
    fs::create_symlink("a/f.txt", root_ / "rel-in");
    fs::create_symlink(root_ / "a/f.txt", root_ / "abs-in");
    fs::create_directory_symlink("a", root_ / "dir-in");
    fs::create_symlink(tmp_ / "outside/secret.txt", root_ / "abs-out");
    fs::create_symlink("../outside/secret.txt", root_ / "rel-out");
    fs::create_directory_symlink(tmp_ / "outside", root_ / "dir-out");
    fs::create_symlink("a/../../outside", root_ / "climb-out");
    fs::create_symlink("nowhere", root_ / "dangling");
    fs::create_symlink("loop2", root_ / "loop1");
    fs::create_symlink("loop1", root_ / "loop2");
    dir_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
  ~Beneath() override { ::close(dir_); }

  // What reading `path` gives: the content, or the errno's name.
  std::string read(bool walk, std::string_view path, LinkPolicy links) {
    const int fd = walk ? open_beneath_by_walk(dir_, path, O_RDONLY, 0, links, root_.native())
                        : open_beneath(dir_, path, O_RDONLY, 0, links, root_.native());
    if (fd < 0) return strerrorname_np(-fd);
    char buf[16] = {};
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    return n < 0 ? std::string(strerrorname_np(errno)) : std::string(buf, static_cast<std::size_t>(n));
  }

  testing::TempDir tmp_;
  fs::path root_;
  int dir_ = -1;
};

// The kernel's lookup and the walk kept for kernels without it agree, case by case.
TEST_F(Beneath, KernelAndWalkAgree) {
  struct Case {
    const char* path;
    const char* follow;  // with LinkPolicy::FollowInside
    const char* refuse;  // with LinkPolicy::Refuse
  };
  const Case cases[] = {
      {"a/f.txt", "f", "f"},
      {"./a//f.txt", "f", "f"},
      {"a/../a/f.txt", "f", "f"},
      {"rel-in", "f", "ELOOP"},
      {"abs-in", "f", "ELOOP"},
      {"dir-in/f.txt", "f", "ELOOP"},
      {"abs-out", "EXDEV", "ELOOP"},
      {"rel-out", "EXDEV", "ELOOP"},
      {"dir-out/secret.txt", "EXDEV", "ELOOP"},
      {"climb-out/secret.txt", "EXDEV", "ELOOP"},
      {"../outside/secret.txt", "EXDEV", "EXDEV"},
      {"a/../../outside/secret.txt", "EXDEV", "EXDEV"},
      {"dangling", "ENOENT", "ELOOP"},
      {"loop1", "ELOOP", "ELOOP"},
      {"missing", "ENOENT", "ENOENT"},
      {"a/f.txt/x", "ENOTDIR", "ENOTDIR"},
  };
  for (const bool walk : {false, true}) {
    for (const auto& c : cases) {
      EXPECT_EQ(read(walk, c.path, LinkPolicy::FollowInside), c.follow) << c.path << " walk=" << walk;
      EXPECT_EQ(read(walk, c.path, LinkPolicy::Refuse), c.refuse) << c.path << " walk=" << walk;
    }
    EXPECT_EQ(
        read(walk, std::string_view("a/f.txt\0/../../outside/secret.txt", 33), LinkPolicy::FollowInside),
        "EINVAL");
  }
  // Without the root's own path an absolute target is never taken as inside.
  EXPECT_EQ(open_beneath_by_walk(dir_, "abs-in", O_RDONLY, 0, LinkPolicy::FollowInside), -EXDEV);
}

// A cached open gives what open_file() gives or nothing, never an error,
// and never waits (a FIFO, a missing name, a link the walk must follow). A
// link followed inside may be declined too: a lookup that must leave the
// kernel's lock-free walk gives up.
TEST_F(Beneath, CachedOpensOnlyWhatOpenFileOpens) {
  const ConfinedRoot root(root_);
  if (!root.opens_from_cache()) GTEST_SKIP() << "the temporary directory's file system is not a local disk's";
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);
  tmp_.write("w/five.txt", "12345");
  const auto content = [](const nyx::fs::UniqueFd& fd) {
    char buf[16] = {};
    const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
    return n < 0 ? std::string(strerrorname_np(errno)) : std::string(buf, static_cast<std::size_t>(n));
  };
  enum Outcome { Opens, MayOpen, Declined };
  struct Case {
    const char* path;
    std::uint64_t max_bytes;
    Outcome outcome;
    const char* content = "";
  };
  const Case cases[] = {
      {"a/f.txt", 1, Opens, "f"},
      {"./a//f.txt", 1, Opens, "f"},
      {"five.txt", 5, Opens, "12345"},
      {"rel-in", 1, MayOpen, "f"},
      {"dir-in/f.txt", 1, MayOpen, "f"},
      {"five.txt", 4, Declined},  // larger than asked
      {"abs-in", 1, Declined},    // followed by the walk only
      {"abs-out", 1, Declined},
      {"rel-out", 1, Declined},
      {"dir-out/secret.txt", 1, Declined},
      {"climb-out/secret.txt", 1, Declined},
      {"../outside/secret.txt", 1, Declined},
      {"dangling", 1, Declined},
      {"loop1", 1, Declined},
      {"missing", 1, Declined},
      {"a/f.txt/x", 1, Declined},
      {"a", 1 << 20, Declined},
      {"fifo", 1 << 20, Declined},
  };
  for (const auto& c : cases) {
    const auto fd = root.open_file_cached(c.path, c.max_bytes);
    if (c.outcome == Declined) EXPECT_FALSE(fd) << c.path;
    if (c.outcome == Opens) EXPECT_TRUE(fd) << c.path;
    if (!fd) continue;
    EXPECT_EQ(content(*fd), c.content) << c.path;
    EXPECT_EQ(content(root.open_file(c.path)), c.content) << c.path;
  }
  EXPECT_FALSE(root.open_file_cached(std::string_view("a/f.txt\0/../../outside/secret.txt", 33), 1 << 20));
}

// A special file is declined without being opened: its driver's open may
// wait (a block device checks its medium), and that must not happen on a
// worker. A FIFO's open is seen as an IN_OPEN event, queued before the open
// returns.
TEST_F(Beneath, CachedOpenNeverOpensASpecialFile) {
  const ConfinedRoot root(root_);
  if (!root.opens_from_cache()) GTEST_SKIP() << "the temporary directory's file system is not a local disk's";
  const auto fifo = root_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const nyx::fs::UniqueFd in(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(in);
  ASSERT_GE(::inotify_add_watch(in.get(), fifo.c_str(), IN_OPEN), 0);
  const auto opened = [&] {
    alignas(inotify_event) char buf[4096];
    bool seen = false;
    for (ssize_t n; (n = ::read(in.get(), buf, sizeof buf)) > 0;) {
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        seen = seen || (ev->mask & IN_OPEN) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return seen;
  };
  {
    const nyx::fs::UniqueFd probe(::open(fifo.c_str(), O_PATH | O_CLOEXEC));
    ASSERT_TRUE(probe);
  }
  if (opened()) GTEST_SKIP() << "this kernel reports a path-only open as an open";
  EXPECT_FALSE(root.open_file_cached("fifo", 1 << 20));
  EXPECT_FALSE(opened());
}

TEST_F(Beneath, ReplaceFileThroughTheRoot) {
  const ConfinedRoot root(root_);
  ::chmod((root_ / "a/f.txt").c_str(), 0640);
  root.replace_file("rel-in", "new");  // a link inside is followed, not replaced
  EXPECT_EQ(tmp_.read("w/a/f.txt"), "new");
  EXPECT_TRUE(fs::is_symlink(root_ / "rel-in"));
  EXPECT_EQ(fs::status(root_ / "a/f.txt").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  root.replace_file("abs-in", "abs");
  EXPECT_EQ(tmp_.read("w/a/f.txt"), "abs");
  root.replace_file("dangling", "made");  // a dangling link inside creates its target
  EXPECT_EQ(tmp_.read("w/nowhere"), "made");
  root.replace_file("n/e/w.txt", "deep");
  EXPECT_EQ(tmp_.read("w/n/e/w.txt"), "deep");

  using Kind = ConfinementError::Kind;
  const std::pair<const char*, Kind> refused[] = {
      {"abs-out", Kind::Escapes},         {"rel-out", Kind::Escapes}, {"dir-out/x", Kind::Escapes},
      {"dir-out/new/x", Kind::Escapes},   {".", Kind::Escapes},       {"a", Kind::Write},
      {"a/f.txt/x", Kind::CreateParents},
  };
  for (const auto& [path, kind] : refused) {
    try {
      root.replace_file(path, "pwned");
      ADD_FAILURE() << path;
    } catch (const ConfinementError& e) {
      EXPECT_EQ(e.kind(), kind) << path << ": " << e.what();
    }
  }
  EXPECT_EQ(tmp_.read("outside/secret.txt"), "s");
  EXPECT_FALSE(fs::exists(tmp_ / "outside/x"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside/new"));
  // No temporary is left behind, whatever happened.
  for (const auto& e : fs::recursive_directory_iterator(root_))
    EXPECT_FALSE(e.path().extension() == ".tmp") << e.path();
}

// The file a path names, as open() and replace_file() reach it: what rules
// that guard files are matched on.
TEST_F(Beneath, ReachedNamesTheFileALookupLandsOn) {
  fs::create_symlink(".", root_ / "alias");
  fs::create_symlink("../outside/none", root_ / "dangling-out");
  fs::create_symlink("rel-in", root_ / "chain");
  const ConfinedRoot root(root_);
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"a/f.txt", "a/f.txt"},
      {"./a//f.txt", "a/f.txt"},
      {"a/../a/f.txt", "a/f.txt"},
      {".", "."},
      {"", "."},
      {"alias", "."},
      {"alias/alias/a/f.txt", "a/f.txt"},
      {"rel-in", "a/f.txt"},
      {"abs-in", "a/f.txt"},
      {"chain", "a/f.txt"},
      {"dir-in/f.txt", "a/f.txt"},
      {"dir-in", "a"},
      // Still to be made: the nearest ancestor there, then the rest as written.
      {"dir-in/new", "a/new"},
      {"dir-in/n/e/w", "a/n/e/w"},
      {"missing/deeper", "missing/deeper"},
      {"dangling", "nowhere"},  // where a write through it goes
      {"alias/dangling", "nowhere"},
      // Nowhere inside.
      {"abs-out", std::nullopt},
      {"rel-out", std::nullopt},
      {"dir-out/secret.txt", std::nullopt},
      {"dir-out/new", std::nullopt},
      {"climb-out/secret.txt", std::nullopt},
      {"dangling-out", std::nullopt},
      {"../outside/secret.txt", std::nullopt},
      {"loop1", std::nullopt},
      {"a/f.txt/x", std::nullopt},
      {"missing/../x", std::nullopt},
      {std::string_view("a/f.txt\0x", 9), std::nullopt},
  };
  for (const auto& [path, reached] : cases) EXPECT_EQ(root.reached(path), reached) << path;
}

}  // namespace
}  // namespace nyx::common::tools
