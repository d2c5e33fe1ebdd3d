/*
 * Guesses from the wording of a prompt what it is after and packs the guess into an event for the
 * perception hook. Intent, target type and domain come from keyword tables searched in the lowered
 * prompt, and the target name from quoted text or the first telling word. One entry point works
 * from the prompt alone and gives nothing when no intent matches. The other starts from a finished
 * detection result and falls back on the same guesses for a missing name or domain.
 */
#include "core/agent/context_perception.hpp"

#include <initializer_list>
#include <span>
#include <vector>

#include "base/text/case_mapping.hpp"
#include "base/text/utf8.hpp"
#include "base/text/words.hpp"

namespace nyx::agent {

namespace {

// The keyword list only refers to its words. That is sound for these tables because they are
// constants at namespace scope and their words live as long as they do.
struct KeywordRow {
  std::string_view result;
  std::initializer_list<std::string_view> keywords;
};

// Order matters, as keywords match inside longer words: "javascript" contains "java", so its row
// must stay above the java one.
const KeywordRow kDomainRows[] = {
    {"rust", {"rust", "cargo", ".rs"}},    {"javascript", {"javascript", "typescript", "node", ".js", ".ts"}},
    {"python", {"python", ".py"}},         {"go", {"go", ".go"}},
    {"java", {"java", ".java"}},           {"docker", {"docker", "container"}},
    {"kubernetes", {"kubernetes", "k8s"}}, {"database", {"sql", "database", "postgres", "mysql"}},
    {"api", {"api", "rest", "grpc"}},      {"security", {"auth", "login", "password", "token"}},
    {"testing", {"test", "spec", "mock"}},
};

// The first matching row wins: "the test file" gives "file", because that row stands above "test".
const KeywordRow kTargetTypeRows[] = {
    {"function", {"function", "method"}}, {"file", {"file", "config"}}, {"entity", {"class"}},
    {"module", {"module", "package"}},    {"test", {"test"}},
};

// Earlier intents win, so "where is the history" is "locate" and not "track". The spaces in " vs "
// keep it from matching inside a word.
const KeywordRow kIntentRows[] = {
    {"locate",
     {"where is", "where are", "find the file", "find all", "find files", "who wrote", "locate", "search for",
      "look for", "search"}},
    {"understand", {"how does", "what does", "explain", "understand", "what is this", "how does this work"}},
    {"retrieve", {"remember", "earlier", "before", "previously", "last time", "past", "previous"}},
    {"explore", {"how is organized", "project structure", "what files", "show me the structure", "explore"}},
    {"reason", {"why did", "why is", "cause", "reason", "what happened", "why does"}},
    {"validate", {"is this correct", "verify", "validate", "check if", "debug"}},
    {"compare", {"difference between", "compare", "versus", " vs ", "different from"}},
    {"track", {"status", "progress", "how far", "history", "what's the current"}},
};

// The order of the rows decides, not the position in the text. The text must already be lower case
// like the keywords; the returned view points into the table and stays valid.
std::optional<std::string_view> first_matching_row(std::string_view lower, std::span<const KeywordRow> rows) {
  for (const auto& row : rows) {
    for (std::string_view k : row.keywords) {
      if (lower.find(k) != std::string_view::npos) return row.result;
    }
  }
  return std::nullopt;
}

// Takes lowered text, so a caller that needs several lookups lowers the prompt just once.
std::string domain_of_lowered(std::string_view lower) {
  return std::string(first_matching_row(lower, kDomainRows).value_or("general"));
}

// For `open "a.cc" now` the quotes are at 5 and 10, which gives the 4 characters from 6. An empty
// pair gives an empty string, not nullopt; a lone quote gives nullopt.
std::optional<std::string> between_first_pair(std::string_view prompt, char quote) {
  const std::size_t open = prompt.find(quote);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t close = prompt.find(quote, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::string(prompt.substr(open + 1, close - open - 1));
}

hooks::PreContextPerceptionEvent perception_event(std::string intent, std::string target_type,
                                                  std::string target_name, std::string domain,
                                                  std::string_view prompt, std::string_view session_id,
                                                  std::string_view working_directory) {
  // The values are matched to the event's fields by position, and most are strings, so a swapped
  // pair would still compile.
  return hooks::PreContextPerceptionEvent{
      std::string(session_id), std::move(intent),   std::move(target_type),         std::move(target_name),
      std::move(domain),       std::string(prompt), std::string(working_directory), "normal"};
}

}  // namespace

std::optional<std::string> detect_language_hint(std::string_view text) {
  struct ScriptRange {
    char32_t first;
    char32_t last;
    const char* language;
  };
  static constexpr ScriptRange kRanges[] = {
      {0x4E00, 0x9FFF, "zh"}, {0x3040, 0x30FF, "ja"}, {0xAC00, 0xD7AF, "ko"},
      {0x0600, 0x06FF, "ar"}, {0x0400, 0x04FF, "ru"},
  };
  // The ranges form the outer loop, so their order decides: a text with one character of the first
  // range gives "zh" even if kana come before it. Text outside these ranges, such as plain
  // English, gives no hint.
  for (const auto& range : kRanges) {
    for (char32_t c : text::chars(text)) {
      if (c >= range.first && c <= range.last) return std::string(range.language);
    }
  }
  return std::nullopt;
}

std::string detect_domain_from_prompt(std::string_view prompt) {
  return domain_of_lowered(text::to_lowercase(prompt));
}

// Double quotes are tried before single quotes and backticks, wherever they stand. Without a pair,
// "find the parser module" gives "parser": "find" is excluded and "the" is too short.
std::string extract_target_name_from_prompt(std::string_view prompt) {
  for (char quote : {'"', '\'', '`'}) {
    if (auto inside = between_first_pair(prompt, quote)) return *inside;
  }
  const std::vector<std::string_view> words = text::split_white_space(prompt);
  // A prompt of one or two words gives no name unless it holds a quoted one.
  if (words.size() < 3) return "";
  for (std::string_view w : words) {
    if (w.size() > 3 && w != "what" && w != "find" && w != "where") return std::string(w);
  }
  return "";
}

// "where is the parser class" gives intent "locate", type "entity", name "parser" and domain
// "general".
std::optional<hooks::PreContextPerceptionEvent> detect_local_context_perception_intent(
    std::string_view prompt, std::string_view session_id, std::string_view working_directory) {
  const std::string lower = text::to_lowercase(prompt);
  const std::string_view target_type = first_matching_row(lower, kTargetTypeRows).value_or("unknown");
  const auto intent = first_matching_row(lower, kIntentRows);
  // The intent alone decides whether there is an event; an unknown type or a general domain does
  // not prevent one.
  if (!intent) return std::nullopt;
  return perception_event(std::string(*intent), std::string(target_type),
                          extract_target_name_from_prompt(prompt), domain_of_lowered(lower), prompt,
                          session_id, working_directory);
}

hooks::PreContextPerceptionEvent build_pre_context_perception_from_intent(
    IntentDetectionResult result, std::string_view prompt, std::string_view session_id,
    std::string_view working_directory) {
  // Missing hints become an empty set, so each field below needs just its own check.
  TargetHints hints = result.target_hints.value_or(TargetHints{});
  // A hint that is present is used as it is, even if empty; the prompt is searched only when there
  // is none. The domain follows the same rule.
  std::string target_name =
      hints.target_name ? std::move(*hints.target_name) : extract_target_name_from_prompt(prompt);
  std::string domain = hints.domain ? std::move(*hints.domain) : detect_domain_from_prompt(prompt);
  return perception_event(std::move(result.detected_intent), hints.target_type.value_or("unknown"),
                          std::move(target_name), std::move(domain), prompt, session_id, working_directory);
}

}  // namespace nyx::agent
