#include "core/memory_extraction/turn_transcript.hpp"

#include <algorithm>

#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"
#include "core/memory_extraction/compact.hpp"

namespace nyx::memory_extraction {
namespace {
constexpr std::size_t kMessageChars = 1200;
}  // namespace

std::string turn_transcript(const std::vector<llm::Message>& messages, std::size_t max_chars) {
  std::size_t budget = max_chars;
  std::vector<std::string> lines;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (budget == 0) break;
    const std::string body = compact(it->text(), kMessageChars);
    if (text::trim(body).empty()) continue;
    std::string line = compact(it->role + ": " + body, budget);
    budget -= std::min(budget, text::char_count(line));
    lines.push_back(std::move(line));
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (!out.empty()) out += "\n\n";
    out += *it;
  }
  return out;
}

}  // namespace nyx::memory_extraction
