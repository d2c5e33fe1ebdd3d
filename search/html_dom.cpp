/*
 * Wraps Gumbo's parse tree and offers the searches and text extraction that the result parsers are
 * built on. The constructor parses the whole page, and the static look-ups then work on raw node
 * pointers into that tree. These nodes are valid as long as their HtmlDocument lives, while
 * strings are returned as copies. Walks use an explicit stack and visit nodes in document order,
 * and most look-ups take a null node as "nothing found", so calls can be chained.
 */
#include "search/html_dom.hpp"

#include <gumbo.h>

#include <cstring>

#include "base/text/ascii_case.hpp"

namespace nyx::search {

// Owns the tree and frees it with the same options it was parsed with, since these carry the
// deallocator. Defining it here keeps gumbo.h out of the header.
struct HtmlDocument::Output {
  GumboOutput* output = nullptr;
  ~Output() {
    if (output != nullptr) gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};

// Gumbo keeps pointers into html for the source text of tags, and no copy is made here, so the
// text should outlive the document.
HtmlDocument::HtmlDocument(std::string_view html) : output_(std::make_unique<Output>()) {
  output_->output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
}

// Defined here because unique_ptr needs the complete Output type to delete it.
HtmlDocument::~HtmlDocument() = default;

HtmlDocument::Node HtmlDocument::root() const { return output_->output->root; }

namespace {

// Appends the matching nodes to out, the start node included, and stops at the first one when
// first_only is set. A document node is walked but not offered to match.
void collect(HtmlDocument::Node node, const std::function<bool(HtmlDocument::Node)>& match,
             std::vector<HtmlDocument::Node>& out, bool first_only) {
  // Iterative, so a deeply nested page cannot exhaust the stack.
  std::vector<HtmlDocument::Node> stack{node};
  while (!stack.empty()) {
    auto n = stack.back();
    stack.pop_back();
    // Text and comment nodes have no list of children; reading one would use the wrong member of
    // the node's union.
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE && n->type != GUMBO_NODE_DOCUMENT)
      continue;
    if (n->type != GUMBO_NODE_DOCUMENT && match(n)) {
      out.push_back(n);
      if (first_only) return;
    }
    const GumboVector& children =
        n->type == GUMBO_NODE_DOCUMENT ? n->v.document.children : n->v.element.children;
    // Children are pushed last to first, so the first is popped next and its whole subtree is
    // visited before its siblings.
    for (unsigned i = children.length; i > 0; --i)
      stack.push_back(static_cast<HtmlDocument::Node>(children.data[i - 1]));
  }
}

}  // namespace

std::vector<HtmlDocument::Node> HtmlDocument::find_all(Node scope, const std::function<bool(Node)>& match) {
  std::vector<Node> out;
  if (scope != nullptr) collect(scope, match, out, false);
  return out;
}

HtmlDocument::Node HtmlDocument::find_first(Node scope, const std::function<bool(Node)>& match) {
  std::vector<Node> out;
  if (scope != nullptr) collect(scope, match, out, true);
  return out.empty() ? nullptr : out.front();
}

bool HtmlDocument::is_tag(Node node, std::string_view tag) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return false;
  // Known tags have a lower-case name in Gumbo, so callers must pass tag in lower case.
  if (node->v.element.tag != GUMBO_TAG_UNKNOWN) return tag == gumbo_normalized_tagname(node->v.element.tag);
  // Unknown tags exist just as source text. The copied piece is trimmed from "<My-Tag x>" to
  // "My-Tag" and then lowered to "my-tag"; the node itself is not changed.
  GumboStringPiece piece = node->v.element.original_tag;
  gumbo_tag_from_original_text(&piece);
  return text::ascii_lowercase(std::string_view(piece.data, piece.length)) == tag;
}

std::optional<std::string> HtmlDocument::attribute(Node node, std::string_view name) {
  if (node == nullptr || node->type != GUMBO_NODE_ELEMENT) return std::nullopt;
  // Gumbo expects a terminated C string, which a string_view does not promise.
  const std::string key(name);
  const GumboAttribute* a = gumbo_get_attribute(&node->v.element.attributes, key.c_str());
  if (a == nullptr) return std::nullopt;
  return std::string(a->value);
}

bool HtmlDocument::has_class(Node node, std::string_view name) {
  const auto cls = attribute(node, "class");
  if (!cls) return false;
  std::string_view rest = *cls;
  while (!rest.empty()) {
    const auto start = rest.find_first_not_of(" \t\n\r\f");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(" \t\n\r\f");
    // Whole words are compared, so "res-title-x" does not match "res-title". For the last word end
    // is npos and substr takes all that is left.
    if (rest.substr(0, end) == name) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  return false;
}

// Gathers the raw text first and tidies it afterwards, so white space that spans several elements
// still shrinks to one space.
std::string HtmlDocument::text(Node node) {
  std::string raw;
  std::vector<Node> stack{node};
  while (!stack.empty()) {
    auto n = stack.back();
    stack.pop_back();
    if (n == nullptr) continue;
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_WHITESPACE || n->type == GUMBO_NODE_CDATA) {
      raw += n->v.text.text;
      continue;
    }
    if (n->type != GUMBO_NODE_ELEMENT) continue;
    // Script and style contents are text nodes too and would otherwise end up in titles and
    // descriptions.
    if (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE) continue;
    // A line break has no text of its own; without the space "one<br>two" would read "onetwo".
    if (n->v.element.tag == GUMBO_TAG_BR) raw += ' ';
    const GumboVector& children = n->v.element.children;
    for (unsigned i = children.length; i > 0; --i) stack.push_back(static_cast<Node>(children.data[i - 1]));
  }
  std::string out;
  bool space = false;
  for (char c : raw) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      // A space is noted, not written, and just when output exists. It is written before the next
      // visible character, so "  a \n b " becomes "a b" with nothing at either end.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

std::function<bool(HtmlDocument::Node)> element(std::string_view tag, std::string_view cls) {
  // Both names are copied into the predicate, because it may be called after the caller's views
  // are gone.
  return [tag = std::string(tag), cls = std::string(cls)](HtmlDocument::Node n) {
    if (n == nullptr || n->type != GUMBO_NODE_ELEMENT) return false;
    if (!tag.empty() && !HtmlDocument::is_tag(n, tag)) return false;
    return cls.empty() || HtmlDocument::has_class(n, cls);
  };
}

}  // namespace nyx::search
