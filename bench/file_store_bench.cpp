// A session of 2,000 messages and 200 run records saved as one snapshot with
// save_snapshot and read back with load_snapshot through the file store, next
// to Node doing JSON.stringify, write, fsync and rename, then read and
// JSON.parse, on the same document in the same run.
//
// Prints "BENCH <name> <ours> <peer> ms <ratio>" with the ratio ours / peer
// (below 1: ours is faster) for the round trip, and the part of each that is
// fsync.

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include "async/runtime.hpp"
#include "base/fs/atomic_write.hpp"
#include "bench/best_time.hpp"
#include "bench/rng.hpp"
#include "core/store/file_session_store.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

using namespace nyx;
using nyx::bench::Rng;

namespace {

// Builds one session in memory, times saving and loading it through the store, and then estimates
// how much of a save is spent on syncing. The estimate rewrites the exact bytes the store left on
// disk, so it has to follow the round trips. The same document is then handed to a Node process,
// whose two timings are parsed from its output and printed beside ours. A session that reads back
// different, or a failed peer, ends the program with 1 before any BENCH line.
constexpr int kMessages = 2000;
constexpr int kRunRecords = 200;
constexpr int kEventsPerRun = 10;
constexpr int kRuns = 7;
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

// The mix of escapes and multi-byte characters keeps the JSON from being a plain copy of ASCII
// text.
const char* const kWords[] = {"the ",  "file ",  "returns ", "error ", "value\n", "path ",     "\"quoted\" ",
                              "tab\t", "naïve ", "日本語 ",  "→ ",     "fn ",     "{ x: 1 } ", "\\ "};

std::string piece(Rng& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) s += kWords[rng.below(std::size(kWords))];
  return s;
}

store::SessionSnapshotV1 make_session() {
  Rng rng;
  store::SessionSnapshotV1 s;
  s.session.id = "bench-session";
  s.session.config.workspace = "/work/project";
  s.session.model_name = "openai/gpt-4o";
  for (int i = 0; i < kMessages; ++i) {
    // The length is drawn in its own statement, before the words, so the order of draws is fixed.
    // Every third message, starting at index 2, is a tool result: 666 of the 2,000.
    const std::size_t words = 10 + rng.below(120);
    s.session.messages.push_back(
        i % 3 == 2 ? llm::Message::tool_result("call_" + std::to_string(i), piece(rng, words), false)
                   : llm::Message::user(piece(rng, words)));
  }
  for (int r = 0; r < kRunRecords; ++r) {
    runs::RunRecord record;
    record.snapshot.id = "run-" + std::to_string(r);
    record.snapshot.session_id = s.session.id;
    record.snapshot.prompt = piece(rng, 12);
    record.snapshot.result_text = piece(rng, 30);
    // Must agree with the number of events the loop below adds.
    record.snapshot.event_count = kEventsPerRun;
    for (int e = 0; e < kEventsPerRun; ++e) {
      // Both numbers come from e, so they rise by one per event and start again for each record.
      record.events.push_back({static_cast<std::uint64_t>(e), 1'700'000'000'000u + e,
                               events::AgentEvent(events::TextDelta{piece(rng, 1 + rng.below(6))})});
    }
    s.run_records.push_back(std::move(record));
  }
  return s;
}

void report(const char* name, double ours, double peer) {
  std::printf("BENCH %s %.2f %.2f ms %.2f\n", name, ours, peer, ours / peer);
}

}  // namespace

int main() {
  const auto session = make_session();
  testing::TempDir dir("nyx-file-store-bench");
  async::Runtime rt({.worker_threads = 2, .blocking_threads = 2});
  auto store = rt.block_on(store::FileSessionStore::create(dir / "store"));

  bool same = true;
  const double ours_ms = bench::best_ms(kRuns, [&] {
    rt.block_on(store->save_snapshot(session));
    // The comparison is inside the timed work and so counts towards our figure. After one mismatch
    // && skips further loads, which does no harm because the timing is then discarded.
    same = same && rt.block_on(store->load_snapshot(session.session.id)) == session;
  });
  if (!same) {
    std::fprintf(stderr, "file_store_bench: the session read back differs\n");
    return 1;
  }

  // Our fsync share: the same document replaced with and without its syncs.
  const auto document = store->encoded_path("sessions", session.session.id);
  // The path is made relative because dir.read is given names inside the temporary directory.
  const std::string text = dir.read(std::filesystem::relative(document, dir.path()));
  const auto probe = dir / "probe.json";
  // Both probes replace the same file with the same text and differ only in durability, so the gap
  // between their best times is the cost of syncing.
  const double synced_ms =
      bench::best_ms(kRuns, [&] { fs::write_file_atomic(probe, text, fs::Durability::synced, 0600); });
  const double unsynced_ms =
      bench::best_ms(kRuns, [&] { fs::write_file_atomic(probe, text, fs::Durability::unsynced, 0600); });
  // The two best times are measured separately, so noise can put them in the wrong order: 4.10
  // synced against 4.25 unsynced would give -0.15, which is reported as 0.
  const double ours_fsync_ms = std::max(0.0, synced_ms - unsynced_ms);

  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result =
      testing::run_command({"node", (kBenchDir / "file_store_peer.mjs").string(), document.string(),
                            (dir / "peer").string(), std::to_string(kRuns)},
                           options);
  // Holds iterators into result.out, so result has to stay alive while the groups are read.
  std::smatch m;
  static const std::regex shape(
      R"re(\{"round_trip_ms":([0-9.e+-]+),"fsync_ms":([0-9.e+-]+),"bytes":([0-9]+)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "file_store_bench: the peer failed (%d): %s%s\n", result.exit_code,
                 result.out.c_str(), result.err.c_str());
    return 1;
  }
  const double peer_ms = std::stod(m[1]);
  const double peer_fsync_ms = std::stod(m[2]);
  // The two sizes are printed for the reader and not compared, so a difference does not stop the
  // run.
  std::printf("file_store_bench: document %zu bytes (peer wrote %s)\n", text.size(), m[3].str().c_str());
  // These are times, so lower is better: 5 ms against 10 ms prints a ratio of 0.50.
  report("file_store_round_trip", ours_ms, peer_ms);
  report("file_store_fsync", ours_fsync_ms, peer_fsync_ms);
  return 0;
}
