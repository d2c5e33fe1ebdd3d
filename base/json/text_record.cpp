/*
 * Reads records by driving a TextCursor through one container. The plain readers hand each field
 * to a callback, which must consume exactly one value; the tagged ones collect the values instead,
 * since in an object the tag that decides their meaning may come last. Errors thrown without a
 * position go to fail_here, so whether a check runs before or after close decides the place it
 * reports.
 */
#include "base/json/text_record.hpp"

namespace nyx::json {

std::size_t read_variant_tag(TextCursor& c, std::span<const std::string_view> names) {
  const Value tag = c.scalar("variant identifier");
  try {
    return variant_index(tag, names);
  } catch (const Error& e) {
    c.fail_here(e);
  }
}

void read_object_fields(TextCursor& c, std::span<const std::string_view> names, const FieldAt& read,
                        std::span<const bool> optional) {
  c.open();
  std::vector<bool> seen(names.size());
  bool first = true;
  std::size_t key_end = 0;
  while (auto key = c.next_key(first, key_end)) {
    std::size_t f = 0;
    while (f < names.size() && names[f] != *key) ++f;
    if (f == names.size()) {
      c.colon();
      c.value(kSkipParse);
      continue;
    }
    if (seen[f]) c.fail_at(duplicate_field(*key).what(), key_end);
    seen[f] = true;
    c.colon();
    read(f);
  }
  c.close();
  for (std::size_t f = 0; f < names.size(); ++f) {
    // An `optional` shorter than `names` leaves the remaining fields required, and the default
    // empty span makes them all required.
    if (!seen[f] && !(f < optional.size() && optional[f])) c.fail_here(missing_field(names[f]));
  }
}

void read_sequence_fields(TextCursor& c, std::string_view expecting, std::size_t n, const FieldAt& read) {
  c.open();
  bool first = true;
  for (std::size_t f = 0; f < n; ++f) {
    if (!c.next_element(first)) {
      c.close();
      // With n = 3 and the text `[1,2]`, the third pass has f = 2, the number of elements found,
      // so that is the length reported.
      c.fail_here(invalid_length(f, with_elements(expecting, n)));
    }
    read(f);
  }
  c.end_sequence();
}

std::vector<Member> TaggedMembers::view() const {
  std::vector<Member> out;
  out.reserve(members.size());
  // The entries point into `members`, so they hold only while this object lives and its vector is
  // unchanged.
  for (const auto& [k, v] : members) out.push_back({k, &v});
  return out;
}

TaggedMembers read_tagged_object(TextCursor& c, std::string_view tag_key,
                                 std::span<const std::string_view> names,
                                 const std::function<ParseOptions(std::string_view key)>& options_for) {
  c.open();
  TaggedMembers out;
  bool first = true, tagged = false;
  std::size_t key_end = 0;
  while (auto key = c.next_key(first, key_end)) {
    if (*key == tag_key) {
      if (tagged) c.fail_at(duplicate_field(tag_key).what(), key_end);
      c.colon();
      out.kind = read_variant_tag(c, names);
      tagged = true;
    } else {
      c.colon();
      Value v = c.value(options_for(*key));
      // A repeated key other than the tag is kept as a second member and not refused here.
      out.members.emplace_back(std::move(*key), std::move(v));
    }
  }
  c.close();
  if (!tagged) c.fail_here(missing_field(tag_key));
  return out;
}

std::vector<const Value*> TaggedElements::view() const {
  std::vector<const Value*> out;
  out.reserve(elements.size());
  for (const Value& v : elements) out.push_back(&v);
  return out;
}

TaggedElements read_tagged_sequence(
    TextCursor& c, std::string_view tag_key, std::span<const std::string_view> names,
    const std::function<ParseOptions(std::size_t kind, std::size_t index)>& options_for) {
  c.open();
  TaggedElements out;
  bool first = true;
  if (!c.next_element(first)) {
    c.close();
    c.fail_here(missing_field(tag_key));
  }
  // Reading the tag first lets `options_for` choose by kind; the element right after it has index
  // 0.
  out.kind = read_variant_tag(c, names);
  while (c.next_element(first)) out.elements.push_back(c.value(options_for(out.kind, out.elements.size())));
  c.close();
  return out;
}

}  // namespace nyx::json
