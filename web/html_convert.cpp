/*
 * Turns an HTML page into Markdown or plain text. A scan estimates the nesting depth first; a page
 * that is too deep goes to a linear tag stripper, the rest through Gumbo into a tree. The Renderer
 * walks that tree and sends words, markup and breaks to the Writer, which owns spacing, prefixes
 * and wrapping. Breaks and spaces are only noted when requested and written with the next output,
 * so neighbouring elements can merge their gaps.
 */
#include "web/html_convert.hpp"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/text/utf8.hpp"

namespace nyx::web {
namespace {

enum class Mode { Markdown, Text };

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Writes lines under a stack of prefixes (quote marks, list indents): blank
// lines between blocks, collapsed white space, optional wrapping.
class Writer {
 public:
  Writer(Mode mode, std::size_t wrap) : mode_(mode), wrap_(wrap) {}

  // Only records the break; start_line() writes it. Requests merge by maximum, so a paragraph
  // asking for 2 newlines next to a div asking for 1 gives 2, not 3. Inside a table cell a break
  // becomes a space, because a table row must stay on one line.
  void block(int newlines) {
    if (in_cell_ > 0) {
      space_ = true;
      return;
    }
    // Keeps the shallowest prefix depth seen during the gap: from a quote (depth 1) to the text
    // after it (depth 0) the blank line carries no quote mark.
    blank_depth_ = pending_ == 0 ? prefixes_.size() : std::min(blank_depth_, prefixes_.size());
    pending_ = std::max(pending_, newlines);
    space_ = false;
  }
  void push_prefix(std::string p) { prefixes_.push_back(std::move(p)); }
  void pop_prefix() {
    prefixes_.pop_back();
    blank_depth_ = std::min(blank_depth_, prefixes_.size());
  }
  // Stands in for the innermost prefix when start_line() next writes one, then is cleared, so
  // later lines of the item get the plain indent.
  void set_marker(std::string m) { marker_ = std::move(m); }
  void cell(int delta) { in_cell_ += delta; }

  // Markup; `open` markup takes the pending space before it.
  void markup(std::string_view s, bool open) {
    start_line();
    // A closing marker leaves the space pending, so "<b>bold </b>text" becomes "**bold** text"
    // with the space outside the marks.
    if (open) flush_space();
    append(s);
  }

  void text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
      if (is_ascii_space(s[i])) {
        // A run of white space shrinks to one flag. It outlives the call, so a space at the edge
        // of one text node still separates it from the next.
        space_ = true;
        ++i;
        continue;
      }
      std::size_t j = i;
      while (j < s.size() && !is_ascii_space(s[j])) ++j;
      word(s.substr(i, j - i));
      i = j;
    }
  }

  // Preformatted text: kept as written, line by line under the prefix.
  void verbatim(std::string_view s) {
    for (char c : s) {
      if (c == '\n') {
        out_.push_back('\n');
        out_ += prefix_text(false);
        column_ = 0;
        at_line_start_ = true;
        continue;
      }
      start_line();
      out_.push_back(c);
    }
  }

  std::string finish() {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    return std::move(out_);
  }

 private:
  // Joins the outermost `depth` prefixes. A marker takes the place of the innermost one: prefixes
  // of two and three spaces with the marker "1. " yield "  1. ".
  std::string prefix_text(bool with_marker, std::size_t depth = SIZE_MAX) {
    std::string p;
    for (std::size_t i = 0; i < std::min(depth, prefixes_.size()); ++i) {
      p += (with_marker && i + 1 == prefixes_.size() && !marker_.empty()) ? marker_ : prefixes_[i];
    }
    return p;
  }

  void start_line() {
    // Skipped before the first output, so a page has no leading blank lines. With pending_ at 2
    // the loop writes a newline, the shared prefix without trailing spaces, and a second newline:
    // two quoted paragraphs give "> a", ">", "> b".
    if (pending_ > 0 && started_) {
      for (int n = 0; n < pending_; ++n) {
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_.push_back('\n');
        if (n + 1 < pending_) {
          // Only the prefixes every block around the gap shares.
          std::string blank = prefix_text(false, blank_depth_);
          while (!blank.empty() && blank.back() == ' ') blank.pop_back();
          out_ += blank;
        }
      }
      at_line_start_ = true;
    }
    if (pending_ > 0 || !started_) {
      const std::string p = prefix_text(true);
      out_ += p;
      marker_.clear();
      column_ = text::char_count(p);
      line_start_column_ = column_;
      at_line_start_ = true;
      started_ = true;
      space_ = false;
    }
    pending_ = 0;
  }

  void flush_space() {
    if (space_ && !at_line_start_) {
      out_.push_back(' ');
      ++column_;
    }
    space_ = false;
  }

  void append(std::string_view s) {
    out_ += s;
    column_ += text::char_count(s);
    at_line_start_ = false;
  }

  void word(std::string_view w) {
    start_line();
    const std::size_t length = text::char_count(w);
    if (space_ && !at_line_start_) {
      // Lines break only where a space was pending, so a word longer than the limit stays whole.
      // With wrap_ 120 and column_ 119, a five-letter word would reach 125 and moves to the next
      // line; wrap_ 0 turns this off.
      if (wrap_ > 0 && column_ + 1 + length > wrap_ && column_ > line_start_column_) {
        out_.push_back('\n');
        const std::string p = prefix_text(false);
        out_ += p;
        column_ = text::char_count(p);
        at_line_start_ = true;
      } else {
        out_.push_back(' ');
        ++column_;
      }
    }
    space_ = false;
    if (mode_ == Mode::Markdown) {
      std::string escaped;
      for (std::size_t i = 0; i < w.size(); ++i) {
        const char c = w[i];
        // These characters open a heading, quote or list only at the start of a line, so "a-b"
        // stays as it is while a leading "-" becomes "\-".
        const bool line_lead = at_line_start_ && i == 0 && (c == '#' || c == '>' || c == '-' || c == '+');
        if (c == '\\' || c == '*' || c == '_' || c == '`' || c == '[' || c == ']' || line_lead)
          escaped.push_back('\\');
        escaped.push_back(c);
      }
      append(escaped);
    } else {
      append(w);
    }
  }

  Mode mode_;
  std::size_t wrap_;
  std::string out_;
  std::vector<std::string> prefixes_;
  std::string marker_;
  // Newlines owed before the next output: 1 starts a new line, 2 leaves a blank line between.
  int pending_ = 0;
  bool started_ = false;
  bool space_ = false;
  bool at_line_start_ = true;
  std::size_t column_ = 0;
  std::size_t line_start_column_ = 0;
  // A count, not a flag, so that leaving a cell of a nested table does not end the outer cell.
  int in_cell_ = 0;
  std::size_t blank_depth_ = 0;
};

// A missing attribute and an empty one both give an empty view. The view points into the Gumbo
// tree and must not outlive it.
std::string_view attribute(const GumboElement& e, const char* name) {
  const GumboAttribute* a = gumbo_get_attribute(&e.attributes, name);
  return a ? std::string_view(a->value) : std::string_view{};
}

// enter() drops the whole subtree of these elements, so text inside them does not reach the
// writer.
bool skipped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_NOSCRIPT:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_IFRAME:
    case GUMBO_TAG_OBJECT:
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_CANVAS:
    case GUMBO_TAG_SELECT:
    case GUMBO_TAG_INPUT:
    case GUMBO_TAG_TEXTAREA: return true;
    default: return false;
  }
}

// The Markdown marker on both sides of an inline element, or none.
std::string_view inline_marker(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_STRONG:
    case GUMBO_TAG_B: return "**";
    case GUMBO_TAG_EM:
    case GUMBO_TAG_I: return "_";
    case GUMBO_TAG_DEL:
    case GUMBO_TAG_S: return "~~";
    default: return {};
  }
}

// Newlines wanted on both sides of an element: 2 sets it off with a blank line, 1 gives it a line
// of its own, 0 leaves it inline or to its own case in enter() and leave().
int block_lines(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR: return 2;
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FIGCAPTION:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DETAILS:
    case GUMBO_TAG_SUMMARY:
    case GUMBO_TAG_CENTER:
    case GUMBO_TAG_FIELDSET:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_CAPTION: return 1;
    default: return 0;
  }
}

struct ListState {
  bool ordered = false;
  long next = 1;
};

struct TableState {
  std::size_t row = 0;
  std::size_t cells = 0;
};

// Walks the tree depth first, with enter() before a node's children and leave() after them. The
// two must stay in step: the prefixes, lists, tables and counts that enter() adds, leave() takes
// off again.
class Renderer {
 public:
  Renderer(Mode mode, std::size_t wrap) : mode_(mode), out_(mode, wrap) {}

  std::string run(const GumboNode* root) {
    struct Frame {
      const GumboNode* node;
      unsigned next_child;
    };
    std::vector<Frame> stack;
    if (!enter(root)) return out_.finish();
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& top = stack.back();
      const GumboVector* children = child_list(top.node);
      if (!children || top.next_child >= children->length) {
        leave(top.node);
        stack.pop_back();
        continue;
      }
      // next_child moves on before push_back(), which may reallocate the stack and leave `top`
      // dangling.
      const auto* child = static_cast<const GumboNode*>(children->data[top.next_child++]);
      if (enter(child)) stack.push_back({child, 0});
    }
    return out_.finish();
  }

 private:
  static const GumboVector* child_list(const GumboNode* n) {
    if (n->type == GUMBO_NODE_ELEMENT || n->type == GUMBO_NODE_TEMPLATE) return &n->v.element.children;
    if (n->type == GUMBO_NODE_DOCUMENT) return &n->v.document.children;
    return nullptr;
  }

  bool md() const { return mode_ == Mode::Markdown; }

  // False: the node has no children to visit (or they are skipped).
  bool enter(const GumboNode* n) {
    // leave() is not called after a false return, so a case that returns false must not push
    // state.
    switch (n->type) {
      case GUMBO_NODE_DOCUMENT: return true;
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        if (pre_ > 0) {
          out_.verbatim(n->v.text.text);
        } else {
          out_.text(n->v.text.text);
        }
        return false;
      case GUMBO_NODE_COMMENT: return false;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: break;
    }
    const GumboElement& e = n->v.element;
    const GumboTag tag = e.tag;
    if (skipped(tag)) return false;
    if (const int lines = block_lines(tag)) out_.block(lines);
    if (const auto marker = inline_marker(tag); md() && !marker.empty()) out_.markup(marker, true);
    switch (tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6:
        out_.block(2);
        // Relies on Gumbo numbering the heading tags in sequence: for h3 the difference plus 1
        // gives "###".
        if (md()) out_.markup(std::string(static_cast<std::size_t>(tag - GUMBO_TAG_H1 + 1), '#') + " ", true);
        break;
      case GUMBO_TAG_CODE:
        if (md() && pre_ == 0) out_.markup("`", true);
        break;
      case GUMBO_TAG_A:
        if (md() && !link_target(e).empty()) out_.markup("[", true);
        break;
      case GUMBO_TAG_IMG:
        if (md() && !attribute(e, "src").empty()) {
          out_.markup("![" + std::string(attribute(e, "alt")) + "](" + std::string(attribute(e, "src")) + ")",
                      true);
        }
        return false;
      case GUMBO_TAG_BR: out_.block(1); return false;
      case GUMBO_TAG_HR:
        out_.markup(md() ? "* * *" : "----------", true);
        out_.block(2);
        return false;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL: {
        // A nested list starts on the next line; an outermost one gets a blank line.
        out_.block(lists_.empty() ? 2 : 1);
        ListState list;
        list.ordered = tag == GUMBO_TAG_OL;
        if (const auto start = attribute(e, "start"); !start.empty())
          list.next = std::atol(std::string(start).c_str());
        lists_.push_back(list);
        break;
      }
      case GUMBO_TAG_LI: {
        out_.block(1);
        std::string marker = md() ? "- " : "* ";
        if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
        // The indent is as wide as the marker, so later lines line up with the item's text: "- "
        // gives two spaces, "10. " four.
        out_.push_prefix(std::string(marker.size(), ' '));
        out_.set_marker(marker);
        break;
      }
      case GUMBO_TAG_BLOCKQUOTE:
        out_.block(2);
        out_.push_prefix(md() ? "> " : "  ");
        break;
      case GUMBO_TAG_PRE:
        out_.block(2);
        if (md()) {
          out_.markup("```", true);
          out_.block(1);
        }
        ++pre_;
        break;
      case GUMBO_TAG_TABLE: tables_.push_back({}); break;
      case GUMBO_TAG_TR:
        if (!tables_.empty()) tables_.back().cells = 0;
        if (md()) out_.markup("|", true);
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        out_.cell(1);
        if (!tables_.empty()) ++tables_.back().cells;
        // Only requests a space, which the first word then writes after the "|", so a row reads "|
        // 1 | 2 |".
        out_.text(" ");
        break;
      default: break;
    }
    return true;
  }

  void leave(const GumboNode* n) {
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
    const GumboElement& e = n->v.element;
    const GumboTag tag = e.tag;
    if (const auto marker = inline_marker(tag); md() && !marker.empty()) out_.markup(marker, false);
    switch (tag) {
      case GUMBO_TAG_H1:
      case GUMBO_TAG_H2:
      case GUMBO_TAG_H3:
      case GUMBO_TAG_H4:
      case GUMBO_TAG_H5:
      case GUMBO_TAG_H6: out_.block(2); break;
      case GUMBO_TAG_CODE:
        if (md() && pre_ == 0) out_.markup("`", false);
        break;
      case GUMBO_TAG_A:
        if (md() && !link_target(e).empty()) out_.markup("](" + std::string(link_target(e)) + ")", false);
        break;
      case GUMBO_TAG_UL:
      case GUMBO_TAG_OL:
        lists_.pop_back();
        out_.block(lists_.empty() ? 2 : 1);
        break;
      case GUMBO_TAG_LI:
        out_.pop_prefix();
        out_.block(1);
        break;
      case GUMBO_TAG_BLOCKQUOTE:
        // Popped before the break is requested, so the blank line after a quote lacks this level's
        // mark.
        out_.pop_prefix();
        out_.block(2);
        break;
      case GUMBO_TAG_PRE:
        --pre_;
        if (md()) {
          // Ends the last code line, so the closing fence stands on a line of its own.
          out_.block(1);
          out_.markup("```", true);
        }
        out_.block(2);
        break;
      case GUMBO_TAG_TD:
      case GUMBO_TAG_TH:
        out_.cell(-1);
        out_.markup(md() ? " |" : "  ", false);
        break;
      case GUMBO_TAG_TR:
        // A Markdown table needs a rule under its first row, whether the cells are th or td. Two
        // cells give "| --- | --- |"; a row without cells still gets one column.
        if (md() && !tables_.empty() && tables_.back().row++ == 0) {
          std::string rule = "|";
          for (std::size_t i = 0; i < std::max<std::size_t>(tables_.back().cells, 1); ++i) rule += " --- |";
          out_.block(1);
          out_.markup(rule, true);
        }
        out_.block(1);
        break;
      case GUMBO_TAG_TABLE:
        tables_.pop_back();
        out_.block(2);
        break;
      default:
        if (const int lines = block_lines(tag)) out_.block(lines);
        break;
    }
  }

  // Empty for a missing href and for a "javascript:" one; such links keep their text without
  // brackets. enter() and leave() both ask here, so "[" and "](" come in pairs.
  static std::string_view link_target(const GumboElement& e) {
    const auto href = attribute(e, "href");
    if (href.starts_with("javascript:")) return {};
    return href;
  }

  Mode mode_;
  Writer out_;
  std::vector<ListState> lists_;
  std::vector<TableState> tables_;
  int pre_ = 0;
};

// The parser's work grows with the square of the nesting depth (every tag
// searches the stack of open elements), so a page of a few MiB of unclosed
// tags would hold a thread for hours. Such a page is read as flat text.
constexpr std::size_t kMaxParsedDepth = 1024;

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Gives "" when no name starts at i. The names compared with the result have at most eight
// letters, so cutting at 16 cannot make a longer one match.
std::string lower_name_at(std::string_view html, std::size_t i) {
  std::string name;
  while (i < html.size() && is_name_char(html[i]) && name.size() < 16)
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(html[i++]))));
  return name;
}

// Elements that take no closing tag or close by themselves.
bool leaves_nothing_open(std::string_view name) {
  // Left uncounted so that a long flat page passes: 2000 list items without closing tags are
  // siblings, not 2000 levels.
  static constexpr std::string_view kNames[] = {
      "area", "base", "br", "col", "embed", "hr", "img", "input",  "link",  "meta", "source", "track", "wbr",
      "p",    "li",   "dt", "dd",  "tr",    "td", "th",  "option", "param", "html", "head",   "body"};
  for (auto n : kNames) {
    if (n == name) return true;
  }
  return false;
}

// Index after the end of a raw-text element's content ("</script" ...), or the end.
std::size_t skip_raw_text(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
    // Other closing tags are passed over. The index returned is that of the "<" in the matching
    // tag; without one, the size of the page.
    if (lower_name_at(html, i + 2) == name) return i;
  }
  return html.size();
}

// Estimates the depth in one pass without building a tree: opening tags add one, closing tags take
// one off. Stops at the first tag past the limit, so with 1024 the 1025th open element decides.
bool nesting_exceeds(std::string_view html, std::size_t limit) {
  std::size_t depth = 0;
  for (std::size_t i = html.find('<'); i != std::string_view::npos && i + 1 < html.size();
       i = html.find('<', i + 1)) {
    if (html.compare(i, 4, "<!--") == 0) {
      i = html.find("-->", i + 4);
      if (i == std::string_view::npos) return false;
      continue;
    }
    if (html[i + 1] == '/') {
      if (depth > 0 && i + 2 < html.size() && is_name_char(html[i + 2])) --depth;
      continue;
    }
    if (!is_name_char(html[i + 1])) continue;
    const std::string name = lower_name_at(html, i + 1);
    const auto close = html.find('>', i);
    if (close == std::string_view::npos) return false;
    if (name == "script" || name == "style" || name == "textarea" || name == "title") {
      // Markup inside these elements is text, so "a<b" in a script must not count as a tag.
      i = skip_raw_text(html, close, name);
      continue;
    }
    if (html[close - 1] == '/' || leaves_nothing_open(name)) continue;
    if (++depth > limit) return true;
  }
  return false;
}

// Tags dropped, script and style left out, the common entities decoded,
// white space collapsed: linear whatever the markup.
std::string flat_text(std::string_view html, std::size_t wrap) {
  std::string plain;
  for (std::size_t i = 0; i < html.size();) {
    if (html[i] != '<') {
      if (html[i] == '&') {
        static constexpr std::pair<std::string_view, std::string_view> kEntities[] = {
            {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
        bool decoded = false;
        for (const auto& [entity, value] : kEntities) {
          // i jumps past the entity and the result is not scanned again, so "&amp;lt;" becomes
          // "&lt;", not "<". Entities outside the table are copied as they are.
          if (html.compare(i, entity.size(), entity) == 0) {
            plain += value;
            i += entity.size();
            decoded = true;
            break;
          }
        }
        if (decoded) continue;
      }
      plain.push_back(html[i++]);
      continue;
    }
    const std::string name = lower_name_at(html, i + 1);
    auto close = html.find('>', i);
    if (close == std::string_view::npos) break;
    // Moves on to the end of the closing tag. If there is none, find() starts at the end of the
    // page and fails, and the rest is dropped.
    if (name == "script" || name == "style") close = html.find('>', skip_raw_text(html, close, name));
    if (close == std::string_view::npos) break;
    // A space takes the tag's place, so "a<br>b" does not become "ab"; the writer shrinks extra
    // ones.
    plain.push_back(' ');
    i = close + 1;
  }
  Writer out(Mode::Text, wrap);
  out.text(plain);
  return out.finish();
}

struct OutputDeleter {
  // Frees with the default options; render() changes only max_errors in its copy, so the allocator
  // is the same.
  void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

std::string render(std::string_view html, Mode mode, std::size_t wrap) {
  if (nesting_exceeds(html, kMaxParsedDepth)) return flat_text(html, wrap);
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;  // parse errors are not reported anywhere
  std::unique_ptr<GumboOutput, OutputDeleter> output(
      gumbo_parse_with_options(&options, html.data(), html.size()));
  if (!output) throw std::runtime_error("the HTML parser gave no document");
  // The walk returns a string of its own, so the result stays valid once output frees the tree.
  Renderer renderer(mode, wrap);
  return renderer.run(output->document);
}

}  // namespace

std::string html_to_text(std::string_view html) {
  try {
    return render(html, Mode::Text, 120);
  } catch (const std::exception&) {
    return "[failed to parse HTML]";
  }
}

std::string html_to_markdown(std::string_view html) {
  try {
    return render(html, Mode::Markdown, 0);
  } catch (const std::exception&) {
    // Tries again as plain text, which returns its own placeholder should that fail as well.
    return html_to_text(html);
  }
}

}  // namespace nyx::web
