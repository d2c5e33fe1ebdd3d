// The JSON writer and strict reader against nlohmann::json's dump and parse,
// on one conversation-like document of about 5 MB, in the same run.
//
// Prints:
//   BENCH json_write <ours> <peer> MB/s(higher-better) <ours/peer>          (a new string each time)
//   BENCH json_write_buffer <ours> <peer> MB/s(higher-better) <ours/peer>   (into a kept buffer)
//   BENCH json_read  <ours> <peer> MB/s(higher-better) <ours/peer>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "bench/rng.hpp"

namespace {

using nyx::bench::Rng;
using nyx::json::Value;

const char* const kWords[] = {
    "the",    "file",   "function", "returns", "error",     "value",  "path",   "config", "test",  "build",
    "change", "line",   "module",   "import",  "class",     "method", "string", "number", "check", "update",
    "naïve",  "résumé", "日本語",   "данные",  "emoji🙂", "über",   "→",      "λx",     "ok",    "done",
};

std::string sentence(Rng& rng, std::size_t words) {
  std::string s;
  for (std::size_t i = 0; i < words; ++i) {
    if (i) s += ' ';
    s += kWords[rng.below(std::size(kWords))];
  }
  return s;
}

// Text as the model writes it: paragraphs, code with quotes, backslashes and tabs.
std::string content(Rng& rng) {
  std::string s = sentence(rng, 20 + rng.below(60));
  if (rng.below(3) == 0) {
    s += "\n\n```cpp\nint main() {\n\tstd::printf(\"%s\\n\", \"hello\");\n\treturn 0;\n}\n```\n";
  }
  if (rng.below(4) == 0) s += "\nPath: C:\\Users\\dev\\src/main.rs \"quoted\" and a tab\there.";
  return s;
}

Value tool_arguments(Rng& rng) {
  Value args = Value::object();
  args["path"] = "src/" + sentence(rng, 2) + ".cpp";
  args["line"] = rng.below(5000);
  args["pattern"] = "fn\\s+(\\w+)\\(";
  args["recursive"] = rng.below(2) == 1;
  args["limit"] = 100;
  return args;
}

Value message(Rng& rng, std::size_t i) {
  static const char* const roles[] = {"system", "user", "assistant", "tool"};
  Value m = Value::object();
  const char* role = roles[i == 0 ? 0 : 1 + rng.below(3)];
  m["role"] = role;
  m["content"] = content(rng);
  if (std::string(role) == "assistant" && rng.below(2) == 0) {
    Value calls = Value::array();
    std::size_t n = 1 + rng.below(3);
    for (std::size_t c = 0; c < n; ++c) {
      Value args = tool_arguments(rng);
      calls.push_back({{"id", "call_" + std::to_string(rng.next() % 1000000000)},
                       {"type", "function"},
                       {"function", {{"name", c % 2 ? "grep" : "read"}, {"arguments", args.dump()}}}});
    }
    m["tool_calls"] = std::move(calls);
  }
  if (std::string(role) == "tool") m["tool_call_id"] = "call_" + std::to_string(rng.next() % 1000000000);
  m["usage"] = {{"prompt_tokens", rng.below(200000)},
                {"completion_tokens", rng.below(4000)},
                {"cost", rng.unit() * 0.05},
                {"latency_ms", rng.below(30000)}};
  Value logprobs = Value::array();
  for (int k = 0; k < 4; ++k) logprobs.push_back(-rng.unit() * 12.0);
  m["logprobs"] = std::move(logprobs);
  m["temperature"] = static_cast<double>(0.7f);
  return m;
}

Value conversation(std::size_t target_bytes) {
  Rng rng;
  Value doc = Value::object();
  doc["model"] = "model-large-2";
  doc["session_id"] = "4b2c1d7e-8f90-4a1b-9c3d-2e5f6a7b8c9d";
  doc["messages"] = Value::array();
  std::size_t bytes = 0;
  for (std::size_t i = 0; bytes < target_bytes; ++i) {
    Value m = message(rng, i);
    bytes += m.dump().size() + 1;
    doc["messages"].push_back(std::move(m));
  }
  return doc;
}

// Best throughput in MB/s of `rounds` runs of `f` over `bytes` bytes.
template <class F>
double best_mbps(std::size_t bytes, int rounds, F&& f) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) {
    auto start = std::chrono::steady_clock::now();
    f();
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::max(best, static_cast<double>(bytes) / 1e6 / took.count());
  }
  return best;
}

volatile std::size_t g_sink = 0;

}  // namespace

int main() {
  const Value doc = conversation(5'000'000);
  const std::string text = nyx::json::to_string(doc);
  const int rounds = 15;

  // Both writers produce the same document (they differ only in the exponent
  // style of a few floats), so both are measured on the text size they write.
  double write_ours = best_mbps(text.size(), rounds, [&] {
    std::string out = nyx::json::to_string(doc);
    g_sink = g_sink + out.size();
  });
  double write_peer = best_mbps(text.size(), rounds, [&] {
    std::string out = doc.dump();
    g_sink = g_sink + out.size();
  });

  // Writing into a buffer the caller keeps, without the cost of fresh memory:
  // our append against the serializer behind dump.
  std::string buffer;
  double buffer_ours = best_mbps(text.size(), rounds, [&] {
    buffer.clear();
    nyx::json::append(buffer, doc);
    g_sink = g_sink + buffer.size();
  });
  double buffer_peer = best_mbps(text.size(), rounds, [&] {
    buffer.clear();
    nlohmann::detail::serializer<Value> s(nlohmann::detail::output_adapter<char>(buffer), ' ',
                                          nlohmann::detail::error_handler_t::strict);
    s.dump(doc, false, false, 0);
    g_sink = g_sink + buffer.size();
  });

  double read_ours = best_mbps(text.size(), rounds, [&] {
    Value v = nyx::json::parse(text);
    g_sink = g_sink + v.size();
  });
  double read_peer = best_mbps(text.size(), rounds, [&] {
    Value v = Value::parse(text);
    g_sink = g_sink + v.size();
  });

  if (nyx::json::parse(text) != Value::parse(text)) {
    std::fprintf(stderr, "json_bench: the two readers disagree\n");
    return 1;
  }
  std::printf("# document: %zu bytes, %zu messages\n", text.size(), doc["messages"].size());
  std::printf("BENCH json_write %.1f %.1f MB/s(higher-better) %.2f\n", write_ours, write_peer,
              write_ours / write_peer);
  std::printf("BENCH json_write_buffer %.1f %.1f MB/s(higher-better) %.2f\n", buffer_ours, buffer_peer,
              buffer_ours / buffer_peer);
  std::printf("BENCH json_read %.1f %.1f MB/s(higher-better) %.2f\n", read_ours, read_peer,
              read_ours / read_peer);
  return 0;
}
