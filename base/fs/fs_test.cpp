#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/fs/atomic_write.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/os_error.hpp"
#include "base/fs/read_file.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/fs/temp_file_name.hpp"
#include "base/fs/unique_fd.hpp"
#include "testing/exited_process.hpp"

namespace nyx::fs {
namespace {

namespace stdfs = std::filesystem;
using namespace std::string_literals;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "nyx-fs-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Undo any read-only mode a test set, so the tree can be removed.
    for (const auto& e : stdfs::recursive_directory_iterator(dir_)) {
      if (e.is_directory()) ::chmod(e.path().c_str(), 0700);
    }
    stdfs::remove_all(dir_);
  }

  // Names in `d`, to see that no temporary file is left behind.
  static std::set<std::string> names(const stdfs::path& d) {
    std::set<std::string> out;
    for (const auto& e : stdfs::directory_iterator(d)) out.insert(e.path().filename().string());
    return out;
  }

  static void put(const stdfs::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
  }

  static mode_t mode_of(const stdfs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  // The message of the nyx::Error thrown by `f`, or "" if none.
  template <class F>
  static std::string error_of(F&& f) {
    try {
      f();
    } catch (const Error& e) {
      return e.what();
    }
    return "";
  }

  stdfs::path dir_;
};

TEST_F(FsTest, AtomicWriteCreatesAndReplacesWithoutLeftovers) {
  const auto target = dir_ / "doc.json";
  write_file_atomic(target, "first");
  EXPECT_EQ(read_file(target), "first");
  const mode_t umask_now = ::umask(0);
  ::umask(umask_now);
  EXPECT_EQ(mode_of(target), 0666 & ~umask_now);

  // A replaced file keeps its permission bits; binary content is kept whole.
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  const std::string binary = "a\0b\xff\n"s + std::string(200'000, 'x');
  write_file_atomic(target, binary);
  EXPECT_EQ(read_file(target), binary);
  EXPECT_EQ(mode_of(target), 0600u);

  write_file_atomic(target, "");
  EXPECT_EQ(read_file(target), "");
  // Without the syncs the replacement is the same, whole and in place.
  write_file_atomic(target, "unsynced", Durability::unsynced);
  EXPECT_EQ(read_file(target), "unsynced");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(names(dir_), std::set<std::string>{"doc.json"});
}

TEST_F(FsTest, AtomicWriteWithModeSetsExactlyThatModeOnNewAndReplacedFiles) {
  const auto target = dir_ / "private.json";
  // A permissive umask must not widen it, nor a looser file being replaced keep its bits.
  const mode_t old_umask = ::umask(0);
  write_file_atomic(target, "one", Durability::synced, 0600);
  EXPECT_EQ(mode_of(target), 0600u);
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  write_file_atomic(target, "two", Durability::unsynced, 0600);
  ::umask(old_umask);
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(read_file(target), "two");
  EXPECT_EQ(names(dir_), std::set<std::string>{"private.json"});
}

TEST_F(FsTest, AtomicWriteToTargetWithLongestAllowedName) {
  const std::string name(255, 'n');
  write_file_atomic(dir_ / name, "long");
  write_file_atomic(dir_ / name, "longer");
  EXPECT_EQ(read_file(dir_ / name), "longer");
  EXPECT_EQ(names(dir_), std::set<std::string>{name});
}

TEST_F(FsTest, AtomicWriteInCurrentDirectoryByRelativeName) {
  const auto old = stdfs::current_path();
  stdfs::current_path(dir_);
  write_file_atomic("plain.txt", "x");
  stdfs::current_path(old);
  EXPECT_EQ(read_file(dir_ / "plain.txt"), "x");
  EXPECT_EQ(names(dir_), std::set<std::string>{"plain.txt"});
}

TEST_F(FsTest, AtomicWriteFailuresLeaveNoTemporaryAndKeepTheOldFile) {
  // Missing directory: the temporary cannot even be made.
  const auto missing = dir_ / "nope" / "doc.json";
  EXPECT_EQ(error_of([&] { write_file_atomic(missing, "x"); }),
            "Failed to write " + missing.string() + ": No such file or directory (os error 2)");

  // A regular file where the directory should be.
  put(dir_ / "file", "f");
  const auto under_file = dir_ / "file" / "doc.json";
  EXPECT_EQ(error_of([&] { write_file_atomic(under_file, "x"); }),
            "Failed to write " + under_file.string() + ": Not a directory (os error 20)");

  // The target is a directory: everything succeeds up to the rename, and the
  // written temporary must then go.
  stdfs::create_directory(dir_ / "target");
  put(dir_ / "target" / "inside", "keep");
  EXPECT_EQ(error_of([&] { write_file_atomic(dir_ / "target", "x"); }),
            "Failed to replace " + (dir_ / "target").string() + ": Is a directory (os error 21)");
  EXPECT_EQ(read_file(dir_ / "target" / "inside"), "keep");
  EXPECT_EQ(names(dir_), (std::set<std::string>{"file", "target"}));
}

// A write that fails half-way (here: the file size limit) must remove the
// partly written temporary and leave the old content in place.
TEST_F(FsTest, AtomicWriteFailingMidWayRemovesTheTemporary) {
  const auto target = dir_ / "doc";
  put(target, "old");
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const std::string message = error_of([&] { write_file_atomic(target, std::string(10'000, 'n')); });
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(message, "Failed to write " + target.string() + ": File too large (os error 27)");
  EXPECT_EQ(read_file(target), "old");
  EXPECT_EQ(names(dir_), std::set<std::string>{"doc"});
}

TEST_F(FsTest, AtomicWriteIntoReadOnlyDirectoryFailsCleanly) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  const auto ro = dir_ / "ro";
  stdfs::create_directory(ro);
  put(ro / "doc", "old");
  ASSERT_EQ(::chmod(ro.c_str(), 0500), 0);
  EXPECT_EQ(error_of([&] { write_file_atomic(ro / "doc", "new"); }),
            "Failed to write " + (ro / "doc").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(read_file(ro / "doc"), "old");
  EXPECT_EQ(names(ro), std::set<std::string>{"doc"});
}

// Writers racing on one target each use their own temporary: the result is
// one whole version and nothing else is left in the directory.
TEST_F(FsTest, ConcurrentAtomicWritesNeverMix) {
  const auto target = dir_ / "shared";
  std::vector<std::string> versions;
  for (char c = 'a'; c < 'i'; ++c) versions.emplace_back(100'000, c);
  std::vector<std::thread> threads;
  for (const auto& v : versions) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        write_file_atomic(target, v);
        const std::string seen = read_file(target);
        EXPECT_EQ(seen, std::string(seen.size(), seen.front()));
        EXPECT_EQ(seen.size(), 100'000u);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(names(dir_), std::set<std::string>{"shared"});
}

TEST(TempFileName, TargetAndWriterAreReadBackFromEveryNameMade) {
  const std::string name = temp_file_name("index.json.d", 17, 4242, 3);
  ASSERT_TRUE(temp_file_origin(name));
  EXPECT_EQ(temp_file_origin(name)->target, "index.json.d");
  EXPECT_EQ(temp_file_origin(name)->writer, 4242);
  const std::string longest = temp_file_name(std::string(300, 'x'), UINT64_MAX, 99, UINT64_MAX);
  EXPECT_EQ(longest.size(), 255u);
  ASSERT_TRUE(temp_file_origin(longest));
  EXPECT_EQ(temp_file_origin(longest)->writer, 99);
  for (const char* other : {"index.json", "index.json.tmp", "a.1.2.tmp", ".1.2.3.tmp", "a.1.0.3.tmp",
                            "a.1.x.3.tmp", "a.1.2.3.tmp.bak", "a.1.99999999999.3.tmp", "a.1..3.tmp"}) {
    EXPECT_EQ(temp_file_origin(other), std::nullopt) << other;
  }
}

TEST_F(FsTest, StaleTemporariesOfGoneWritersAreRemoved) {
  const pid_t gone = nyx::testing::exited_process_pid();
  const auto left_by = [](std::string target, pid_t pid) { return temp_file_name(target, 1, pid, 0); };
  const std::set<std::string> kept = {
      left_by("index.json", ::getpid()),  // this process may be writing it right now
      left_by("index.json", 1),           // a live process
      "index.json.tmp",
      "notes.1.2.tmp.txt",
  };
  for (const auto& name : kept) put(dir_ / name, "x");
  put(dir_ / left_by("index.json", gone), "x");
  put(dir_ / left_by("index.json.d", gone), "x");
  stdfs::create_directory(dir_ / left_by("dir", gone));

  EXPECT_EQ(remove_stale_temp_files(dir_, "index.json"), 1u);
  std::set<std::string> expected = kept;
  expected.insert(left_by("index.json.d", gone));
  expected.insert(left_by("dir", gone));
  EXPECT_EQ(names(dir_), expected);

  // Without a target every stale temporary file of the directory goes.
  EXPECT_EQ(remove_stale_temp_files(dir_), 1u);
  expected.erase(left_by("index.json.d", gone));
  EXPECT_EQ(names(dir_), expected);
  EXPECT_EQ(remove_stale_temp_files(dir_ / "missing"), 0u);
}

TEST_F(FsTest, ReadFileErrorsNameThePath) {
  const auto missing = dir_ / "missing.txt";
  EXPECT_EQ(error_of([&] { read_file(missing); }),
            "Failed to read " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { read_text_file(missing); }),
            "Failed to read " + missing.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(error_of([&] { read_file(dir_); }),
            "Failed to read " + dir_.string() + ": Is a directory (os error 21)");
}

TEST_F(FsTest, ReadFromDescriptorStopsPastItsLimit) {
  // A file (whose size hints the buffer) and a pipe (no hint, the buffer grows).
  const std::string content(10000, 'a');
  const auto p = dir_ / "limited";
  put(p, content);
  const auto from_file = [&](std::size_t limit) {
    const UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return read_file(fd.get(), p, limit);
  };
  const auto from_pipe = [&](std::size_t limit) {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    const UniqueFd in(ends[0]);
    {
      const UniqueFd out(ends[1]);
      EXPECT_EQ(::write(out.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
    }
    return read_file(in.get(), p, limit);
  };
  using Reader = std::function<std::string(std::size_t)>;
  for (const Reader& read : {Reader(from_file), Reader(from_pipe)}) {
    EXPECT_EQ(read(content.size()), content);
    EXPECT_THROW(read(content.size() - 1), FileTooLarge);
    EXPECT_EQ(error_of([&] { read(0); }), "Failed to read " + p.string() + ": file is larger than 0 bytes");
  }
}

TEST_F(FsTest, ReadTextFileChecksUtf8) {
  const std::string valid[] = {
      "",
      "plain ascii\n",
      "nul\0inside"s,
      "\u00e9\u20ac\U0001F600",        // two, three and four bytes
      "\xed\x9f\xbf",                  // U+D7FF, just below the surrogates
      "\xef\xbf\xbf\xf4\x8f\xbf\xbf",  // U+FFFF, U+10FFFF
  };
  const std::string invalid[] = {
      "\x80",              // lone continuation
      "ab\xc3",            // cut short at the end
      "\xe2\x82x",         // cut short before ASCII
      "\xc0\xaf",          // overlong '/'
      "\xc1\xbf",          // overlong
      "\xe0\x80\xaf",      // overlong three-byte
      "\xf0\x80\x80\xaf",  // overlong four-byte
      "\xed\xa0\x80",      // surrogate U+D800
      "\xf4\x90\x80\x80",  // above U+10FFFF
      "\xf5\x80\x80\x80",
      "\xff",
  };
  const auto p = dir_ / "text";
  for (const auto& s : valid) {
    put(p, s);
    EXPECT_EQ(read_text_file(p), s);
  }
  for (const auto& s : invalid) {
    put(p, "prefix " + s);
    EXPECT_EQ(error_of([&] { read_text_file(p); }),
              "Failed to read " + p.string() + ": stream did not contain valid UTF-8")
        << ::testing::PrintToString(s);
    EXPECT_EQ(read_file(p), "prefix " + s);
  }
}

// The size a caller's stat gave is a hint: a file that grew or shrank since
// is still read whole, and a size that is right takes a single read.
TEST_F(FsTest, ReadFileWithAKnownSizeReadsTheWholeFileWhateverTheSize) {
  const auto p = dir_ / "sized";
  const std::string text(10000, 'x');
  put(p, text);
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4096}, std::size_t{9999},
                                 std::size_t{10000}, std::size_t{10001}, std::size_t{50000}}) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_file(fd, size, "name"), text) << size;
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_EQ(read_text_file(fd, size, "name"), text) << size;
    ASSERT_EQ(::lseek(fd, 0, SEEK_SET), 0);
    EXPECT_THROW(read_file(fd, size, "name", text.size() - 1), FileTooLarge) << size;
    ::close(fd);
  }
  // A stream has no size (its stat gives 0): it is read to its end, however
  // it comes.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(::write(pipe_fds[1], "abc", 3), 3);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ::close(pipe_fds[1]);
  });
  EXPECT_EQ(read_file(pipe_fds[0], 0, "pipe"), "abcabcabc");
  writer.join();
  ::close(pipe_fds[0]);

  put(p, "bad \xff");
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(error_of([&] { read_text_file(fd, 5, "the name"); }),
            "Failed to read the name: stream did not contain valid UTF-8");
  ::close(fd);
  EXPECT_EQ(error_of([&] { read_file(-1, 5, "the name"); }),
            "Failed to read the name: Bad file descriptor (os error 9)");
}

TEST_F(FsTest, CreateDirAll) {
  create_dir_all(dir_ / "a" / "b" / "c");
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "b" / "c"));
  create_dir_all(dir_ / "a" / "b" / "c");  // existing is fine
  create_dir_all((dir_ / "a" / "b" / "d").string() + "/");
  EXPECT_TRUE(stdfs::is_directory(dir_ / "a" / "b" / "d"));

  const mode_t old_umask = ::umask(022);
  create_dir_all(dir_ / "private" / "inner", 0700);
  ::umask(old_umask);
  EXPECT_EQ(mode_of(dir_ / "private"), 0700u);
  EXPECT_EQ(mode_of(dir_ / "private" / "inner"), 0700u);

  put(dir_ / "file", "f");
  EXPECT_EQ(error_of([&] { create_dir_all(dir_ / "file"); }),
            "Failed to create directory " + (dir_ / "file").string() + ": File exists (os error 17)");
  EXPECT_EQ(error_of([&] { create_dir_all(dir_ / "file" / "x" / "y"); }),
            "Failed to create directory " + (dir_ / "file" / "x" / "y").string() +
                ": Not a directory (os error 20)");
}

TEST(OsError, TextCarriesTheNumber) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(EACCES), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace nyx::fs
