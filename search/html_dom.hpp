#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;

namespace nyx::search {

// A parsed HTML page and the few look-ups result parsers need.
class HtmlDocument {
 public:
  using Node = const GumboInternalNode*;

  explicit HtmlDocument(std::string_view html);
  ~HtmlDocument();
  HtmlDocument(const HtmlDocument&) = delete;
  HtmlDocument& operator=(const HtmlDocument&) = delete;

  Node root() const;

  // Elements below `scope` (itself included) in document order.
  static std::vector<Node> find_all(Node scope, const std::function<bool(Node)>& match);
  static Node find_first(Node scope, const std::function<bool(Node)>& match);

  static bool is_tag(Node node, std::string_view tag);
  static std::optional<std::string> attribute(Node node, std::string_view name);
  // Whether the class attribute lists `name` as one of its words.
  static bool has_class(Node node, std::string_view name);
  // The text below the node, runs of white space as one space, trimmed.
  static std::string text(Node node);

 private:
  struct Output;
  std::unique_ptr<Output> output_;
};

// Matches an element with this tag ("" for any) and class ("" for any).
std::function<bool(HtmlDocument::Node)> element(std::string_view tag, std::string_view cls = {});

}  // namespace nyx::search
