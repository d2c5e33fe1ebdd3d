/*
 * Resolves, splits and decodes URI text by cutting strings, with no check that the characters are
 * legal. resolve_uri parses the reference and the base into Components, picks each component from
 * one or the other, cleans the path with remove_dot_segments and glues the result together with
 * recompose. split_fragment and percent_decode stand apart from that path and keep no state.
 */
#include "jsonschema/uri.hpp"

#include <optional>

#include "base/text/hex_digit.hpp"

namespace nyx::jsonschema {

namespace {

struct Components {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

Components parse(std::string_view s) {
  Components c;
  // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":" before any of "/?#".
  std::size_t colon = s.find_first_of(":/?#");
  // The colon has to come before any other delimiter. In "./a:b" the slash is found first, so the
  // whole text stays a path.
  if (colon != std::string_view::npos && colon > 0 && s[colon] == ':') {
    c.scheme = std::string(s.substr(0, colon));
    s.remove_prefix(colon + 1);
  }
  if (s.substr(0, 2) == "//") {
    s.remove_prefix(2);
    std::size_t end = s.find_first_of("/?#");
    c.authority = std::string(s.substr(0, end));
    s.remove_prefix(end == std::string_view::npos ? s.size() : end);
  }
  // The fragment is cut off before the query is looked for, since a fragment may itself hold "?":
  // "a#b?c" has the fragment "b?c" and no query.
  std::size_t hash = s.find('#');
  if (hash != std::string_view::npos) {
    c.fragment = std::string(s.substr(hash + 1));
    s = s.substr(0, hash);
  }
  std::size_t question = s.find('?');
  if (question != std::string_view::npos) {
    c.query = std::string(s.substr(question + 1));
    s = s.substr(0, question);
  }
  c.path = std::string(s);
  return c;
}

std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.substr(0, 3) == "../") {
      in.remove_prefix(3);
    } else if (in.substr(0, 2) == "./") {
      in.remove_prefix(2);
    } else if (in.substr(0, 3) == "/./") {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.substr(0, 4) == "/../" || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Going up drops the last segment with its slash: "/b/c" becomes "/b". With nothing left to
      // drop, the output stays empty, so surplus ".." segments stop at the root.
      std::size_t last = out.rfind('/');
      out.resize(last == std::string::npos ? 0 : last);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // A segment is copied with its leading slash but without the next one, which stays in the
      // input so that "/./" and "/../" can match on the next pass.
      std::size_t next = in.find('/', in[0] == '/' ? 1 : 0);
      std::size_t take = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, take));
      in.remove_prefix(take);
    }
  }
  return out;
}

std::string merge(const Components& base, const std::string& path) {
  if (base.authority && base.path.empty()) return "/" + path;
  std::size_t last = base.path.rfind('/');
  if (last == std::string::npos) return path;
  // Everything after the last slash of the base is replaced: "/b/c/d;p" and "g" give "/b/c/g".
  return base.path.substr(0, last + 1) + path;
}

std::string recompose(const Components& c) {
  std::string out;
  if (c.scheme) out += *c.scheme + ":";
  if (c.authority) out += "//" + *c.authority;
  out += c.path;
  if (c.query) out += "?" + *c.query;
  if (c.fragment) out += "#" + *c.fragment;
  return out;
}

}  // namespace

std::string resolve_uri(std::string_view base_text, std::string_view reference) {
  Components r = parse(reference);
  Components base = parse(base_text);
  Components t;
  if (r.scheme) {
    t = r;
    t.path = remove_dot_segments(r.path);
  } else {
    if (r.authority) {
      t.authority = r.authority;
      t.path = remove_dot_segments(r.path);
      t.query = r.query;
    } else {
      if (r.path.empty()) {
        // Only a reference with an empty path can inherit the query of the base, and an empty
        // query of its own still wins over it.
        t.path = base.path;
        t.query = r.query ? r.query : base.query;
      } else {
        t.path = remove_dot_segments(r.path[0] == '/' ? r.path : merge(base, r.path));
        t.query = r.query;
      }
      t.authority = base.authority;
    }
    t.scheme = base.scheme;
  }
  // The fragment of the base is never carried over.
  t.fragment = r.fragment;
  return recompose(t);
}

// has_fragment tells "a#" from "a", which give the same two strings.
UriParts split_fragment(std::string_view uri) {
  UriParts parts;
  std::size_t hash = uri.find('#');
  if (hash == std::string_view::npos) {
    parts.absolute = std::string(uri);
  } else {
    parts.absolute = std::string(uri.substr(0, hash));
    parts.fragment = std::string(uri.substr(hash + 1));
    parts.has_fragment = true;
  }
  return parts;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text, so an escape cut short at the end falls through and is
    // copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = nyx::text::hex_value(text[i + 1]);
      int lo = nyx::text::hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace nyx::jsonschema
