/*
 * Chooses which tool definitions to offer for a prompt by looking for listed words in its
 * lower-cased text. A prompt that is nothing but a greeting or thanks gets no tools; otherwise
 * basic tools and unrecognised names stay, while git, batch, program, web and MCP tools need a
 * hint. MCP names are also split into parts that can match by themselves. For a message history,
 * the recent text is joined and goes through the same choice.
 */
#include "core/tools/selector.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text/case_mapping.hpp"
#include "base/text/char_properties.hpp"
#include "base/text/trim.hpp"
#include "base/text/utf8.hpp"

namespace nyx::tools {
namespace {

using namespace std::string_view_literals;

// The word lists are searched as substrings of lower-cased text, so entries must be lower case and
// may match inside longer words: "url" is also found in "curl".
constexpr std::array kWebSearchWords = {
    "http"sv,   "https"sv,  "url"sv,    "web"sv,  "website"sv, "internet"sv, "search"sv,
    "browse"sv, "latest"sv, "recent"sv, "news"sv, "today"sv,   "online"sv,   "网页"sv,
    "网站"sv,   "联网"sv,   "搜索"sv,   "检索"sv, "最新"sv,    "新闻"sv,     "今天"sv,
};
constexpr std::array kWebFetchWords = {
    "http"sv, "https"sv, "url"sv,  "fetch"sv, "open"sv, "article"sv,
    "page"sv, "网页"sv,  "网站"sv, "文章"sv,  "链接"sv, "打开"sv,
};
constexpr std::array kGitWords = {
    "git"sv,  "commit"sv, "branch"sv, "diff"sv,   "status"sv, "log"sv,  "tag"sv,  "release"sv, "push"sv,
    "pull"sv, "merge"sv,  "rebase"sv, "github"sv, "提交"sv,   "分支"sv, "标签"sv, "发布"sv,    "推送"sv,
};
constexpr std::array kBatchWords = {
    "batch"sv, "parallel"sv, "concurrent"sv, "multiple"sv, "fan out"sv,
    "批量"sv,  "并行"sv,     "同时"sv,       "多个"sv,
};
constexpr std::array kProgramWords = {
    "program"sv,
    "programmatic"sv,
    "ptc"sv,
    "repo map"sv,
    "repository map"sv,
    "code search"sv,
    "program_code_search"sv,
    "program_repo_map"sv,
    "程序"sv,
    "仓库地图"sv,
    "代码搜索"sv,
};
constexpr std::array kMcpWords = {"mcp"sv, "external tool"sv, "external server"sv, "外部工具"sv};

// Compared with the whole prompt after normalising, so entries need lower case, single spaces and
// no punctuation at either end.
constexpr std::array kStandalonePhrases = {
    "hi"sv,
    "hi there"sv,
    "hello"sv,
    "hello there"sv,
    "hey"sv,
    "greetings"sv,
    "good morning"sv,
    "good afternoon"sv,
    "good evening"sv,
    "how are you"sv,
    "how's it going"sv,
    "hows it going"sv,
    "what's up"sv,
    "whats up"sv,
    "thanks"sv,
    "thank you"sv,
    "你好"sv,
    "您好"sv,
    "嗨"sv,
    "哈喽"sv,
    "哈啰"sv,
    "早"sv,
    "早上好"sv,
    "上午好"sv,
    "下午好"sv,
    "晚上好"sv,
    "在吗"sv,
    "你好吗"sv,
    "谢谢"sv,
    "多谢"sv,
};

// Compared with the tool's name exactly, case included: "Skill" is listed, "skill" would not
// match.
constexpr std::array kAlwaysOffered = {
    "read"sv,
    "write"sv,
    "edit"sv,
    "patch"sv,
    "bash"sv,
    "grep"sv,
    "glob"sv,
    "ls"sv,
    "code_symbols"sv,
    "code_navigation"sv,
    "code_diagnostics"sv,
    "task"sv,
    "parallel_task"sv,
    "Skill"sv,
    "search_skills"sv,
};

// Words too common in server names to show that a prompt means a particular server.
constexpr std::array kMcpNamespaceTokens = {"mcp"sv,    "use"sv,     "tool"sv,     "agent"sv,
                                            "office"sv, "browser"sv, "vavodovur"sv};
constexpr std::array kMcpActionVerbs = {"get"sv,  "run"sv,   "set"sv,    "call"sv,   "list"sv,
                                        "read"sv, "write"sv, "create"sv, "delete"sv, "update"sv};

template <std::size_t N>
bool is_listed(std::string_view s, const std::array<std::string_view, N>& list) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

// Maximal runs of alphanumeric characters.
std::vector<std::string_view> alphanumeric_tokens(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    // next_char moves `pos` past the character, so its first byte is remembered for the start or
    // end of a run.
    const std::size_t at = pos;
    const char32_t c = text::next_char(s, pos);
    if (text::is_alphanumeric(c)) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    }
  }
  // A run that reaches the end has no separator after it to close it.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// Pieces between non-overlapping "__" separators, left to right.
std::vector<std::string_view> split_double_underscore(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find("__", start)) != std::string_view::npos; start = at + 2) {
    out.push_back(s.substr(start, at - start));
  }
  out.push_back(s.substr(start));
  return out;
}

template <class Generic>
bool has_specific_token_in(std::string_view piece, std::string_view lower, Generic is_generic) {
  for (auto token : alphanumeric_tokens(piece)) {
    // The length is in bytes: "pr" is too short to count, but a single Chinese character of three
    // UTF-8 bytes is long enough.
    if (token.size() >= 3 && !is_generic(token) && lower.find(token) != std::string_view::npos) return true;
  }
  return false;
}

bool mcp_tool_mentioned(std::string_view name, std::string_view lower, bool mcp_hit) {
  const std::string lname = text::to_lowercase(name);
  if (lower.find(lname) != std::string_view::npos) return true;
  // Piece 0 is the "mcp" prefix, piece 1 is checked as the namespace and the rest as the action.
  // With "mcp__github__list_issues" and the prompt "show issues", "github" is absent and "list"
  // generic, but "issues" is found and keeps the tool.
  const auto pieces = split_double_underscore(lname);
  if (pieces.size() > 1 && has_specific_token_in(pieces[1], lower, is_generic_mcp_namespace_token))
    return true;
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    if (has_specific_token_in(pieces[i], lower, is_generic_mcp_action_token)) return true;
  }
  // With no part of the name found, a general MCP word in the prompt still keeps the tool.
  return mcp_hit;
}

}  // namespace

bool is_conversational_boundary(char32_t c) {
  if (text::is_white_space(c)) return true;
  // The four ranges cover ASCII punctuation and leave out digits and letters: "1" is 0x31, in the
  // gap between the first two.
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
      (c >= 0x7B && c <= 0x7E)) {
    return true;
  }
  switch (c) {
    case 0x3001:
    case 0x3002:
    case 0xFF01:
    case 0xFF0C:
    case 0xFF1F:
    case 0xFF5E:
    case 0x2026:
    case 0x1F44B: return true;
    default: return false;
  }
}

bool is_generic_mcp_namespace_token(std::string_view token) { return is_listed(token, kMcpNamespaceTokens); }

// Actions rule out the namespace words as well as the verbs, so "tool" is generic in either place.
bool is_generic_mcp_action_token(std::string_view token) {
  return is_generic_mcp_namespace_token(token) || is_listed(token, kMcpActionVerbs);
}

// Case matters here, so callers pass lower-cased text. An empty word list gives false.
bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

bool is_standalone_conversation(std::string_view prompt) {
  // Trimming touches just the ends, so the apostrophe in "what's up" stays. "  Hello   THERE!! "
  // becomes "hello there" and matches, while "!!!" trims to nothing and does not.
  const std::string_view core = text::trim_matches(text::trim(prompt), is_conversational_boundary);
  return is_listed(std::string_view(text::to_lowercase(text::collapse_white_space(core))),
                   kStandalonePhrases);
}

std::vector<llm::ToolDefinition> select_tools_for_prompt(std::span<const llm::ToolDefinition> definitions,
                                                         std::string_view prompt) {
  std::vector<llm::ToolDefinition> kept;
  // A greeting drops even the always offered tools.
  if (definitions.empty() || is_standalone_conversation(prompt)) return kept;
  const std::string lower = text::to_lowercase(prompt);
  const bool web_search = contains_any(lower, kWebSearchWords);
  const bool web_fetch = contains_any(lower, kWebFetchWords);
  const bool git = contains_any(lower, kGitWords);
  const bool batch = contains_any(lower, kBatchWords);
  const bool program = contains_any(lower, kProgramWords);
  const bool mcp = contains_any(lower, kMcpWords);

  for (const auto& definition : definitions) {
    const std::string_view name = definition.name;
    // A name that no branch below recognises keeps this default and is offered.
    bool keep = true;
    if (is_listed(name, kAlwaysOffered)) {
      keep = true;
    } else if (name == "git") {
      keep = git;
    } else if (name == "batch") {
      keep = batch;
    } else if (name == "program") {
      keep = program;
    } else if (name == "web_fetch") {
      // Search words bring web_fetch along, but not the reverse: "open this article" offers
      // web_fetch without web_search.
      keep = web_fetch || web_search;
    } else if (name == "web_search") {
      keep = web_search;
    } else if (name.starts_with("mcp__")) {
      keep = mcp_tool_mentioned(name, lower, mcp);
    }
    if (keep) kept.push_back(definition);
  }
  return kept;
}

std::vector<llm::ToolDefinition> select_tools_for_messages(std::span<const llm::ToolDefinition> definitions,
                                                           std::span<const llm::Message> messages) {
  constexpr std::size_t kRecentMessages = 6;
  // The min keeps the subtraction from wrapping: 10 messages start at index 4, and 2 start at
  // index 0.
  const auto recent = messages.subspan(messages.size() - std::min(messages.size(), kRecentMessages));
  std::string joined;
  bool first = true;
  for (const auto& message : recent) {
    // Tool output does not steer the choice, though such a message still takes one of the six
    // places.
    if (message.role == "tool") continue;
    for (const auto& block : message.content) {
      const auto* text_block = block.get_if<llm::ContentBlock::Text>();
      if (text_block == nullptr) continue;
      // Separates blocks so that the end of one and the start of the next cannot form a listed
      // word together.
      if (!first) joined += '\n';
      joined += text_block->text;
      first = false;
    }
  }
  // The greeting test sees the joined text: "hi" followed by "hello" is no listed phrase, so tools
  // are offered.
  return select_tools_for_prompt(definitions, joined);
}

}  // namespace nyx::tools
