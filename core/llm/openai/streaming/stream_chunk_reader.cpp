#include "core/llm/openai/streaming/stream_chunk_reader.hpp"

#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/container/small_vector.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/json/parser.hpp"
#include "base/json/read_escape.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/scan.hpp"
#include "base/text/utf8.hpp"

namespace nyx::llm::openai {

namespace {

// Any departure from the rules; the chunk is refused.
struct Refused {};

// The first byte in [p, end) that ends a run of string text: a quote, a
// backslash or a control character. Bytes of multi-byte characters pass
// (their form is checked apart), so a run of any text is crossed eight bytes
// at a time rather than character by character.
const char* skip_string_text(const char* p, const char* end) {
#if defined(__SSE2__)
  // Sixteen at a time where the instructions are there (all of x86-64).
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, last_control), v);  // v <= 0x1F
    const __m128i stop =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)), control);
    const int bits = _mm_movemask_epi8(stop);
    if (bits != 0) return p + __builtin_ctz(static_cast<unsigned>(bits));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    // The shared mask less the bytes with their high bit set.
    const std::uint64_t m = json::detail::attention_mask(w) & ~w;
    if (m) return p + (__builtin_ctzll(m) >> 3);
    p += 8;
  }
  while (p != end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
  return p;
}

// A forward reader over the chunk's text. Strings are checked and decoded
// here by the strict reader's rules (plain ones are views of the text);
// containers and numbers no record reads are cut out and checked by the
// strict reader itself.
class Cursor {
 public:
  // `valid_utf8`: the text is known to be valid UTF-8, so the characters of
  // strings need no second look.
  Cursor(std::string_view text, bool valid_utf8)
      : p_(text.data()), end_(text.data() + text.size()), valid_utf8_(valid_utf8) {}

  // The next byte past white space, not consumed.
  char peek() {
    // Streamed chunks are written without white space: one test for them.
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return *p_;
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    if (p_ == end_) throw Refused{};
    return *p_;
  }
  bool at_end() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\t' || *p_ == '\r')) ++p_;
    return p_ == end_;
  }
  void expect(char c) {
    if (peek() != c) throw Refused{};
    ++p_;
  }
  bool take(char c) {
    if (peek() != c) return false;
    ++p_;
    return true;
  }

  std::string_view rest() const { return std::string_view(p_, static_cast<std::size_t>(end_ - p_)); }
  void skip(std::size_t n) { p_ += n; }

  // Consumes "null" if it stands next.
  bool null() {
    if (peek() != 'n') return false;
    // Four bytes at once: most optional members of a chunk are null.
    if (end_ - p_ < 4 || std::memcmp(p_, "null", 4) != 0) throw Refused{};
    p_ += 4;
    return true;
  }

  void literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      throw Refused{};
    }
    p_ += word.size();
  }

  // The string next when it holds no escape; else nothing, and the reader
  // stays on its opening quote.
  [[gnu::always_inline]] std::optional<std::string_view> plain_string() {
    if (peek() != '"') throw Refused{};
    const char* start = p_ + 1;
    const char* stop = skip_string_text(start, end_);
    if (stop == end_ || *stop != '"') return std::nullopt;
    return plain_end(start, stop);
  }

  // The value of the string next: a view of the text when it holds no
  // escape, else decoded into `scratch`.
  std::string_view string(std::string& scratch) {
    if (peek() != '"') throw Refused{};
    const char* start = p_ + 1;
    const char* stop = skip_string_text(start, end_);
    if (stop != end_ && *stop == '"') return plain_end(start, stop);
    return decode(scratch, start, stop);
  }

  // A non-negative integer of at most 64 bits, digits only.
  std::uint64_t index() {
    if (peek() < '0' || *p_ > '9') throw Refused{};
    const char* start = p_;
    std::uint64_t n = 0;
    for (; p_ != end_ && *p_ >= '0' && *p_ <= '9'; ++p_) {
      const auto d = static_cast<std::uint64_t>(*p_ - '0');
      if (n > (UINT64_MAX - d) / 10) throw Refused{};
      n = n * 10 + d;
    }
    if (p_ - start > 1 && *start == '0') throw Refused{};
    if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) throw Refused{};
    return n;
  }

  // The text of the object or array next, its brackets matched outside
  // strings; what it holds is checked by whoever reads it.
  std::string_view container() {
    const char open = peek();
    if (open != '{' && open != '[') throw Refused{};
    const char* start = p_;
    std::size_t depth = 0;
    for (; p_ != end_; ++p_) {
      switch (*p_) {
        case '"': skip_string_body(); break;
        case '{':
        case '[': ++depth; break;
        case '}':
        case ']':
          if (--depth == 0) {
            ++p_;
            return std::string_view(start, static_cast<std::size_t>(p_ - start));
          }
          break;
        default: break;
      }
    }
    throw Refused{};
  }

  // The text of the number next, as far as number characters go.
  std::string_view number() {
    peek();
    const char* start = p_;
    while (p_ != end_ && ((*p_ >= '0' && *p_ <= '9') || *p_ == '-' || *p_ == '+' || *p_ == '.' ||
                          *p_ == 'e' || *p_ == 'E')) {
      ++p_;
    }
    return std::string_view(start, static_cast<std::size_t>(p_ - start));
  }

 private:
  // At the opening quote; leaves the reader on the closing one.
  void skip_string_body() {
    for (++p_; p_ != end_; ++p_) {
      if (*p_ == '\\') {
        if (++p_ == end_) break;
      } else if (*p_ == '"') {
        return;
      }
    }
    throw Refused{};
  }

  // The string from `start` ends at the quote at `stop`, with no escape.
  std::string_view plain_end(const char* start, const char* stop) {
    check_run(start, stop);
    p_ = stop + 1;
    return std::string_view(start, static_cast<std::size_t>(stop - start));
  }

  // The string from `start`, whose first run of text ends at `stop`,
  // decoded into `out` by the rules of the strict reader.
  std::string_view decode(std::string& out, const char* start, const char* stop) {
    out.clear();
    for (;;) {
      if (stop == end_) throw Refused{};
      const char c = *stop;
      if (c != '"' && c != '\\') throw Refused{};  // a control character
      check_run(start, stop);
      out.append(start, stop);
      p_ = stop + 1;
      if (c == '"') return out;
      escape(out);
      start = p_;
      stop = skip_string_text(start, end_);
    }
  }

  // A run of string text between escapes: its characters must be whole and
  // well formed. No character of valid UTF-8 holds a quote, a backslash or
  // a control byte, so runs can be checked one by one.
  void check_run(const char* from, const char* to) const {
    if (!valid_utf8_ && !text::is_valid_utf8(std::string_view(from, static_cast<std::size_t>(to - from)))) {
      throw Refused{};
    }
  }

  // After a backslash: the escape's character, a surrogate pair whole.
  void escape(std::string& out) {
    const json::detail::EscapeEnd at = json::detail::read_escape(p_, end_, out);
    if (at.fault != json::detail::EscapeFault::none) throw Refused{};
    p_ = at.p;
  }

  const char* p_;
  const char* end_;
  bool valid_utf8_;
};

// Reused text for decoded escapes: one for member names (kept while their
// object is read, to refuse a repeat), one for the value being read.
struct Scratch {
  std::string value;
  std::deque<std::string> keys;  // stable: views of them are held
  std::size_t keys_used = 0;
};

// The names of the members of one object no record reads, to refuse one
// given twice.
class SeenKeys {
 public:
  void add(std::string_view key) {
    for (std::string_view seen : keys_) {
      if (seen.size() == key.size() && seen == key) throw Refused{};
    }
    keys_.push_back(key);
  }

  void copy_to(std::vector<std::string>& names) const {
    names.clear();
    for (std::string_view seen : keys_) names.emplace_back(seen);
  }

 private:
  boost::container::small_vector<std::string_view, 12> keys_;
};

// Marks a member the record reads as seen; a second one refuses the chunk.
void first_time(bool& seen) {
  if (seen) throw Refused{};
  seen = true;
}

// The object's members in order, from the name next (after its opening
// brace or a comma). `on_member(key, others)` reads the value where the
// cursor stands; members the record reads are checked for repeats with
// first_time(), the others by adding their names to `others`.
template <class OnMember>
void read_members(Cursor& c, Scratch& scratch, SeenKeys& others, OnMember&& on_member) {
  const std::size_t keys_mark = scratch.keys_used;
  for (;;) {
    std::string_view key;
    if (auto plain = c.plain_string()) {
      key = *plain;
    } else {
      if (scratch.keys_used == scratch.keys.size()) scratch.keys.emplace_back();
      key = c.string(scratch.keys[scratch.keys_used++]);
    }
    c.expect(':');
    on_member(key, others);
    if (c.take('}')) break;
    c.expect(',');
  }
  scratch.keys_used = keys_mark;
}

// The object next, member by member (see read_members()).
template <class OnMember>
void for_each_member(Cursor& c, Scratch& scratch, OnMember&& on_member) {
  c.expect('{');
  if (c.take('}')) return;
  SeenKeys others;
  read_members(c, scratch, others, on_member);
}

// A container cut out of the chunk, read by the strict tree reader with the
// levels around it counted.
json::Value read_cut_out(Cursor& c, int depth) {
  const std::string_view raw = c.container();
  try {
    return json::parse(raw, {.outer_depth = depth});
  } catch (const std::exception&) {
    throw Refused{};
  }
}

// Digits without a leading zero, at most 18 of them: a plain integer that
// fits 64 bits.
bool is_plain_integer(std::string_view token) {
  if (token.empty() || token.size() > 18 || (token.size() > 1 && token[0] == '0')) return false;
  for (char ch : token) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

// A member no record reads: checked all the same, then dropped. `depth`
// counts the containers around it.
void skip_checked(Cursor& c, Scratch& scratch, int depth) {
  switch (c.peek()) {
    case '{':
    case '[': read_cut_out(c, depth); break;
    case '"': c.string(scratch.value); break;
    case 't': c.literal("true"); break;
    case 'f': c.literal("false"); break;
    case 'n': c.literal("null"); break;
    default: {
      // A plain integer that fits 64 bits is good as it is; any other by the
      // tree reader's number rules (integers past 64 bits, ranges).
      const std::string_view token = c.number();
      if (is_plain_integer(token)) break;
      try {
        json::parse(token);
      } catch (const std::exception&) {
        throw Refused{};
      }
      break;
    }
  }
}

// Sets `slot` from a string or null, reusing the text it holds.
void read_optional_string(Cursor& c, Scratch& scratch, std::optional<std::string>& slot) {
  if (c.null()) {
    slot.reset();
  } else if (slot) {
    // Most such texts repeat from chunk to chunk (ids, model names): a
    // compare is cheaper than rewriting them.
    const std::string_view text = c.string(scratch.value);
    if (*slot != text) {
      // The text is never part of the slot: a plain copy, not assign()'s
      // general path.
      slot->resize(text.size());
      std::memcpy(slot->data(), text.data(), text.size());
    }
  } else {
    slot.emplace(c.string(scratch.value));
  }
}

// A nested record shared with whole answers, read by its own from_json.
template <class Record>
std::optional<Record> optional_record(Cursor& c, int depth) {
  if (c.null()) return std::nullopt;
  const json::Value tree = read_cut_out(c, depth);
  try {
    return Record::from_json(tree);
  } catch (const std::exception&) {
    throw Refused{};
  }
}

// The records are read into the ones of the chunk before, so their texts and
// lists keep their storage from chunk to chunk; a member a chunk lacks is
// cleared after its object is read.

// Reads the array next into the elements of `items` (reused when there are
// some), calling `read(item)` with the cursor at each element.
template <class Item, class Read>
void read_items(Cursor& c, std::vector<Item>& items, Read&& read) {
  c.expect('[');
  std::size_t count = 0;
  if (!c.take(']')) {
    for (;;) {
      if (count == items.size()) items.emplace_back();
      read(items[count++]);
      if (c.take(']')) break;
      c.expect(',');
    }
  }
  items.resize(count);
}

// Sets `slot` from an object or null, reusing the record it holds.
template <class Record, class Read>
void read_optional_object(Cursor& c, std::optional<Record>& slot, Read&& read) {
  if (c.null()) {
    slot.reset();
    return;
  }
  if (!slot) slot.emplace();
  read(*slot);
}

// Levels: the chunk is 1, its choices 2, a choice 3, its delta 4, the tool
// calls 5, one call 6, its function 7.
void read_function(Cursor& c, Scratch& scratch, OpenAiFunctionDelta& out) {
  bool name = false;
  bool arguments = false;
  for_each_member(c, scratch, [&](std::string_view key, SeenKeys& others) {
    if (key == "name") {
      first_time(name);
      read_optional_string(c, scratch, out.name);
    } else if (key == "arguments") {
      first_time(arguments);
      read_optional_string(c, scratch, out.arguments);
    } else {
      others.add(key);
      skip_checked(c, scratch, 7);
    }
  });
  if (!name) out.name.reset();
  if (!arguments) out.arguments.reset();
}

void read_tool_call(Cursor& c, Scratch& scratch, OpenAiToolCallDelta& out) {
  bool index = false;
  bool id = false;
  bool function = false;
  for_each_member(c, scratch, [&](std::string_view key, SeenKeys& others) {
    if (key == "index") {
      first_time(index);
      out.index = c.index();
    } else if (key == "id") {
      first_time(id);
      read_optional_string(c, scratch, out.id);
    } else if (key == "function") {
      first_time(function);
      read_optional_object(c, out.function, [&](OpenAiFunctionDelta& f) { read_function(c, scratch, f); });
    } else {
      others.add(key);
      skip_checked(c, scratch, 6);
    }
  });
  if (!index) throw Refused{};
  if (!id) out.id.reset();
  if (!function) out.function.reset();
}

void read_delta(Cursor& c, Scratch& scratch, OpenAiDelta& out) {
  bool content = false;
  bool refusal = false;
  bool reasoning = false;
  bool tool_calls = false;
  for_each_member(c, scratch, [&](std::string_view key, SeenKeys& others) {
    if (key == "content") {
      first_time(content);
      read_optional_string(c, scratch, out.content);
    } else if (key == "refusal") {
      first_time(refusal);
      read_optional_string(c, scratch, out.refusal);
    } else if (key == "reasoning_content") {
      first_time(reasoning);
      read_optional_string(c, scratch, out.reasoning_content);
    } else if (key == "tool_calls") {
      first_time(tool_calls);
      read_optional_object(c, out.tool_calls, [&](std::vector<OpenAiToolCallDelta>& items) {
        read_items(c, items, [&](OpenAiToolCallDelta& call) { read_tool_call(c, scratch, call); });
      });
    } else {
      others.add(key);
      skip_checked(c, scratch, 4);
    }
  });
  if (!content) out.content.reset();
  if (!refusal) out.refusal.reset();
  if (!reasoning) out.reasoning_content.reset();
  if (!tool_calls) out.tool_calls.reset();
}

void read_choice(Cursor& c, Scratch& scratch, OpenAiStreamChoice& out) {
  bool delta = false;
  bool message = false;
  bool finish_reason = false;
  bool logprobs = false;
  for_each_member(c, scratch, [&](std::string_view key, SeenKeys& others) {
    if (key == "delta") {
      first_time(delta);
      read_optional_object(c, out.delta, [&](OpenAiDelta& d) { read_delta(c, scratch, d); });
    } else if (key == "message") {
      first_time(message);
      out.message = optional_record<OpenAiMessage>(c, 3);
    } else if (key == "finish_reason") {
      first_time(finish_reason);
      read_optional_string(c, scratch, out.finish_reason);
    } else if (key == "logprobs") {
      first_time(logprobs);
      out.logprobs = optional_record<OpenAiChoiceLogprobs>(c, 3);
    } else {
      others.add(key);
      skip_checked(c, scratch, 3);
    }
  });
  if (!delta) out.delta.reset();
  if (!message) out.message.reset();
  if (!finish_reason) out.finish_reason.reset();
  if (!logprobs) out.logprobs.reset();
}

// The members before "choices" of a chunk read before. Providers repeat
// them in every chunk of an answer (id, object, creation time, model,
// fingerprint), so a chunk whose text begins the same way goes on from
// there in the state reading them left: what they set in the record is still
// in it, as nothing after them may set it again.
struct ChunkHead {
  std::string text;  // from the start of the chunk to the name "choices"
  bool id = false;
  bool object = false;
  bool model = false;
  bool usage = false;
  std::vector<std::string> others;  // names of members no record reads
  bool utf8_checked = false;        // its strings were checked as UTF-8
};

void read_chunk(Cursor& c, Scratch& scratch, OpenAiStreamChunk& out, ChunkHead& head, ChunkHead& next_head,
                bool valid_utf8) {
  bool id = false;
  bool object = false;
  bool model = false;
  bool choices = false;
  bool usage = false;
  SeenKeys others;
  const std::string_view text = c.rest();
  const bool resumed = !head.text.empty() && (head.utf8_checked || valid_utf8) && text.starts_with(head.text);
  next_head.text.clear();
  if (resumed) {
    c.skip(head.text.size());
    id = head.id;
    object = head.object;
    model = head.model;
    usage = head.usage;
    for (const std::string& name : head.others) others.add(name);
  } else {
    c.expect('{');
    if (c.take('}')) throw Refused{};  // no choices
  }
  read_members(c, scratch, others, [&](std::string_view key, SeenKeys& others) {
    if (key == "id") {
      first_time(id);
      read_optional_string(c, scratch, out.id);
    } else if (key == "object") {
      first_time(object);
      read_optional_string(c, scratch, out.object);
    } else if (key == "model") {
      first_time(model);
      read_optional_string(c, scratch, out.model);
    } else if (key == "choices") {
      first_time(choices);
      // A name that is a view of the text (no escape) marks where the head
      // ends; one decoded elsewhere gives no head. A chunk that went on
      // after a shorter head takes its own.
      const std::less_equal<const char*> at_or_before;
      const bool in_text =
          at_or_before(text.data() + 1, key.data()) && at_or_before(key.data(), text.data() + text.size());
      if (in_text && (!resumed || key.data() - 1 != text.data() + head.text.size())) {
        next_head.text.assign(text.data(), key.data() - 1);
        next_head.id = id;
        next_head.object = object;
        next_head.model = model;
        next_head.usage = usage;
        others.copy_to(next_head.others);
        next_head.utf8_checked = !valid_utf8;
      }
      read_items(c, out.choices, [&](OpenAiStreamChoice& choice) { read_choice(c, scratch, choice); });
    } else if (key == "usage") {
      first_time(usage);
      out.usage = optional_record<OpenAiUsage>(c, 1);
    } else {
      others.add(key);
      skip_checked(c, scratch, 1);
    }
  });
  if (!choices) throw Refused{};
  if (!id) out.id.reset();
  if (!object) out.object.reset();
  if (!model) out.model.reset();
  if (!usage) out.usage.reset();
  // Nothing may follow the object.
  if (!c.at_end()) throw Refused{};
  // A chunk read afresh replaces the head, found or not: what the old one
  // set in the record may be overwritten now.
  if (!resumed || !next_head.text.empty()) std::swap(head, next_head);
}

}  // namespace

struct StreamChunkReader::State {
  Scratch scratch;
  OpenAiStreamChunk chunk;
  ChunkHead head;       // of the last chunk read, matching `chunk`
  ChunkHead next_head;  // of the chunk being read
};

StreamChunkReader::StreamChunkReader() : state_(std::make_unique<State>()) {}
StreamChunkReader::~StreamChunkReader() = default;

const OpenAiStreamChunk* StreamChunkReader::read(std::string_view text, bool valid_utf8) {
  State& s = *state_;
  try {
    Cursor cursor(text, valid_utf8);
    read_chunk(cursor, s.scratch, s.chunk, s.head, s.next_head, valid_utf8);
    return &s.chunk;
  } catch (const Refused&) {
    // The record is left half read: no head may be taken from it.
    s.head.text.clear();
    return nullptr;
  } catch (...) {
    s.head.text.clear();
    throw;
  }
}

}  // namespace nyx::llm::openai
