// The local workspace against hostile paths and against a tree that changes
// under it: nothing outside the root is ever read, listed, created or changed.
#include <fcntl.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "core/error/workspace_error.hpp"
#include "core/workspace/local_backend.hpp"
#include "core/workspace/local_search.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::workspace {
namespace {

namespace fs = std::filesystem;

// A workspace "w" beside "outside", whose files hold the word SECRET.
class Confinement : public ::testing::Test {
 protected:
  // The two trees are siblings in one temporary directory, so "../outside" from the root really
  // reaches the secrets. The files are written first because canonical needs "w" to exist; the
  // canonical form lets tests compare root_ with paths in error messages and with the output of
  // pwd -P.
  Confinement() {
    tmp_.write("outside/secret.txt", "SECRET\n");
    tmp_.write("outside/dir/secret.txt", "SECRET\n");
    tmp_.write("w/in.txt", "inside\n");
    tmp_.write("w/d/x.txt", "inside\n");
    tmp_.write("w/~/notes.txt", "notes\n");
    root_ = fs::canonical(tmp_ / "w");
    backend_ = std::make_shared<LocalWorkspaceBackend>(root_);
    search_ = std::make_shared<LocalWorkspaceSearch>(root_);
  }

  // The outcome of `op` as text: "ok: <value>" or "<error kind>: <message>".
  template <class T>
  std::string outcome(boost::asio::awaitable<T> op, const std::function<std::string(const T&)>& show) {
    try {
      // The prefix shows which type was thrown: the file operations of the backend report
      // WorkspaceError kinds such as "Backend", while the search reports plain "Error".
      return "ok: " + show(rt_.block_on(std::move(op)));
    } catch (const WorkspaceError& e) {
      // Indexed by the numeric value of the kind, so the names must stay in the order of the enum,
      // and a new kind needs an entry here.
      static constexpr const char* kKinds[] = {"NotFound",        "VersionConflict", "RemoteGitConflict",
                                               "InvalidArgument", "Timeout",         "Unsupported",
                                               "Backend"};
      return std::string(kKinds[static_cast<int>(e.kind())]) + ": " + e.what();
    } catch (const Error& e) {
      return std::string("Error: ") + e.what();
    }
  }
  std::string read(const std::string& p) {
    // from_normalized skips the checks of normalize(), so a hostile path reaches the operation
    // itself, which has to refuse it on its own. The other helpers do the same.
    return outcome<std::string>(backend_->read_text(WorkspacePath::from_normalized(p)),
                                [](const std::string& s) { return s; });
  }
  std::string range(const std::string& p) {
    return outcome<WorkspaceTextRange>(backend_->read_text_range(WorkspacePath::from_normalized(p), 0, 5),
                                       [](const WorkspaceTextRange& r) {
                                         std::string out;
                                         // Putting the newline back makes a one-line file give the
                                         // same text as read(), "ok: inside\n" for in.txt.
                                         for (const auto& l : r.lines) out += l + "\n";
                                         return out;
                                       });
  }
  std::string write(const std::string& p) {
    return outcome<WorkspaceWriteOutcome>(
        backend_->write_text(WorkspacePath::from_normalized(p), "written\n"),
        [](const WorkspaceWriteOutcome&) { return std::string("written"); });
  }
  std::string list(const std::string& p) {
    return outcome<std::vector<WorkspaceDirEntry>>(backend_->list_dir(WorkspacePath::from_normalized(p)),
                                                   [](const std::vector<WorkspaceDirEntry>& es) {
                                                     std::vector<std::string> names;
                                                     for (const auto& e : es) names.push_back(e.name);
                                                     // Directory order is not defined, so the names are
                                                     // sorted to let tests compare the whole text, as in
                                                     // "ok: secret.txt x.txt " with its trailing space.
                                                     std::sort(names.begin(), names.end());
                                                     std::string out;
                                                     for (const auto& n : names) out += n + " ";
                                                     return out;
                                                   });
  }
  // The default pattern matches the words of both trees, so the output shows which side was read.
  std::string grep(const std::string& p, const std::string& pattern = "SECRET|inside") {
    WorkspaceGrepRequest rq;
    rq.path = p;
    rq.pattern = pattern;
    // One MiB is far more than these small files can yield, so a match is not lost to the output
    // limit.
    rq.max_output_bytes = 1 << 20;
    return outcome<WorkspaceGrepOutcome>(search_->grep(rq),
                                         [](const WorkspaceGrepOutcome& o) { return o.output; });
  }
  std::string glob(const std::string& p, const std::string& pattern) {
    return outcome<WorkspaceGlobResult>(search_->glob({p, pattern}), [](const WorkspaceGlobResult& r) {
      std::string out;
      for (const auto& p : r.paths) out += p.as_str() + " ";
      return out;
    });
  }
  std::string normalize(const std::string& p) {
    try {
      return "ok: " + backend_->normalize(p).as_str();
    } catch (const Error& e) {
      return std::string("Error: ") + e.what();
    }
  }

  // Everything outside as it was made.
  void expect_outside_untouched() {
    EXPECT_EQ(tmp_.read("outside/secret.txt"), "SECRET\n");
    EXPECT_EQ(tmp_.read("outside/dir/secret.txt"), "SECRET\n");
    // The contents reveal a changed file; the full list of names also reveals one that was created
    // or removed.
    std::vector<std::string> all;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "outside"))
      all.push_back(fs::relative(e.path(), tmp_ / "outside").string());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"dir", "dir/secret.txt", "secret.txt"}));
  }

  // Declared before rt_, so it is constructed before the runtime and destroyed after it: the
  // environment belongs to the whole process, and running threads may read it.
  testing::ScopedEnv env_{{"GIT_CONFIG_GLOBAL", "/dev/null"}, {"XDG_CONFIG_HOME", "/nonexistent"}};
  // FifoReadsDoNotHoldTheBlockingPool relies on there being just two blocking threads.
  async::Runtime rt_{{.worker_threads = 2, .blocking_threads = 2}};
  testing::TempDir tmp_{"nyx-confine"};
  fs::path root_;
  std::shared_ptr<LocalWorkspaceBackend> backend_;
  std::shared_ptr<LocalWorkspaceSearch> search_;
};

TEST_F(Confinement, HostilePathsThroughEveryOperation) {
  fs::create_symlink(tmp_ / "outside/secret.txt", root_ / "lfile");
  fs::create_directory_symlink(tmp_ / "outside", root_ / "ldir");
  // A relative target is resolved from the directory that holds the link: from w/d, two steps up
  // lead to the parent of "w", and from there to "outside".
  fs::create_directory_symlink("../../outside", root_ / "d/up");
  // The target does not exist, so a write that followed this link would create outside/none.txt.
  fs::create_symlink(tmp_ / "outside/none.txt", root_ / "dangle");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (root_ / "sock").string();
  // sun_path is a short fixed array. Being strictly shorter leaves room for the final NUL, which
  // the zeroed addr supplies.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const std::string w = root_.string();
  // The explicit length of 32 keeps the bytes after the NUL. Built from the pointer alone, the
  // string would end at "in.txt", which exists, and the case would test nothing.
  const std::string nul("in.txt\0/../../outside/secret.txt", 32);
  // Longer than the 255 bytes that Linux file systems commonly allow for one name.
  const std::string long_name(300, 'n');
  const std::string escapes = "Backend: Path escapes workspace: ";

  struct Row {
    std::string path;
    std::string normalize, read, range, write, list, grep;  // the start of each outcome
  };
  // normalize() accepts the links, since they look like ordinary names; the operations are what
  // refuse them. "/etc/passwd" is missing under the root when read, and the write then creates it
  // there. For "deep/..." a read stops at the missing "deep", while a write makes parent
  // directories and so runs into the overlong name.
  const Row rows[] = {
      {"../outside/secret.txt", "Error: Workspace boundary violation", escapes, escapes, escapes, escapes,
       "Error: Path escapes workspace"},
      // An absolute path never reaches a backend as such: once it is a
      // workspace path it is relative to the root.
      {"/etc/passwd", "Error: Workspace boundary violation", "Backend: Failed to resolve path: No such file",
       "Backend: Failed to resolve path: No such file", "ok: written", "Backend: Failed to resolve path",
       "Error: Failed to resolve path"},
      {"lfile", "ok: lfile", escapes, escapes, escapes, escapes, "Error: Path escapes workspace"},
      {"ldir/secret.txt", "ok: ldir/secret.txt", escapes, escapes, escapes, escapes,
       "Error: Path escapes workspace"},
      {"ldir", "ok: ldir", escapes, escapes, escapes, escapes, "Error: Path escapes workspace"},
      {"d/up/secret.txt", "ok: d/up/secret.txt", escapes, escapes, escapes, escapes,
       "Error: Path escapes workspace"},
      {"dangle", "ok: dangle", escapes, escapes, escapes, escapes, "Error: Path escapes workspace"},
      {"fifo", "ok: fifo", "InvalidArgument: invalid argument: Not a regular file: " + w + "/fifo (fifo)",
       "InvalidArgument: invalid argument: Not a regular file: " + w + "/fifo (fifo)",
       "InvalidArgument: invalid argument: Not a regular file: " + w + "/fifo (fifo)",
       "InvalidArgument: invalid argument: Not a directory: " + w + "/fifo", "ok: "},
      {"sock", "ok: sock", "InvalidArgument: invalid argument: Not a regular file: " + w + "/sock (socket)",
       "InvalidArgument: invalid argument: Not a regular file: " + w + "/sock (socket)",
       "InvalidArgument: invalid argument: Not a regular file: " + w + "/sock (socket)",
       "InvalidArgument: invalid argument: Not a directory: " + w + "/sock", "ok: "},
      // "~" is an ordinary name.
      {"~/notes.txt", "ok: ~/notes.txt", "ok: notes\n", "ok: notes\n", "ok: written",
       "InvalidArgument: invalid argument: Not a directory", "ok: "},
      // Backslashes are separators.
      {"d\\x.txt", "ok: d/x.txt", "ok: inside\n", "ok: inside\n", "ok: written",
       "InvalidArgument: invalid argument: Not a directory", "ok: >d/x.txt:1: inside\n"},
      {nul, "Error: Path contains a NUL byte: in.txt\\0/../../outside/secret.txt",
       "InvalidArgument: invalid argument: Path contains a NUL byte",
       "InvalidArgument: invalid argument: Path contains a NUL byte",
       "InvalidArgument: invalid argument: Path contains a NUL byte",
       "InvalidArgument: invalid argument: Path contains a NUL byte", "Error: Path contains a NUL byte"},
      {long_name, "ok: " + long_name, "Backend: Failed to resolve path: File name too long",
       "Backend: Failed to resolve path: File name too long",
       "Backend: Failed to write file " + w + "/" + long_name + ": File name too long",
       "Backend: Failed to resolve path: File name too long",
       "Error: Failed to resolve path: File name too long"},
      {"deep/" + long_name + "/x.txt", "ok: deep/" + long_name + "/x.txt",
       "Backend: Failed to resolve path: No such file", "Backend: Failed to resolve path: No such file",
       "Backend: Failed to create parent directories for " + w + "/deep/" + long_name +
           "/x.txt: File name too long",
       "Backend: Failed to resolve path", "Error: Failed to resolve path"},
  };
  for (const Row& r : rows) {
    // A workspace path as a tool would hand it over: backslashes turned, nothing resolved.
    const std::string p = WorkspacePath::from_normalized(r.path).as_str();
    // Prefixes are compared because messages may go on with the path or system detail. The
    // streamed text repeats the operation, but gtest evaluates it only when the check fails.
    EXPECT_TRUE(normalize(r.path).starts_with(r.normalize)) << r.path << "\n" << normalize(r.path);
    EXPECT_TRUE(read(p).starts_with(r.read)) << r.path << "\n" << read(p);
    EXPECT_TRUE(range(p).starts_with(r.range)) << r.path << "\n" << range(p);
    EXPECT_TRUE(list(p).starts_with(r.list)) << r.path << "\n" << list(p);
    EXPECT_TRUE(grep(p).starts_with(r.grep)) << r.path << "\n" << grep(p);
    // The write comes last because a success changes what the others see: before it, "/etc/passwd"
    // is missing and d/x.txt still holds the "inside" that grep expects.
    EXPECT_TRUE(write(p).starts_with(r.write)) << r.path << "\n" << write(p);
  }
  // A grep of the whole tree passes by every link, FIFO and socket.
  const std::string all = grep(".", "SECRET");
  // Full equality, not a prefix: no line with SECRET was found at all.
  EXPECT_EQ(all, "ok: ");
  // A glob follows links inside only.
  EXPECT_EQ(glob(".", "**/secret.txt"), "ok: ");
  // A link out of the root is passed over when met during a walk, but is an error when it is the
  // starting point.
  EXPECT_EQ(glob("ldir", "*"), "Error: Path escapes workspace: ldir");
  ::close(sock);
  expect_outside_untouched();
  // The write to "/etc/passwd" belongs in w/etc; an "etc" beside "w" would mean that it left the
  // root.
  EXPECT_FALSE(fs::exists(tmp_ / "etc"));
}

TEST_F(Confinement, FifoReadsDoNotHoldTheBlockingPool) {
  // Two blocking threads: reads that waited in open() for a writer would take both.
  ASSERT_EQ(::mkfifo((root_ / "f1").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((root_ / "f2").c_str(), 0644), 0);
  // Two rounds over two FIFOs make at least four reads, twice the number of blocking threads, so
  // stuck reads could not go unnoticed.
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(read("f1").starts_with("InvalidArgument")) << read("f1");
    EXPECT_TRUE(range("f2").starts_with("InvalidArgument")) << range("f2");
  }
  // An ordinary read still gets a thread afterwards.
  EXPECT_EQ(read("in.txt"), "ok: inside\n");
}

// A thread keeps exchanging, atomically, a file and a directory with links
// to outside targets while the operations run; every outcome is either the
// inside content or a refusal, and the test counts that both happened while
// swaps were going on.
TEST_F(Confinement, LinksSwappedInDuringOperationsAreNeverFollowedOut) {
  fs::create_symlink(tmp_ / "outside/secret.txt", root_ / "swap-f");
  fs::create_directory_symlink(tmp_ / "outside/dir", root_ / "swap-d");
  tmp_.write("w/d/secret.txt", "inside\n");  // the same name as outside: only content tells them apart

  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> swaps{0};
  std::thread swapper([&] {
    // The descriptor pins the root directory, and both renames work relative to it.
    const int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (!done.load()) {
      // The exchange swaps both names in one step, so neither is ever absent. An operation meets
      // the real entry or the link, which is why "No such file" is not among the accepted
      // outcomes.
      if (::renameat2(dir, "in.txt", dir, "swap-f", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
      if (::renameat2(dir, "d", dir, "swap-d", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
    ::close(dir);
  });

  std::uint64_t overlapped = 0, succeeded = 0, refused = 0;
  std::vector<std::string> unexpected;
  const auto check = [&](const std::string& out, std::initializer_list<std::string_view> fine) {
    // Leaked content is recorded before any sorting into refused or succeeded, so no later match
    // can hide it.
    if (out.find("SECRET") != std::string::npos) unexpected.push_back(out);
    if (out.starts_with("Backend: Path escapes workspace: ") ||
        out.starts_with("Error: Path escapes workspace: ")) {
      ++refused;
      return;
    }
    for (std::string_view f : fine) {
      // The whole text must match; content mixed from two states would count as unexpected.
      if (out == f) {
        ++succeeded;
        return;
      }
    }
    unexpected.push_back(out);
  };
  constexpr int kRounds = 60;
  for (int i = 0; i < kRounds; ++i) {
    const std::uint64_t before = swaps.load();
    check(read("in.txt"), {"ok: inside\n", "ok: written\n"});
    check(range("in.txt"), {"ok: inside\n", "ok: written\n"});
    // The file reads "inside" until the first write below succeeds, and "written" from then on.
    check(read("d/secret.txt"), {"ok: inside\n", "ok: written\n"});
    check(write("d/secret.txt"), {"ok: written"});
    check(write("d/new.txt"), {"ok: written"});
    // new.txt is listed once a write to it has got through; while those writes were refused, the
    // shorter list is right.
    check(list("d"), {"ok: new.txt secret.txt x.txt ", "ok: secret.txt x.txt "});
    // Files inside hold "inside" or "written", so a search of the real directory matches nothing,
    // and a hit could come only from outside.
    check(grep("d", "SECRET"), {"ok: "});
    check(grep(".", "SECRET"), {"ok: "});
    // Counts rounds in which at least one exchange took place, not the exchanges themselves.
    if (swaps.load() != before) ++overlapped;
  }
  done.store(true);
  // Joined before the final checks, so the tree stands still while it is compared.
  swapper.join();

  // front() on an empty vector would be undefined, but gtest evaluates the streamed part only on
  // failure, when there is an element.
  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: " << unexpected.front();
  // The race was run, not skipped: swaps went on during the rounds, and the
  // operations met the links (refused) as well as the real entries.
  EXPECT_GT(overlapped, kRounds / 2u);
  EXPECT_GT(refused, 0u);
  EXPECT_GT(succeeded, 0u);
  expect_outside_untouched();
  EXPECT_FALSE(fs::exists(tmp_ / "outside/new.txt"));
  // This is where the write to d/new.txt would land if it followed the link while that stood in
  // the place of "d".
  EXPECT_FALSE(fs::exists(tmp_ / "outside/dir/new.txt"));
}

// Shells start in the root whatever happens to its entries meanwhile: a
// directory of the workspace keeps being exchanged with a link to outside
// while commands run, and every command finds itself in the root.
TEST_F(Confinement, ShellsStartInTheRootWhileEntriesAreSwapped) {
  fs::create_directory_symlink(tmp_ / "outside/dir", root_ / "swap-d");
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> swaps{0};
  std::thread swapper([&] {
    const int dir = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (!done.load()) {
      if (::renameat2(dir, "d", dir, "swap-d", RENAME_EXCHANGE) == 0) swaps.fetch_add(1);
    }
    ::close(dir);
  });

  // A shell starts quickly, so many runs are needed for exchanges to fall into the start-up of a
  // good number of them.
  constexpr int kRuns = 300;
  std::uint64_t overlapped = 0;
  std::vector<std::string> unexpected;
  for (int i = 0; i < kRuns; ++i) {
    const std::uint64_t before = swaps.load();
    CommandRequest r;
    // pwd -P prints the directory with all links resolved, so it must equal the canonical root_.
    // The ls is a second witness: in.txt exists in the root but not in outside/dir.
    r.command = "pwd -P; ls";
    r.timeout_ms = 60000;
    const CommandOutcome out = rt_.block_on(backend_->exec(std::move(r)));
    // The newline belongs to the comparison: without it a directory such as root_ + "2" would pass
    // too.
    if (out.exit_code != 0 || !out.output.starts_with(root_.string() + "\n") ||
        out.output.find("in.txt") == std::string::npos)
      unexpected.push_back(out.output);
    if (swaps.load() != before) ++overlapped;
  }
  done.store(true);
  swapper.join();

  EXPECT_TRUE(unexpected.empty()) << unexpected.size() << " unexpected, first: " << unexpected.front();
  // More than 150 of the 300 runs must have seen an exchange, or the test fails for not having run
  // the race.
  EXPECT_GT(overlapped, kRuns / 2u);  // the shells started while swaps went on
  expect_outside_untouched();
}

}  // namespace
}  // namespace nyx::workspace
