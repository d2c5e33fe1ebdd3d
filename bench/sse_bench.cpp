// The streamed-answer reader over a recorded chat-completions stream of about
// 50 MB, fed in random pieces of 1 B to 16 KB as a network would deliver them
// (the whole reader task: framing, UTF-8, JSON, deltas, tool calls, the
// channel and a consumer draining it), next to eventsource-parser with
// JSON.parse on Node over the same file in the same pieces. Then one 5 MB
// event in 1 KB pieces, where a reader that rescanned its buffer from the
// start on every piece would go quadratic.
//
// Prints "BENCH <name> <ours> <peer> <unit> <ratio>": for speed the ratio is
// ours / peer, for memory peer / ours, so above 1 is better for ours.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/writer.hpp"
#include "core/llm/client.hpp"
#include "core/llm/openai/streaming/stream_reader.hpp"
#include "core/llm/streaming/stream_pump.hpp"
#include "testing/command.hpp"
#include "testing/temp_dir.hpp"

namespace asio = boost::asio;
using namespace nyx;
using Clock = std::chrono::steady_clock;

namespace {

// Shifts by 20 count in MiB: 50u << 20 is 52,428,800 bytes. It is a target for record_stream, not
// an exact length.
constexpr std::size_t kStreamBytes = 50u << 20;
constexpr std::size_t kLargeEventBytes = 5u << 20;
constexpr int kRuns = 3;

// Taken from the path the compiler saw, so the source tree must still be in place at run time for
// the peer script to be found.
const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

// Both arguments are pasted in as raw JSON, so the caller must pass valid JSON. A finish reason
// needs its own quotes ("\"stop\""), while the default is the bare word null. The two newlines at
// the end close the event; without them the next event would run into this one.
std::string chunk_event(std::string_view delta, std::string_view finish = "null") {
  std::string out =
      R"(data: {"id":"chatcmpl-BkR2x9Qm4Vt7Lp0Zs8Hd3Fw6Ny1Ca","object":"chat.completion.chunk","created":1750000000,)"
      R"("model":"gpt-4o-mini-2024-07-18","system_fingerprint":"fp_0aa8d3e20b","choices":[{"index":0,"delta":)";
  out += delta;
  out += R"(,"logprobs":null,"finish_reason":)";
  out += finish;
  out += "}],\"usage\":null}\n\n";
  return out;
}

// Only the text is escaped; the key goes in as it is, so it must hold no quotes or backslashes.
std::string text_delta(std::string_view key, std::string_view text) {
  std::string out = "{\"";
  out += key;
  out += "\":";
  json::append_string(out, text);
  out += '}';
  return out;
}

// text_bytes counts the bytes of the "content" deltas before JSON escaping. Reasoning and tool
// arguments are left out, and both readers must arrive at exactly this number.
struct Recording {
  std::string wire;
  std::size_t text_bytes = 0;
};

// One long answer: reasoning, text, then a tool call whose arguments arrive
// in many pieces, the finish reason, usage and [DONE].
Recording record_stream() {
  static const std::vector<std::string> words = {
      "The ",       "function ", "returns ", "a ",        "vector ",       "of ",
      "results",    ", ",        "which ",   "we ",       "then ",         "sort ",
      "by ",        "key",       ".\n",      "```rust\n", "fn main() {\n", "    println!(\"hi\");\n",
      "}\n```\n",   "Grüße ",    "→ ",       "日本語 ",   "🦀 ",         "\"quoted\" ",
      "tab\there ", "naïve ",    "zone ",    "résumé ",   "\\ ",
  };
  // A fixed seed, so repeated runs of the same build measure the same stream.
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
  std::uniform_int_distribution<int> run(1, 4);
  auto piece = [&] {
    std::string p;
    for (int i = run(rng); i > 0; --i) p += words[pick(rng)];
    return p;
  };

  Recording r;
  r.wire += chunk_event(R"({"role":"assistant","content":"","refusal":null})");
  for (int i = 0; i < 2000; ++i) r.wire += chunk_event(text_delta("reasoning_content", piece()));
  // Text stops 2 MiB short of the target to leave room for the tool call. What follows is appended
  // without a size check.
  const std::size_t text_until = kStreamBytes - (2u << 20);
  while (r.wire.size() < text_until) {
    const std::string p = piece();
    r.text_bytes += p.size();
    r.wire += chunk_event(text_delta("content", p));
  }
  r.wire += chunk_event(
      R"({"tool_calls":[{"index":0,"id":"call_bench","type":"function","function":{"name":"write","arguments":""}}]})");
  // The arguments are JSON text carried inside a JSON string, so they are escaped twice: here a
  // line ends in a backslash and an n, and append_string escapes that backslash again below.
  std::string arguments = R"({"path":"src/lib.rs","content":")";
  while (arguments.size() < (1u << 20)) arguments += "line of generated code \\n";
  arguments += "\"}";
  // The arguments come to 1,048,584 bytes, which makes 16,385 events, the last with 8 bytes. The
  // text is plain ASCII, so a cut can't split a character, though it may part a backslash from its
  // n; the pieces are only valid JSON once joined.
  for (std::size_t at = 0; at < arguments.size(); at += 64) {
    std::string args_delta = R"({"tool_calls":[{"index":0,"function":{"arguments":)";
    json::append_string(args_delta, arguments.substr(at, 64));
    args_delta += "}}]}";
    r.wire += chunk_event(args_delta);
  }
  r.wire += chunk_event("{}", "\"tool_calls\"");
  r.wire +=
      R"(data: {"id":"chatcmpl-BkR2x9Qm4Vt7Lp0Zs8Hd3Fw6Ny1Ca","object":"chat.completion.chunk","created":1750000000,)"
      R"("model":"gpt-4o-mini-2024-07-18","choices":[],"usage":{"prompt_tokens":1200,"completion_tokens":900000,)"
      R"("total_tokens":901200}})"
      "\n\ndata: [DONE]\n\n";
  return r;
}

// A single event carrying one huge text delta.
Recording record_large_event() {
  // The filler is 24 bytes long, so the loop ends at 5,242,896 bytes. The blank line that
  // completes the event comes only after all of them, so a reader has to hold the whole event.
  Recording r;
  std::string text;
  while (text.size() < kLargeEventBytes) text += "all of it in one event, ";
  r.text_bytes = text.size();
  r.wire = chunk_event(text_delta("content", text), "\"stop\"") + "data: [DONE]\n\n";
  return r;
}

// The sizes add up to exactly total, because the last one is cut to what is left. With low equal
// to high the pieces are fixed: a total of 2,500 at 1,024 gives 1,024, 1,024 and 452. Keep low at
// 1 or more, or empty pieces can appear.
std::vector<std::size_t> random_sizes(std::size_t total, std::size_t low, std::size_t high) {
  std::mt19937_64 rng(20240601);
  std::uniform_int_distribution<std::size_t> size(low, high);
  std::vector<std::size_t> sizes;
  for (std::size_t sum = 0; sum < total;) {
    const std::size_t n = std::min(size(rng), total - sum);
    sizes.push_back(n);
    sum += n;
  }
  return sizes;
}

// The body as the network would hand it over: a fresh buffer per piece.
class ReplaySource final : public llm::http::ByteStream::Source {
 public:
  // Borrows both the bytes and the sizes, so the caller must keep them alive until the stream has
  // been read to its end.
  ReplaySource(std::string_view data, const std::vector<std::size_t>& sizes) : data_(data), sizes_(sizes) {}
  asio::awaitable<std::optional<std::string>> next() override {
    // An empty optional marks the end of the body.
    if (index_ == sizes_.size()) co_return std::nullopt;
    std::string piece(data_.substr(offset_, sizes_[index_]));
    offset_ += sizes_[index_++];
    co_return piece;
  }
  // next() never waits on anything, so there is no pending work to stop.
  void cancel() override {}

 private:
  std::string_view data_;
  const std::vector<std::size_t>& sizes_;
  std::size_t offset_ = 0;
  std::size_t index_ = 0;
};

struct Outcome {
  std::size_t text_bytes = 0;
  bool done = false;
};

// Runs the pump as a separate task and drains its channel here. Both arguments are borrowed by
// that detached task, so they must outlive it; the callers pass objects that live in main.
asio::awaitable<Outcome> read_once(std::string_view data, const std::vector<std::size_t>& sizes) {
  auto clock = async::Clock::real();
  std::unique_ptr<llm::StreamDecoder> reader = std::make_unique<llm::openai::StreamReader>(
      llm::openai::StreamContext{"openai", "gpt-4o-mini", "http://bench", clock, clock->now()});
  // The channel is bounded. The sender is moved into the pump, so this coroutine holds none that
  // could keep the channel open and the loop below waiting.
  auto [tx, rx] = async::mpsc::channel<llm::StreamEvent>(llm::kStreamChannelCapacity);
  async::spawn_detached(llm::pump_stream(llm::http::ByteStream(std::make_unique<ReplaySource>(data, sizes)),
                                         std::move(reader), {}, std::move(tx), "bench"));
  Outcome out;
  while (auto event = co_await rx.recv()) {
    if (const auto* d = event->get_if<llm::StreamEvent::TextDelta>()) out.text_bytes += d->text.size();
    // Done is only noted; the loop goes on until the channel gives nothing more.
    if (event->get_if<llm::StreamEvent::Done>()) out.done = true;
  }
  co_return out;
}

// Reads one kB figure from Linux's process status. stol skips the blanks before the number and
// stops at the unit after it. A missing field or an unreadable file gives 0.
long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.starts_with(prefix)) return std::stol(line.substr(prefix.size()));
  }
  return 0;
}

// Makes Linux lower the recorded peak (VmHWM) to the current resident size. The temporary stream
// closes at the end of the statement, so the write is done before the caller goes on.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Measured {
  double seconds = 0;
  double peak_mb = 0;
};

// Keeps the fastest time but the highest memory peak of the runs, which need not come from the
// same run.
Measured measure_ours(async::Runtime& rt, const Recording& rec, const std::vector<std::size_t>& sizes) {
  Measured m{1e300, 0};
  for (int i = 0; i < kRuns; ++i) {
    // Taken before the run, so the recording already in memory is not charged to the reader. A
    // start of 120,000 kB and a peak of 122,048 kB count as 2.0 MB.
    const long before = status_kb("VmRSS");
    reset_peak();
    const auto start = Clock::now();
    const Outcome out = rt.block_on(read_once(rec.wire, sizes));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    m.peak_mb = std::max(m.peak_mb, (status_kb("VmHWM") - before) / 1024.0);
    m.seconds = std::min(m.seconds, seconds);
    if (!out.done || out.text_bytes != rec.text_bytes) {
      std::fprintf(stderr, "sse_bench: our reader lost the answer (done %d, %zu of %zu text bytes)\n",
                   out.done, out.text_bytes, rec.text_bytes);
      std::exit(1);
    }
  }
  return m;
}

// Hands the peer the same bytes and the same cuts through two files, one size per line. The file
// names are fixed, so a second call replaces the first call's input.
Measured measure_peer(const testing::TempDir& dir, const Recording& rec,
                      const std::vector<std::size_t>& sizes) {
  dir.write("stream.sse", rec.wire);
  std::string lines;
  for (std::size_t n : sizes) lines += std::to_string(n) + "\n";
  dir.write("sizes.txt", lines);
  testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  const auto result = testing::run_command(
      {"node", "--expose-gc", (kBenchDir / "sse_peer.mjs").string(), (dir / "stream.sse").string(),
       (dir / "sizes.txt").string(), std::to_string(kRuns)},
      options);
  std::smatch m;
  // Matches the peer's output literally: the key order and the lack of spaces are part of the
  // contract with the script.
  static const std::regex shape(
      R"re(\{"seconds":([0-9.e+-]+),"peak_kb":([0-9]+),"text_bytes":([0-9]+),"done":(true|false)\})re");
  if (result.exit_code != 0 || !std::regex_search(result.out, m, shape)) {
    std::fprintf(stderr, "sse_bench: the peer failed (%d): %s%s\n", result.exit_code, result.out.c_str(),
                 result.err.c_str());
    std::exit(1);
  }
  if (m[4] != "true" || std::stoull(m[3]) != rec.text_bytes) {
    std::fprintf(stderr, "sse_bench: the peer lost the answer: %s\n", result.out.c_str());
    std::exit(1);
  }
  // The peer reports kB; dividing by 1,024 gives the unit measure_ours uses.
  return {std::stod(m[1]), std::stod(m[2]) / 1024.0};
}

// The caller passes the ratio because its direction differs between speed and memory.
void report(const char* name, double ours, double peer, const char* unit, double ratio) {
  std::printf("BENCH %s %.1f %.1f %s %.2f\n", name, ours, peer, unit, ratio);
  std::fflush(stdout);
}

}  // namespace

int main() {
  async::Runtime rt({.worker_threads = 1});
  testing::TempDir dir("nyx-sse-bench");

  const Recording stream = record_stream();
  // Drawn once and used for both sides, so neither gets a luckier split.
  const auto sizes = random_sizes(stream.wire.size(), 1, 16 * 1024);
  const double mb = stream.wire.size() / 1048576.0;
  const Measured ours = measure_ours(rt, stream, sizes);
  const Measured peer = measure_peer(dir, stream, sizes);
  // The stream size cancels out of the speed ratio, so the times are divided the other way round:
  // 0.25 s against 0.5 s gives 2.00.
  report("sse_reader", mb / ours.seconds, mb / peer.seconds, "MB/s", peer.seconds / ours.seconds);
  // A run that never rose above its starting size has a peak of 0, and the ratio is then printed
  // as 0 instead of dividing by it.
  report("sse_reader_peak_rss", ours.peak_mb, peer.peak_mb, "MB",
         ours.peak_mb > 0 ? peer.peak_mb / ours.peak_mb : 0);

  const Recording large = record_large_event();
  // Equal bounds give 1,024-byte pieces with a shorter last one.
  const auto large_sizes = random_sizes(large.wire.size(), 1024, 1024);
  const double large_mb = large.wire.size() / 1048576.0;
  const Measured ours_large = measure_ours(rt, large, large_sizes);
  const Measured peer_large = measure_peer(dir, large, large_sizes);
  report("sse_large_event", large_mb / ours_large.seconds, large_mb / peer_large.seconds, "MB/s",
         peer_large.seconds / ours_large.seconds);
  return 0;
}
