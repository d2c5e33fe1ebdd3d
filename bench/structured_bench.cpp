// Structured generation against the npm peers, in the same run:
//   - compile+validate: 10,000 candidates against a 200-property schema, the
//     schema compiled anew for each (as every validation of a model answer
//     does), next to ajv (draft 2020-12) doing the same;
//   - the same candidates against a schema compiled once (validation alone);
//   - streaming: a 256 KB object arriving as 1-byte text deltas through
//     generate_streaming (previews every 8 bytes, then the final validation),
//     next to Node re-parsing the text received so far at the same steps plus
//     ajv validating the whole.
//
// Prints:
//   BENCH structured_validate <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH structured_validate_compiled <ours> <peer> ms(lower-better) <ours/peer>
//   BENCH structured_stream   <ours> <peer> ms(lower-better) <ours/peer>
// The peer needs the npm packages installed (`npm install`).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "async/runtime.hpp"
#include "base/json/parser.hpp"
#include "base/json/value.hpp"
#include "base/json/writer.hpp"
#include "bench/rng.hpp"
#include "core/llm/structured/generate.hpp"
#include "core/llm/structured/validation.hpp"
#include "jsonschema/validator.hpp"
#include "testing/command.hpp"
#include "testing/llm/scripted_llm_client.hpp"
#include "testing/temp_dir.hpp"

namespace {

using nyx::bench::Rng;
using nyx::json::Value;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kBenchDir = std::filesystem::path(__FILE__).parent_path();

// With eight kinds of property in turn, 200 gives 25 of each.
constexpr std::size_t kProperties = 200;
constexpr std::size_t kCandidates = 10000;
constexpr std::size_t kStreamBytes = 256 * 1024;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string prop(std::size_t i) { return "field_" + std::to_string(i); }

// The kind depends on i % 8, and good_value and bad_value switch on the same remainder. A change
// to one case here needs the matching case changed in both, or the share of valid candidates
// shifts.
Value property_schema(std::size_t i) {
  switch (i % 8) {
    case 0: return nyx::json::parse(R"({"type":"string","minLength":1,"maxLength":64})");
    case 1: return nyx::json::parse(R"({"type":"integer","minimum":0,"maximum":1000000})");
    case 2: return nyx::json::parse(R"({"type":"number","exclusiveMinimum":0})");
    case 3: return nyx::json::parse(R"({"type":"boolean"})");
    case 4: return nyx::json::parse(R"({"enum":["low","medium","high"]})");
    case 5: return nyx::json::parse(R"({"type":"array","items":{"type":"string"},"maxItems":8})");
    case 6:
      return nyx::json::parse(
          R"({"type":"object","properties":{"id":{"type":"integer"},"label":{"type":"string"}},"required":["id"],"additionalProperties":false})");
    default: return nyx::json::parse(R"({"type":["string","null"],"pattern":"^[a-z][a-z0-9_]*$"})");
  }
}

Value schema_200() {
  Value schema = Value::object();
  schema["type"] = "object";
  // Unknown names are refused, so a candidate may hold only the names that prop() makes.
  schema["additionalProperties"] = false;
  schema["properties"] = Value::object();
  schema["required"] = Value::array();
  for (std::size_t i = 0; i < kProperties; ++i) {
    schema["properties"][prop(i)] = property_schema(i);
    // Every third property is required: 0, 3, up to 198, which is 67 of them.
    if (i % 3 == 0) schema["required"].push_back(prop(i));
  }
  return schema;
}

// Each case stays inside the limits of the matching schema. The integers end at 999,999 under a
// maximum of 1,000,000, the numbers start at 0.5 where 0 is excluded, and the last kind is null
// about one time in four, which its type list allows.
Value good_value(std::size_t i, Rng& rng) {
  switch (i % 8) {
    case 0: return "text " + std::to_string(rng.below(1000));
    case 1: return rng.below(1000000);
    case 2: return 0.5 + static_cast<double>(rng.below(1000)) / 7.0;
    case 3: return rng.below(2) == 1;
    case 4: return std::vector<std::string>{"low", "medium", "high"}[rng.below(3)];
    case 5: return Value::array({"a", "b", "c"});
    case 6: return Value{{"id", rng.below(100)}, {"label", "x"}};
    default: return rng.below(4) == 0 ? Value(nullptr) : Value("name_" + std::to_string(rng.below(100)));
  }
}

// Each value breaks its own schema: an empty string under minLength 1, -5 under a minimum of 0, 0
// where the minimum is exclusive, a string for a boolean, a word outside the enum, integers in a
// list of strings, an object with no id and an extra key, and text that fails the pattern.
Value bad_value(std::size_t i) {
  switch (i % 8) {
    case 0: return "";
    case 1: return -5;
    case 2: return 0;
    case 3: return "yes";
    case 4: return "urgent";
    case 5: return Value::array({1, 2});
    case 6: return Value{{"label", "no id"}, {"extra", true}};
    default: return "9 starts with a digit";
  }
}

// Seven in ten candidates are valid; the others break one or two properties.
std::vector<Value> candidates(Rng& rng) {
  std::vector<Value> out;
  out.reserve(kCandidates);
  for (std::size_t n = 0; n < kCandidates; ++n) {
    Value c = Value::object();
    for (std::size_t i = 0; i < kProperties; ++i) c[prop(i)] = good_value(i, rng);
    // Draws of 7, 8 and 9 out of 0 to 9 spoil the candidate.
    if (rng.below(10) >= 7) {
      // The bound is drawn again before each turn. Turn 0 always runs, turn 1 runs when the draw
      // is 1, and turn 2 never does, so there are one or two writes. Both may hit the same
      // property, which then simply gets the same bad value again.
      for (std::size_t k = 0; k <= rng.below(2); ++k) {
        std::size_t i = rng.below(kProperties);
        c[prop(i)] = bad_value(i);
      }
    }
    out.push_back(std::move(c));
  }
  return out;
}

// About 256 KB of compact JSON: an object holding a list of records.
std::string stream_document(Rng& rng) {
  // The list grows until its JSON reaches 262,144 bytes. The result can overshoot, since the size
  // is looked at only now and then.
  Value items = Value::array();
  std::string text;
  for (std::size_t i = 0;; ++i) {
    Value item = Value::object();
    item["id"] = i;
    // The quotes must be escaped in JSON and the accented letters take more than one byte, so
    // one-byte deltas cut through the middle of both.
    item["name"] = "item \"" + std::to_string(rng.below(100000)) + "\" \u00e9t\u00e9";
    // Eighths are exact in binary, so the scores print with at most three decimals, such as
    // 1249.875.
    item["score"] = static_cast<double>(rng.below(10000)) / 8.0;
    item["tags"] = Value::array({"alpha", "beta"});
    item["done"] = rng.below(2) == 1;
    items.push_back(std::move(item));
    // Writing out the whole list after each record would make the set-up quadratic, so it is done
    // at 1, 65, 129 records and so on.
    if (i % 64 == 0) {
      text = nyx::json::to_string(Value{{"items", items}});
      if (text.size() >= kStreamBytes) return text;
    }
  }
}

}  // namespace

int main() {
  namespace structured = nyx::llm::structured;
  // The candidates and the stream document draw from this one generator in turn, so an extra draw
  // in the first changes the second.
  Rng rng;
  nyx::testing::TempDir dir("nyx-structured-bench");

  const Value schema = schema_200();
  const std::vector<Value> cands = candidates(rng);
  // The peer is given only the folder, so it finds its input by these file names. Writing happens
  // before the clock starts.
  dir.write("schema.json", nyx::json::to_string(schema));
  dir.write("candidates.json", nyx::json::to_string(Value(cands)));

  auto t0 = Clock::now();
  std::size_t valid = 0;
  for (const auto& c : cands) {
    // The result tests as false when the candidate fits the schema, hence the negation.
    if (!structured::validate_against_schema(c, schema)) ++valid;
  }
  const double validate_ms = ms_since(t0);

  // The single compile is inside the timed span, spread over all 10,000 candidates.
  t0 = Clock::now();
  const auto compiled = nyx::jsonschema::Validator::compile(schema);
  std::size_t valid_once = 0;
  for (const auto& c : cands) {
    if (compiled.is_valid(c)) ++valid_once;
  }
  const double validate_once_ms = ms_since(t0);

  const std::string document = stream_document(rng);
  const Value stream_schema =
      nyx::json::parse(R"({"type":"object","required":["items"],"properties":{"items":{"type":"array",
        "items":{"type":"object","required":["id","name"],"properties":{"id":{"type":"integer"},
        "name":{"type":"string"},"score":{"type":"number"},"tags":{"type":"array","items":{"type":"string"}},
        "done":{"type":"boolean"}}}}}})");
  dir.write("stream_schema.json", nyx::json::to_string(stream_schema));
  dir.write("stream.json", document);

  // One event per byte, then a Done that carries the full answer, which is why one extra slot is
  // reserved. The whole script is built before timing, so creating the events costs the
  // measurement nothing.
  std::vector<nyx::llm::StreamEvent> items;
  items.reserve(document.size() + 1);
  for (char c : document) items.emplace_back(nyx::llm::StreamEvent::TextDelta{std::string(1, c)});
  items.emplace_back(nyx::llm::StreamEvent::Done{nyx::testing::ScriptedLlmClient::text_response(document)});
  auto client = std::make_shared<nyx::testing::ScriptedLlmClient>(nyx::llm::StructuredSupport::PromptOnly);
  client->push(nyx::testing::ScriptedLlmClient::Reply::stream(std::move(items)));

  structured::StructuredRequest request;
  request.prompt = "List the items.";
  request.schema = stream_schema;
  request.schema_name = "items";
  std::size_t previews = 0;
  // Started ahead of the clock, so bringing up the threads is not counted.
  nyx::async::Runtime runtime({.worker_threads = 2});
  t0 = Clock::now();
  auto out =
      runtime.block_on(structured::generate_streaming(client, request, [&](const Value&) { ++previews; }));
  const double stream_ms = ms_since(t0);

  nyx::testing::CommandOptions options;
  options.cwd = kBenchDir.parent_path();
  // Runs after our own timings, so the two sides don't compete for the processor. The peer's
  // figures come from the JSON it prints, not from timing this call.
  auto peer = nyx::testing::run_command(
      {"node", (kBenchDir / "structured_peer.mjs").string(), dir.path().string()}, options);
  if (peer.exit_code != 0) {
    std::fprintf(stderr, "structured_bench: the node peer failed (%d): %s\n", peer.exit_code,
                 peer.err.c_str());
    return 1;
  }
  Value p = nyx::json::parse(peer.out);
  const double peer_validate_ms = p["validateMs"].get<double>();
  const double peer_validate_once_ms = p["validateOnceMs"].get<double>();
  const double peer_stream_ms = p["streamMs"].get<double>();
  // All four counts of valid candidates must agree, and the peer must have accepted the streamed
  // document. This compares totals, not which candidates passed. On a mismatch no BENCH line is
  // printed.
  if (p["valid"].get<std::size_t>() != valid || p["validOnce"].get<std::size_t>() != valid ||
      valid_once != valid || !p["streamValid"].get<bool>()) {
    std::fprintf(stderr, "structured_bench: results differ: ours %zu valid, ajv %zu\n", valid,
                 p["valid"].get<std::size_t>());
    return 1;
  }

  std::printf("# %zu of %zu candidates valid; stream of %zu bytes gave %zu previews, %u repair rounds\n",
              valid, cands.size(), document.size(), previews, static_cast<unsigned>(out.repair_rounds));
  // Ours over the peer's, so below 1 means ours is faster: 50 ms against 200 ms prints 0.250.
  std::printf("BENCH structured_validate %.1f %.1f ms(lower-better) %.3f\n", validate_ms, peer_validate_ms,
              validate_ms / peer_validate_ms);
  std::printf("BENCH structured_validate_compiled %.1f %.1f ms(lower-better) %.3f\n", validate_once_ms,
              peer_validate_once_ms, validate_once_ms / peer_validate_once_ms);
  std::printf("BENCH structured_stream %.1f %.1f ms(lower-better) %.3f\n", stream_ms, peer_stream_ms,
              stream_ms / peer_stream_ms);
  return 0;
}
