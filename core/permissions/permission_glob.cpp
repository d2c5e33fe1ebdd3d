/*
 * Matches values against permission patterns. The constructor sorts a pattern into a shape once,
 * and matches then runs the cheapest test for it: a comparison or slash search where that
 * suffices, an RE2 program otherwise. compile shares the finished, constant objects between
 * threads through a mutex-guarded cache.
 */
#include "core/permissions/permission_glob.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <re2/re2.h>

namespace nyx::permissions {
namespace {

bool is_wild(char c) { return c == '*' || c == '?'; }

// The expression, and where the literal text after the last wildcard starts.
std::pair<std::string, std::size_t> regex_of(std::string_view pattern) {
  std::string re = "^";
  std::size_t tail = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '*' && i + 1 < pattern.size() && pattern[i + 1] == '*') {
      re += ".*";
      i += (i + 2 < pattern.size() && pattern[i + 2] == '/') ? 2 : 1;
      tail = i + 1;
    } else if (c == '*' || c == '?') {
      re += c == '*' ? "[^/\\\\]*" : "[^/\\\\]";
      tail = i + 1;
    } else {
      if (std::string_view("$()+.[\\]^{|}").find(c) != std::string_view::npos) re += '\\';
      re += c;
    }
  }
  re += "$";
  return {std::move(re), tail};
}

// Backslashes count as slashes; copies only when there is one.
std::string_view slashed(std::string_view value, std::string& storage) {
  // The view returned may point into storage, which must outlive it.
  if (value.find('\\') == std::string_view::npos) return value;
  storage.assign(value);
  std::replace(storage.begin(), storage.end(), '\\', '/');
  return storage;
}

}  // namespace

PermissionGlob::PermissionGlob(std::string pattern) : pattern_(std::move(pattern)) {
  const std::string_view p = pattern_;
  // Tested before the wildcard search, which would take this "*" for a glob. "npm run:*" keeps
  // "npm run", so "npm runner" matches too; ":*" keeps nothing and matches every value.
  if (p.size() >= 2 && p.ends_with(":*")) {
    shape_ = Shape::Prefix;
    literal_ = p.substr(0, p.size() - 2);
    return;
  }
  const auto first_wild = std::find_if(p.begin(), p.end(), is_wild);
  // An empty pattern lands here too and matches the empty value alone.
  if (first_wild == p.end()) {
    shape_ = Shape::Exact;
    literal_ = pattern_;
    return;
  }
  // "*" and "name*" are the common shapes: no expression needed.
  if (first_wild + 1 == p.end() && *first_wild == '*') {
    shape_ = p.size() == 1 ? Shape::AnyName : Shape::NamePrefix;
    literal_ = p.substr(0, p.size() - 1);
    if (shape_ == Shape::AnyName || literal_.find_first_of("\\") == std::string::npos) return;
  }
  auto [re, tail] = regex_of(p);
  // The anchored expression needs the literal text around its wildcards:
  // most values fail on these before the program runs.
  literal_ = p.substr(0, static_cast<std::size_t>(first_wild - p.begin()));
  suffix_ = p.substr(tail);
  RE2::Options options;
  options.set_log_errors(false);
  program_ = std::make_unique<RE2>(re, options);
  shape_ = program_->ok() ? Shape::Program : Shape::Fallback;
}

PermissionGlob::~PermissionGlob() = default;

bool PermissionGlob::matches(std::string_view value) const {
  // Decided before backslashes are turned into slashes, because this shape compares the value as
  // given.
  if (shape_ == Shape::Prefix) return value.starts_with(literal_);
  std::string storage;
  const std::string_view v = slashed(value, storage);
  switch (shape_) {
    case Shape::Exact: return v == literal_;
    case Shape::AnyName: return v.find('/') == std::string_view::npos;
    case Shape::NamePrefix:
      return v.starts_with(literal_) && v.substr(literal_.size()).find('/') == std::string_view::npos;
    case Shape::Program:
      // The size test keeps both ends from claiming the same characters: "aba" has the ends of
      // "ab*ba" but is shorter than their 4 characters.
      if (v.size() < literal_.size() + suffix_.size() || !v.starts_with(literal_) || !v.ends_with(suffix_)) {
        return false;
      }
      return RE2::FullMatch(re2::StringPiece(v.data(), v.size()), *program_);
    case Shape::Fallback: return v.starts_with(pattern_);
    case Shape::Prefix: break;
  }
  return false;
}

std::shared_ptr<const PermissionGlob> PermissionGlob::compile(std::string_view pattern) {
  // Rules are few and live long; the bound only guards against a caller that
  // matches endless distinct patterns.
  static constexpr std::size_t kMaxCached = 4096;
  static std::mutex mu;
  static std::unordered_map<std::string, std::shared_ptr<const PermissionGlob>> cache;
  std::string key(pattern);
  {
    std::lock_guard lock(mu);
    if (auto it = cache.find(key); it != cache.end()) return it->second;
  }
  // Compiled outside the lock so that a slow pattern does not hold up other lookups. Two threads
  // may then compile the same one; if an entry is already stored, emplace keeps and returns that.
  auto compiled = std::make_shared<const PermissionGlob>(key);
  std::lock_guard lock(mu);
  // Patterns still in use survive the clearing, since callers hold their own shared_ptr.
  if (cache.size() >= kMaxCached) cache.clear();
  return cache.emplace(std::move(key), std::move(compiled)).first->second;
}

bool glob_match(std::string_view pattern, std::string_view value) {
  return PermissionGlob::compile(pattern)->matches(value);
}

}  // namespace nyx::permissions
