// Parses a generated 1 MB .qon configuration and, as the peer, a JSON document
// of the same structure and about the same size with nlohmann::json.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config-language/parser.hpp"

namespace {

constexpr std::size_t kTargetBytes = 1'000'000;

// Adds whole provider blocks until the text reaches kTargetBytes, so the result may run over by
// part of one block. The number of blocks goes out through records, which make_json needs to build
// a matching document.
std::string make_qon(std::size_t& records) {
  std::string out;
  records = 0;
  while (out.size() < kTargetBytes) {
    const std::size_t i = records++;
    // Arguments fill the placeholders by position, and doubled braces come out as single ones. For
    // i = 3 the block is labelled "p3", with timeout_ms = 30003 and 1.5 among the tags.
    out += fmt::format(
        "# provider {}\n"
        "provider \"p{}\" {{\n"
        "  api_key = env(\"KEY_{}\")\n"
        "  base_url = \"https://api.example.com/v1/{}\"\n"
        "  timeout_ms = {}\n"
        "  headers = {{ x_trace = \"trace-{}\", x_org = \"org\" }}\n"
        "  model \"m{}\" {{\n"
        "    context_window = 128000\n"
        "    cost = {{ input = 0.15, output = 0.6 }}\n"
        "    tags = [\"fast\", \"cheap\", {}, true, null]\n"
        "  }}\n"
        "}}\n",
        i, i, i, i, 30000 + i, i, i, i * 0.5);
  }
  return out;
}

// Spells out the QON structure in plain JSON: block labels become a "labels" array, the env call
// an object holding its argument, and the nested model block an array of one object.
std::string make_json(std::size_t records) {
  std::string out = "{\"provider\": [\n";
  for (std::size_t i = 0; i < records; ++i) {
    // The first placeholder takes the separator, empty for record 0, so no comma trails the last
    // record; nlohmann::json would reject one by default.
    out += fmt::format(
        "{}  {{\n"
        "    \"labels\": [\"p{}\"],\n"
        "    \"api_key\": {{\"env\": [\"KEY_{}\"]}},\n"
        "    \"base_url\": \"https://api.example.com/v1/{}\",\n"
        "    \"timeout_ms\": {},\n"
        "    \"headers\": {{ \"x_trace\": \"trace-{}\", \"x_org\": \"org\" }},\n"
        "    \"model\": [{{\n"
        "      \"labels\": [\"m{}\"],\n"
        "      \"context_window\": 128000,\n"
        "      \"cost\": {{ \"input\": 0.15, \"output\": 0.6 }},\n"
        "      \"tags\": [\"fast\", \"cheap\", {}, true, null]\n"
        "    }}]\n"
        "  }}",
        i ? ",\n" : "", i, i, i, 30000 + i, i, i, i * 0.5);
  }
  return out + "\n]}\n";
}

// Median of `runs` timings, in milliseconds.
double median_ms(int runs, const std::function<std::size_t()>& work) {
  std::vector<double> times;
  // Summing the results keeps each parse in use, so the optimizer has no ground to drop the work.
  std::size_t sink = 0;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    // Both callers return only a size, so freeing the parsed document happens inside the timed
    // span too.
    sink += work();
    const auto end = std::chrono::steady_clock::now();
    times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
  }
  if (sink == 0) fmt::print(stderr, "nothing parsed\n");
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main() {
  std::size_t records = 0;
  const std::string qon = make_qon(records);
  const std::string json = make_json(records);
  constexpr int kRuns = 21;

  const double ours = median_ms(kRuns, [&] { return nyx::qon::parse_qon(qon).blocks.size(); });
  const double peer = median_ms(kRuns, [&] { return nlohmann::json::parse(json)["provider"].size(); });

  // Goes to stderr, leaving the BENCH line alone on stdout.
  fmt::print(stderr, "qon {} bytes, json {} bytes, {} providers\n", qon.size(), json.size(), records);
  fmt::print("BENCH qon_parse {:.2f} {:.2f} ms {:.2f}\n", ours, peer, ours / peer);
  return 0;
}
