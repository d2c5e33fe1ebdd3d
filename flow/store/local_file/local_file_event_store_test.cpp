/*
 * Runs the store against real files in a temporary directory and checks its results, exact error
 * texts, file bytes and permission modes. Each test gets a fresh fixture whose store has not yet
 * touched the disk; log text is either appended through the store or written beside it, and each
 * operation is driven to its end before the next begins. Because one store serves a whole test,
 * rewriting a log between calls also exercises how it drops a projection that no longer matches
 * the file.
 */
#include "flow/store/local_file/local_file_event_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "async/runtime.hpp"
#include "flow/error/flow_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::flow {
namespace {

using E = FlowEvent;

// The event a history has to begin with; appending anything else first gives a log that later
// appends refuse.
FlowEvent log_created() {
  return E::RunCreated{WorkflowSpec::host_embedded("wf", "1", "m.js", "run"), json::Value()};
}

// Builds one log line without its line feed, so each caller decides how the line ends. `run` and
// `event` go in unescaped, hence `event` must already be valid JSON. Doubled braces are literal
// ones to fmt.
std::string record(std::string_view run, std::uint64_t sequence,
                   std::string_view event = R"({"type":"run_started"})") {
  return fmt::format(R"({{"run_id":"{}","sequence":{},"event_id":"1b4e28ba-2fa1-41d2-883f-0016d3cca427",)"
                     R"("timestamp":"2025-03-01T12:00:05Z","event":{}}})",
                     run, sequence, event);
}

std::string created_record(std::uint64_t sequence = 1) {
  return record("r1", sequence,
                R"({"type":"run_created","spec":{"name":"wf","version":"1","runtime":{"kind":"native_ts",)"
                R"("entrypoint":"m.js","export_name":"run"}},"input":null})");
}

class LocalFileEventStoreTest : public ::testing::Test {
 protected:
  // Declaration order matters: `root` is built from `tmp`, and `log` and `store` from `root`.
  // Destruction runs in reverse, so the store goes before the directory and the runtime.
  async::Runtime rt{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  nyx::testing::TempDir tmp{"nyx-flow-file"};
  // Two missing levels, so the first append has to create a parent as well as the root itself.
  std::filesystem::path root = tmp / "logs" / "flow";
  std::filesystem::path log = root / "r1.jsonl";
  LocalFileEventStore store{root};

  template <class T>
  T run(async::Awaitable<T> work) {
    return rt.block_on(std::move(work));
  }
  // Replaces the whole content. The temporary stream closes at the end of the statement, so the
  // bytes are in the file before the next store call.
  void put(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // A missing file also reads as an empty string.
  std::string content(const std::filesystem::path& path) const {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Turns a FlowError into its text; any other exception escapes and fails the test. The "no
  // error" result makes an unexpected success show up in the comparison.
  template <class T>
  std::string error_of(async::Awaitable<T> op) {
    try {
      rt.block_on(std::move(op));
      return "no error";
    } catch (const FlowError& e) {
      return e.what();
    }
  }
  // Meant for appends that must be refused: one that succeeds really adds an event to the log.
  std::string append_error(std::string run_id = "r1") {
    return error_of(store.append(run_id, E::RunStarted{}));
  }
  std::string list_error(std::string run_id = "r1") { return error_of(store.list(run_id)); }
};

mode_t mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F(LocalFileEventStoreTest, FirstAppendMakesThePrivateRootAndTheLogLines) {
  // Reading before the first append reports nothing stored and must not create directories.
  EXPECT_TRUE(run(store.list_run_ids()).empty());
  EXPECT_EQ(list_error(), "workflow run not found: r1");
  EXPECT_FALSE(std::filesystem::exists(tmp / "logs"));

  std::string expected;
  for (auto& e :
       std::vector<FlowEvent>{log_created(), E::RunStarted{}, E::StepCreated{"s", "n", "x\ny", {}}}) {
    const auto envelope = run(store.append("r1", std::move(e)));
    // The lines gathered so far give the next sequence: with two in `expected`, the third envelope
    // must carry 3.
    EXPECT_EQ(envelope.sequence,
              expected.empty() ? 1u : std::count(expected.begin(), expected.end(), '\n') + 1u);
    expected += envelope.to_line() + "\n";
  }
  // One compact envelope per line, each ended by a line feed.
  EXPECT_EQ(content(log), expected);
  // The step's text "x\ny" holds a line feed of its own. Written raw it would make this count 4,
  // so it must be escaped inside the record.
  EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 3);
  EXPECT_EQ(mode_of(tmp / "logs"), 0700u);
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(log), 0600u);
  const auto listed = run(store.list("r1"));
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[2].sequence, 3u);
  EXPECT_EQ(run(store.list_run_ids()), (std::vector<std::string>{"r1"}));
}

TEST_F(LocalFileEventStoreTest, AnEmptyLogIsAnEmptyHistory) {
  put(log, "");
  EXPECT_TRUE(run(store.list("r1")).empty());
  // An empty file folds to sequence 0, so expecting 0 matches, and the line feed check does not
  // apply to empty text.
  EXPECT_EQ(run(store.append_if_sequence("r1", 0, log_created())).sequence, 1u);
}

TEST_F(LocalFileEventStoreTest, RefusesRunIdsThatAreNotSafeFileNames) {
  for (const char* id : {"", "a/b", "a.b", "a b", "\xc3\xa9", "..", "a\"b"}) {
    // Only the id containing a quote mark changes when quoted; the others appear as they are.
    const std::string quoted = id == std::string("a\"b") ? "\"a\\\"b\"" : fmt::format("\"{}\"", id);
    const auto expected =
        fmt::format("event store error: run id {} is not safe for local file storage", quoted);
    EXPECT_EQ(append_error(id), expected);
    EXPECT_EQ(error_of(store.append_if_sequence(id, 0, log_created())), expected);
    EXPECT_EQ(list_error(id), expected);
  }
  EXPECT_EQ(run(store.append("Run_1-x", log_created())).sequence, 1u);
  EXPECT_TRUE(std::filesystem::exists(root / "Run_1-x.jsonl"));
}

TEST_F(LocalFileEventStoreTest, ReadsAroundBlankLinesAndNamesTheLineThatFails) {
  put(log, created_record() + "\n \t\n" + record("r1", 2) + "\r\n\n");
  EXPECT_EQ(run(store.list("r1")).size(), 2u);
  // The last line may lack its line feed.
  put(log, created_record() + "\n" + record("r1", 2));
  EXPECT_EQ(run(store.list("r1")).size(), 2u);

  put(log, created_record() + "\n\n{\"run_id\":\n");
  const auto decode = fmt::format("event store error: failed to decode event line 3 from {}: ", log.string());
  EXPECT_EQ(list_error(), decode + "EOF while parsing a value at line 1 column 10");

  put(log, record("r2", 1) + "\n");
  EXPECT_EQ(list_error(),
            fmt::format("event store error: event line 1 in {} belongs to run r2, not r1", log.string()));
  EXPECT_EQ(append_error(), list_error());

  put(log, created_record() + "\n\xff\n");
  EXPECT_EQ(list_error(), "io error: stream did not contain valid UTF-8");
}

TEST_F(LocalFileEventStoreTest, ATruncatedOrUnendedLastRecordIsNeverExtended) {
  const std::string whole = created_record() + "\n";
  const std::string second = record("r1", 2);
  // Cut short inside the record: the decode error, for list and append alike.
  put(log, whole + second.substr(0, second.size() / 2));
  const auto decode = fmt::format("event store error: failed to decode event line 2 from {}: ", log.string());
  // Only the prefix is compared, since the parser's detail depends on where the cut falls.
  EXPECT_TRUE(list_error().starts_with(decode)) << list_error();
  EXPECT_EQ(append_error(), list_error());
  EXPECT_EQ(content(log), whole + second.substr(0, second.size() / 2));

  // Whole but without its line feed: readable, but an append would join the
  // next record onto its line.
  put(log, whole + second);
  EXPECT_EQ(run(store.list("r1")).size(), 2u);
  EXPECT_EQ(append_error(),
            fmt::format("event store error: event log {} does not end in a line feed; its last "
                        "record may be incomplete",
                        log.string()));
  // Sequence 2 is the right expectation here, yet the append still fails: the line ending is
  // checked before sequences are compared.
  EXPECT_EQ(error_of(store.append_if_sequence("r1", 2, E::RunStarted{})), append_error());
  EXPECT_EQ(content(log), whole + second);
}

TEST_F(LocalFileEventStoreTest, ABrokenHistoryIsListedButNotExtended) {
  put(log, record("r1", 1) + "\n");
  // Listing only decodes the records; the order of events is checked when an append folds them.
  EXPECT_EQ(run(store.list("r1")).size(), 1u);
  EXPECT_EQ(append_error(), "invalid state transition: first run event must be run_created");
  // A stale sequence on a healthy log changes nothing.
  put(log, created_record() + "\n");
  EXPECT_EQ(error_of(store.append_if_sequence("r1", 0, E::RunStarted{})),
            "event sequence conflict for run r1: expected 0, actual 1");
  EXPECT_EQ(content(log), created_record() + "\n");
}

// The store keeps each run's projection between appends; a change made beside
// it must still be seen, and an event that breaks the history is written
// (appends check only what is already there) and refused on the next append.
TEST_F(LocalFileEventStoreTest, SeesChangesMadeBesideItAndEventsThatBreakTheHistory) {
  run(store.append("r1", log_created()));
  run(store.append("r1", E::RunStarted{}));
  // This second store has a projection map of its own, so its append moves the file past what
  // `store` remembers, from sequence 2 to 3.
  LocalFileEventStore other(root);
  run(other.append("r1", E::StepCreated{"s", "n", 1, {}}));
  EXPECT_EQ(error_of(store.append_if_sequence("r1", 2, E::RunStarted{})),
            "event sequence conflict for run r1: expected 2, actual 3");
  // The conflict above kept the freshly read projection, which already includes the other store's
  // step.
  EXPECT_EQ(run(store.append_if_sequence("r1", 3, E::StepStarted{"s", 1})).sequence, 4u);

  // Ends in a line feed, so decoding is what fails, on the line after the four good records.
  std::ofstream(log, std::ios::app | std::ios::binary) << "garbage\n";
  EXPECT_TRUE(append_error().starts_with("event store error: failed to decode event line 5"))
      << append_error();

  // With the file gone the append starts from an empty projection, and numbering begins again at
  // 1.
  std::filesystem::remove(log);
  run(store.append("r1", log_created()));
  EXPECT_EQ(run(store.append("r1", E::StepCompleted{"nope", 1})).sequence, 2u);
  EXPECT_EQ(append_error(), "invalid state transition: step_completed references unknown step nope");
  EXPECT_EQ(run(store.list("r1")).size(), 2u);
}

// Refused before anything could block on it: a FIFO would hold the open.
TEST_F(LocalFileEventStoreTest, RefusesALogThatIsNotARegularFile) {
  // Makes a directory where the log should be. The read-only open succeeds and the type check
  // reports it, while the read-write open fails by itself; both give the same error.
  std::filesystem::create_directories(log);
  EXPECT_EQ(list_error(), "io error: Is a directory (os error 21)");
  EXPECT_EQ(append_error(), list_error());
  std::filesystem::remove(log);
  ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
  const auto special = fmt::format("io error: {} is not a regular file", log.string());
  EXPECT_EQ(list_error(), special);
  EXPECT_EQ(append_error(), special);
}

TEST_F(LocalFileEventStoreTest, ListsOnlyLogFilesWithSafeNames) {
  // The extension is matched by exact case after the last dot, so "x.y.jsonl" has the stem "x.y",
  // refused for its dot.
  for (const char* name :
       {"b.jsonl", "a.jsonl", "c.json", "a b.jsonl", "D.JSONL", "x.y.jsonl", ".jsonl", "e.jsonl.bak"}) {
    put(root / name, "");
  }
  // Listing goes by name alone, so this directory appears too. The result is sorted, whatever
  // order the entries are read in.
  std::filesystem::create_directories(root / "dir.jsonl");
  EXPECT_EQ(run(store.list_run_ids()), (std::vector<std::string>{"a", "b", "dir"}));
}

TEST_F(LocalFileEventStoreTest, WorksInTheDirectoryItsOpenerGivesAndNeverFollowsALinkedLog) {
  // The path only names the root in messages; every file is reached from the
  // opened descriptor.
  const auto real = tmp / "real";
  // Records the flag of each opener call. The opener runs on a pool thread, but each operation is
  // awaited before this is read.
  std::vector<bool> creates;
  LocalFileEventStore opened(tmp / "named", [&](bool create) {
    creates.push_back(create);
    if (create) std::filesystem::create_directories(real);
    return fs::UniqueFd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  });
  EXPECT_EQ(error_of(opened.list("r1")), "workflow run not found: r1");
  run(opened.append("r1", log_created()));
  EXPECT_EQ(run(opened.list("r1")).size(), 1u);
  EXPECT_EQ(run(opened.list_run_ids()), std::vector<std::string>{"r1"});
  EXPECT_TRUE(std::filesystem::exists(real / "r1.jsonl"));
  EXPECT_FALSE(std::filesystem::exists(tmp / "named"));
  // One root lookup per operation, in the order list, append, list, list_run_ids; only the append
  // asks for creation.
  EXPECT_EQ(creates, (std::vector<bool>{false, true, false, false}));

  put(tmp / "outside.jsonl", created_record() + "\n");
  std::filesystem::create_symlink(tmp / "outside.jsonl", real / "r2.jsonl");
  EXPECT_EQ(error_of(opened.list("r2")), "io error: Too many levels of symbolic links (os error 40)");
  EXPECT_EQ(error_of(opened.append("r2", E::RunStarted{})), error_of(opened.list("r2")));
  EXPECT_EQ(content(tmp / "outside.jsonl"), created_record() + "\n");

  LocalFileEventStore refused(tmp / "named",
                              [](bool) -> fs::UniqueFd { throw nyx::Error("refusing the linked root"); });
  // A plain nyx::Error from the opener reaches the caller as a FlowError of the io kind, with its
  // message kept.
  EXPECT_EQ(error_of(refused.append("r1", E::RunStarted{})), "io error: refusing the linked root");
}

}  // namespace
}  // namespace nyx::flow
