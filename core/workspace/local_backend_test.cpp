/*
 * Runs LocalWorkspaceBackend against real directories and links in a temporary tree. The fixture
 * puts the workspace beside an outside directory that a link within it points to, so escapes can
 * be judged both by their error and by what they leave behind. Asynchronous operations go through
 * run, which blocks until they finish and yields either the value or the error as text. Tests
 * compare those texts exactly, so a changed message in the backend must be changed here too.
 */
#include "core/workspace/local_backend.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/log.hpp"
#include "core/error/workspace_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

namespace fs = std::filesystem;

// A workspace "w" beside a directory "outside"; w/link points there.
class LocalBackend : public ::testing::Test {
 protected:
  LocalBackend() {
    fs::create_directories(tmp_ / "w");
    tmp_.write("outside/secret.txt", "s");
    fs::create_directory_symlink(tmp_ / "outside", tmp_ / "w/link");
    // Expected messages are built from the canonical path, because the temporary directory may
    // itself lie behind a link.
    root_ = fs::canonical(tmp_ / "w");
    // The detour through ".." makes the given root differ from its canonical form, so
    // RootIsCanonical cannot pass by mere copying.
    backend_ = std::make_shared<LocalWorkspaceBackend>(tmp_ / "w/../w");
  }

  // Bypasses the backend's normalize, so the operations themselves have to refuse paths such as
  // link/x.txt.
  static WorkspacePath wp(std::string_view p) { return WorkspacePath::from_normalized(p); }

  // Gives the result or the error text as one string, so a single table can hold accepted and
  // refused inputs.
  std::string normalize(const std::string& p) {
    try {
      return backend_->normalize(p).as_str();
    } catch (const Error& e) {
      return e.what();
    }
  }

  // The outcome of an operation, or "<kind>: <text>" of its WorkspaceError.
  template <class T>
  std::variant<T, std::string> run(boost::asio::awaitable<T> op) {
    try {
      // The alternative is picked by index because T may itself be std::string, as for read_text,
      // and a choice by type would then be ambiguous.
      return std::variant<T, std::string>(std::in_place_index<0>, rt_.block_on(std::move(op)));
    } catch (const WorkspaceError& e) {
      // Indexed by the numeric value of the error's kind, so the names must stay in the order of
      // that enum and cover all of it.
      static constexpr const char* kKinds[] = {"NotFound",        "VersionConflict", "RemoteGitConflict",
                                               "InvalidArgument", "Timeout",         "Unsupported",
                                               "Backend"};
      return std::variant<T, std::string>(std::in_place_index<1>,
                                          std::string(kKinds[static_cast<int>(e.kind())]) + ": " + e.what());
    }
  }
  static std::string error_of(const auto& r) { return r.index() == 1 ? std::get<1>(r) : "no error"; }

  // Declared first and therefore destroyed last, after the backend and the temporary directory.
  async::Runtime rt_{{.worker_threads = 1}};
  testing::TempDir tmp_;
  fs::path root_;
  std::shared_ptr<LocalWorkspaceBackend> backend_;
};

TEST_F(LocalBackend, RootIsCanonical) { EXPECT_EQ(backend_->root(), root_); }

TEST_F(LocalBackend, Normalize) {
  const std::string w = root_.string();
  const std::string boundary = "Workspace boundary violation: path '";
  // The last two rows differ in kind: link/x is refused because an absolute path has its links
  // resolved, and "x/y" glued to the root names a sibling that merely shares its leading
  // characters. The row with src/new/file.rs shows that an absolute path need not exist.
  const std::pair<std::string, std::string> cases[] = {
      {"", "."},
      {"  ", "."},
      {"a\\b", "a/b"},
      {" ./src//x/../y.rs ", "src/y.rs"},
      {"C:\\x", "Absolute paths are not supported by this workspace backend"},
      {"\\\\srv", "Absolute paths are not supported by this workspace backend"},
      {"\\x", "Absolute paths are not supported by this workspace backend"},
      {"../x", "Workspace boundary violation: path escapes workspace"},
      {"//srv/x", boundary + "//srv/x' escapes workspace '" + w + "'"},
      {"/etc/passwd", boundary + "/etc/passwd' escapes workspace '" + w + "'"},
      {"/../x", "Invalid absolute path"},
      {w, "."},
      {w + "/", "."},
      {w + "/src/new/file.rs", "src/new/file.rs"},
      {w + "/link/x", boundary + w + "/link/x' escapes workspace '" + w + "'"},
      {w + "x/y", boundary + w + "x/y' escapes workspace '" + w + "'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize(in), out) << in;
}

// The file a path reaches, whichever way it is spelt: what the backend's
// reads and writes would open, relative to the root.
TEST_F(LocalBackend, ReachedPathNamesTheFileBeneathTheRoot) {
  tmp_.write("w/secrets/key", "k");
  fs::create_directory_symlink("secrets", root_ / "docs");
  // A link to the root itself, so alias/secrets/key must come back as secrets/key without the
  // detour.
  fs::create_directory_symlink(".", root_ / "alias");
  const std::string w = root_.string();
  // Absolute spellings have their links resolved in normalize already, relative ones only in the
  // lookup beneath the root; both must agree. docs\new names a file that does not exist, yet its
  // parent link is still followed, giving secrets/new.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"secrets/key", "secrets/key"},
      {" ./secrets//key ", "secrets/key"},
      {"src/../secrets/key", "secrets/key"},
      {w + "/secrets/key", "secrets/key"},
      {w + "/docs/key", "secrets/key"},
      {"alias/secrets/key", "secrets/key"},
      {"docs/key", "secrets/key"},
      {"docs\\new", "secrets/new"},
      {"", "."},
      {"link/secret.txt", std::nullopt},
      {w + "/link/secret.txt", std::nullopt},
      {"../outside/secret.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(backend_->reached_path(in), out) << in;
}

TEST_F(LocalBackend, RootThatCannotBeCanonicalisedWarnsAndFailsClosed) {
  auto sink = std::make_shared<log::CaptureSink>();
  log::set_sink(sink);
  LocalWorkspaceBackend missing(tmp_ / "missing");
  // The sink is shared by the whole process, so it is taken out again as soon as the constructor
  // has logged.
  log::set_sink(nullptr);
  EXPECT_EQ(missing.root(), tmp_ / "missing");
  // Fatal on a mismatch, because the lines below index the first event.
  ASSERT_EQ(sink->events().size(), 1u);
  EXPECT_EQ(sink->events()[0].target, "nyx_code_core::workspace::local");
  EXPECT_EQ(
      sink->events()[0].message,
      "LocalWorkspaceBackend: failed to canonicalize root '" + (tmp_ / "missing").string() +
          "' at construction: No such file or directory (os error 2) (path resolution will fail-closed at "
          "first use)");
  // The backend has no opened root, so this read goes to the pool, where opening the root is tried
  // again and fails.
  auto r = run(missing.read_text(wp(".")));
  EXPECT_EQ(error_of(r), "Backend: Failed to resolve path: No such file or directory (os error 2)");
}

TEST_F(LocalBackend, WriteCreatesParentsAndCountsLines) {
  struct Case {
    const char* path;
    std::string content;
    WorkspaceWriteOutcome outcome;
  };
  // Each outcome holds the byte count, then the line count. A final newline ends a line without
  // starting another: "x\n" counts 2 bytes and 1 line, "x\n\n" 3 bytes and 2 lines. The last case
  // writes a/b/c.txt a second time to check that the old text is replaced.
  for (const Case& c :
       {Case{"a/b/c.txt", "x\ny", {3, 2}}, Case{"empty.txt", "", {0, 0}}, Case{"one.txt", "x", {1, 1}},
        Case{"nl.txt", "x\n", {2, 1}}, Case{"two.txt", "x\n\n", {3, 2}}, Case{"a/b/c.txt", "over", {4, 1}}}) {
    auto r = run(backend_->write_text(wp(c.path), c.content));
    // The streamed text is evaluated only when the assertion fails, which is when the variant does
    // hold the error.
    ASSERT_EQ(r.index(), 0u) << std::get<1>(r);
    EXPECT_EQ(std::get<0>(r), c.outcome) << c.path;
    EXPECT_EQ(tmp_.read(fs::path("w") / c.path), c.content);
  }
}

TEST_F(LocalBackend, WritesThatWouldLeaveTheRootCreateNothing) {
  // The target does not exist, so a write that followed this link would create it outside the
  // root; the next link covers overwriting a file that does exist.
  fs::create_symlink(tmp_ / "outside/dangling.txt", tmp_ / "w/dangling");
  fs::create_symlink(tmp_ / "outside/secret.txt", tmp_ / "w/secret-link");
  const std::pair<const char*, const char*> cases[] = {
      {"link/x.txt", "Backend: Path escapes workspace: link/x.txt"},
      {"link/deep/er/x.txt", "Backend: Path escapes workspace: link/deep/er/x.txt"},
      {"dangling", "Backend: Path escapes workspace: dangling"},
      {"secret-link", "Backend: Path escapes workspace: secret-link"},
      {".", "Backend: Path escapes workspace: ."},
  };
  for (const auto& [path, error] : cases)
    EXPECT_EQ(error_of(run(backend_->write_text(wp(path), "pwned"))), error);
  // The right error alone would not show that nothing happened first, so the outside directory is
  // checked for new files, new parent directories and changed content.
  EXPECT_FALSE(fs::exists(tmp_ / "outside/x.txt"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside/deep"));
  EXPECT_FALSE(fs::exists(tmp_ / "outside/dangling.txt"));
  EXPECT_EQ(tmp_.read("outside/secret.txt"), "s");
}

TEST_F(LocalBackend, ReadText) {
  tmp_.write("w/ok.txt", "héllo\n");
  // The byte 0xff cannot occur anywhere in valid UTF-8.
  tmp_.write("w/bad.bin", "a\xff");
  // Past the old 10 MiB bound; the refusal is tested on a sparse file.
  tmp_.write("w/big.txt", std::string(10'485'761, 'x'));
  // Growing an empty file gives it the size without writing the data, and one byte over the limit
  // is enough for the refusal by size.
  fs::resize_file(tmp_.write("w/over.txt", ""), LocalWorkspaceBackend::kMaxWholeReadBytes + 1);
  // Larger than a read from the cache takes: read off the caller's thread.
  const std::string wide(LocalWorkspaceBackend::kCachedReadBytes + 1, 'x');
  tmp_.write("w/wide.txt", wide);
  // The bad byte comes last, beyond what a cached read takes, so this error arises on the pool and
  // must read just like the one for bad.bin.
  tmp_.write("w/wide-bad.bin", wide + "\xff");
  const std::string w = root_.string();
  EXPECT_EQ(std::get<0>(run(backend_->read_text(wp("ok.txt")))), "héllo\n");
  EXPECT_EQ(std::get<0>(run(backend_->read_text(wp("wide.txt")))), wide);
  EXPECT_EQ(std::get<0>(run(backend_->read_text(wp("big.txt")))).size(), 10'485'761u);
  // The root "." can be opened, so its failure comes from the read itself, as error 21.
  const std::pair<const char*, std::string> errors[] = {
      {"missing.txt", "Backend: Failed to resolve path: No such file or directory (os error 2)"},
      {"link/secret.txt", "Backend: Path escapes workspace: link/secret.txt"},
      {"bad.bin", "Backend: Failed to read file " + w + "/bad.bin: stream did not contain valid UTF-8"},
      {"wide-bad.bin",
       "Backend: Failed to read file " + w + "/wide-bad.bin: stream did not contain valid UTF-8"},
      {".", "Backend: Failed to read file " + w + ": Is a directory (os error 21)"},
      {"over.txt", "Backend: Failed to read file " + w + "/over.txt: file is larger than 268435456 bytes"},
  };
  for (const auto& [path, error] : errors) EXPECT_EQ(error_of(run(backend_->read_text(wp(path)))), error);
}

TEST_F(LocalBackend, ListDir) {
  tmp_.write("w/.hidden", "12345");
  tmp_.write("w/sub/f", "");
  auto r = run(backend_->list_dir(wp(".")));
  ASSERT_EQ(r.index(), 0u) << std::get<1>(r);
  auto entries = std::get<0>(r);
  // The backend returns entries in the system's order, so they are sorted before being compared by
  // position.
  std::sort(entries.begin(), entries.end(), [](auto& a, auto& b) { return a.name < b.name; });
  // A link's size is the length of the target text it was created with, hence the path as the
  // fixture wrote it and not the canonical one.
  const auto link_size = static_cast<std::uint64_t>((tmp_ / "outside").string().size());
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (WorkspaceDirEntry{".hidden", 5, WorkspaceEntryKind::File}));
  EXPECT_EQ(entries[1], (WorkspaceDirEntry{"link", link_size, WorkspaceEntryKind::Symlink}));
  // A directory's size depends on the file system, so just its name and kind are compared.
  EXPECT_EQ(entries[2].name, "sub");
  EXPECT_EQ(entries[2].kind, WorkspaceEntryKind::Directory);

  EXPECT_EQ(error_of(run(backend_->list_dir(wp(".hidden")))),
            "InvalidArgument: invalid argument: Not a directory: " + root_.string() + "/.hidden");
  EXPECT_EQ(error_of(run(backend_->list_dir(wp("link")))), "Backend: Path escapes workspace: link");
}

TEST_F(LocalBackend, ReadTextRange) {
  tmp_.write("w/five.txt", "1\n2\n3\n4\n5\n");
  // Lines must come back without their carriage returns, and the last one counts although no
  // newline follows it.
  tmp_.write("w/crlf.txt", "a\r\nb\r\nc");
  tmp_.write("w/bad.txt", "ok\n\xff\n");
  // Larger than a read from the cache takes: read off the caller's thread.
  const std::string wide(LocalWorkspaceBackend::kCachedReadBytes, 'x');
  tmp_.write("w/wide.txt", "1\n2\n" + wide + "\n");
  tmp_.write("w/wide-bad.txt", wide + "\n\xff\n");
  struct Case {
    const char* path;
    std::uint64_t offset, limit;
    WorkspaceTextRange range;
  };
  const Case cases[] = {
      {"five.txt", 0, 2, {{"1", "2"}, 2, std::nullopt, false}},
      {"five.txt", 3, 2, {{"4", "5"}, std::nullopt, 5, true}},
      {"five.txt", 2, 2, {{"3", "4"}, 4, std::nullopt, false}},
      {"five.txt", 5, 10, {{}, std::nullopt, 5, true}},
      {"five.txt", 9, 10, {{}, std::nullopt, 5, true}},
      {"five.txt", 0, 0, {{}, 0, std::nullopt, false}},
      {"five.txt", 4, UINT64_MAX, {{"5"}, std::nullopt, 5, true}},
      {"crlf.txt", 0, 10, {{"a", "b", "c"}, std::nullopt, 3, true}},
      {"wide.txt", 0, 2, {{"1", "2"}, 2, std::nullopt, false}},
      {"wide.txt", 2, 5, {{wide}, std::nullopt, 3, true}},
  };
  for (const auto& c : cases) {
    auto r = run(backend_->read_text_range(wp(c.path), c.offset, c.limit));
    ASSERT_EQ(r.index(), 0u) << std::get<1>(r);
    EXPECT_EQ(std::get<0>(r), c.range) << c.path << " " << c.offset << " " << c.limit;
  }
  // One bad line within the window fails the whole call, even though the line before it was read.
  EXPECT_EQ(
      error_of(run(backend_->read_text_range(wp("bad.txt"), 0, 5))),
      "Backend: Failed to read file " + root_.string() + "/bad.txt: stream did not contain valid UTF-8");
  EXPECT_EQ(
      error_of(run(backend_->read_text_range(wp("wide-bad.txt"), 0, 5))),
      "Backend: Failed to read file " + root_.string() + "/wide-bad.txt: stream did not contain valid UTF-8");
  EXPECT_EQ(error_of(run(backend_->read_text_range(wp("nope"), 0, 5))),
            "Backend: Failed to resolve path: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nyx::workspace
