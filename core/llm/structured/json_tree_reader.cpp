/*
 * Builds a JSON tree from text fed in arbitrary pieces and can tell at any point what the tree
 * would be if a given closing text followed. Control runs from read through byte, which hands the
 * byte to the token in progress or, between tokens, to the phase of the innermost frame. The
 * frames form a stack whose bottom entry stands for the root, and each other entry points at an
 * open container already in the tree. Strings grow in place in their slot, while numbers and
 * literals gather in lexeme_ and are written once complete or by finish. A failure is final.
 */
#include "core/llm/structured/json_tree_reader.hpp"

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/scan.hpp"
#include "base/text/hex_digit.hpp"
#include "base/text/utf8.hpp"
#include "core/llm/structured/json_equality.hpp"

namespace nyx::llm::structured {

namespace {

// The strict reader's limit: the 128th nested container fails.
constexpr std::size_t kMaxContainers = json::kRecursionLimit - 1;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

void JsonTreeReader::read(std::string_view bytes) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end && !failed_) {
    // Runs of ordinary string bytes are appended in one go. That is allowed only outside an escape
    // and outside a split UTF-8 sequence, where the next byte belongs to the unfinished character.
    // The byte that stops the run goes through byte().
    if ((token_ == Token::string || token_ == Token::key) && escape_ == Escape::none && utf8_.empty()) {
      const char* plain = json::detail::skip_plain(p, end);
      if (plain > p) {
        append_to_string(std::string_view(p, static_cast<std::size_t>(plain - p)));
        p = plain;
        continue;
      }
    }
    byte(*p++);
  }
}

void JsonTreeReader::append_to_string(std::string_view s) {
  string_target().append(s);
  // A key marks no change here, because it enters the tree only at its colon.
  if (token_ == Token::string && !s.empty()) mark_changed();
}

void JsonTreeReader::write_slot(json::Value value) {
  // finish may already have written this very value: after it wrote 12 for an unfinished number, a
  // comma ending the number at 12 must not count as a change. json_equal still lets 1 become 1.0.
  if (!json_equal(*slot_, value)) {
    *slot_ = std::move(value);
    mark_changed();
  }
}

void JsonTreeReader::value_done() {
  Phase& phase = frames_.back().phase;
  switch (phase) {
    case Phase::ObjectValue: phase = Phase::ObjectAfter; break;
    case Phase::ArrayValueOrEnd:
    case Phase::ArrayValue: phase = Phase::ArrayAfter; break;
    case Phase::RootValue: phase = Phase::RootAfter; break;
    default: break;
  }
}

void JsonTreeReader::close_container() {
  // The frame has to go first, because value_done advances whatever frame is on top, which must
  // now be the parent.
  frames_.pop_back();
  value_done();
}

// Starts a value in a slot that already exists in the tree. The slot and node pointers stay good
// because a container gains members or elements only while none of its children is open. A string
// is put in place at once, a number or literal only later.
void JsonTreeReader::begin_value(char c, json::Value* slot) {
  slot_ = slot;
  if (c == '"') {
    *slot = std::string();
    token_ = Token::string;
  } else if (c == '-' || is_digit(c)) {
    token_ = Token::number;
    lexeme_.assign(1, c);
    number_state_ = c == '-' ? 0 : c == '0' ? 1 : 2;
  } else if (c == 't' || c == 'f' || c == 'n') {
    token_ = Token::literal;
    word_ = c == 't' ? "true" : c == 'f' ? "false" : "null";
    lexeme_.assign(1, c);
  } else if (c == '{' || c == '[') {
    // The root frame is not a container, hence the minus one. The check comes before the push, so
    // the container that would exceed the limit is never created.
    if (frames_.size() - 1 >= kMaxContainers) return fail();
    *slot = c == '{' ? json::Value::object() : json::Value::array();
    frames_.push_back({slot, c == '{' ? Phase::ObjectKeyOrEnd : Phase::ArrayValueOrEnd});
  } else {
    fail();
  }
}

// Number states: 0 after "-", 1 after a leading "0", 2 in the integer digits,
// 3 after ".", 4 in the fraction, 5 after "e", 6 after the exponent's sign,
// 7 in the exponent. A number may end in states 1, 2, 4 and 7.
bool JsonTreeReader::number_complete() const {
  return number_state_ == 1 || number_state_ == 2 || number_state_ == 4 || number_state_ == 7;
}

// Takes one byte of a number, or ends the number at the first byte that cannot continue it. For
// "1.5e3," the states run 2, 3, 4, 5, 7; the comma fits none, and since 7 is a complete state the
// number is parsed and stored.
void JsonTreeReader::number_byte(char c) {
  int next = -1;
  switch (number_state_) {
    case 0: next = c == '0' ? 1 : is_digit(c) ? 2 : -1; break;
    case 1:
    case 2:
      if (number_state_ == 2 && is_digit(c))
        next = 2;
      else if (c == '.')
        next = 3;
      else if (c == 'e' || c == 'E')
        next = 5;
      else if (number_state_ == 1 && is_digit(c))
        return fail();  // a leading zero
      break;
    case 3: next = is_digit(c) ? 4 : -1; break;
    case 4: next = is_digit(c) ? 4 : (c == 'e' || c == 'E') ? 5 : -1; break;
    case 5: next = (c == '+' || c == '-') ? 6 : is_digit(c) ? 7 : -1; break;
    case 6: next = is_digit(c) ? 7 : -1; break;
    case 7: next = is_digit(c) ? 7 : -1; break;
  }
  if (next >= 0) {
    lexeme_ += c;
    number_state_ = next;
    return;
  }
  if (!number_complete()) return fail();
  try {
    write_slot(json::parse(lexeme_));
  } catch (const json::Error&) {
    return fail();  // out of range
  }
  token_ = Token::none;
  value_done();
  // The ending byte is not part of the number, so it is handled again. token_ and the phase must
  // be updated first, or it would come straight back here.
  byte(c);
}

void JsonTreeReader::string_byte(char c) {
  auto u = static_cast<unsigned char>(c);
  switch (escape_) {
    case Escape::none: break;
    case Escape::backslash: {
      char out = 0;
      switch (c) {
        case '"': out = '"'; break;
        case '\\': out = '\\'; break;
        case '/': out = '/'; break;
        case 'b': out = '\b'; break;
        case 'f': out = '\f'; break;
        case 'n': out = '\n'; break;
        case 'r': out = '\r'; break;
        case 't': out = '\t'; break;
        case 'u':
          escape_ = Escape::hex;
          hex_digits_ = 0;
          hex_ = 0;
          return;
        default: return fail();
      }
      append_to_string(std::string_view(&out, 1));
      escape_ = Escape::none;
      return;
    }
    case Escape::hex:
    case Escape::low_hex: {
      int h = nyx::text::hex_value(c);
      if (h < 0) return fail();
      hex_ = (hex_ << 4) | static_cast<std::uint32_t>(h);
      if (++hex_digits_ < 4) return;
      std::uint32_t cp = hex_;
      if (escape_ == Escape::hex) {
        // A low surrogate without a high one before it fails; a high one is held until its partner
        // arrives, so nothing half decoded reaches the string.
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail();
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          high_ = cp;
          escape_ = Escape::high_done;
          return;
        }
      } else {
        if (cp < 0xDC00 || cp > 0xDFFF) return fail();
        cp = (((high_ - 0xD800) << 10) | (cp - 0xDC00)) + 0x10000;
      }
      std::string encoded;
      text::append_utf8(encoded, cp);
      append_to_string(encoded);
      escape_ = Escape::none;
      return;
    }
    case Escape::high_done:
      if (c != '\\') return fail();
      escape_ = Escape::high_backslash;
      return;
    case Escape::high_backslash:
      if (c != 'u') return fail();
      escape_ = Escape::low_hex;
      hex_digits_ = 0;
      hex_ = 0;
      return;
  }
  if (!utf8_.empty()) {
    utf8_ += c;
    const auto* b = reinterpret_cast<const unsigned char*>(utf8_.data());
    // A positive result means the sequence is complete. A negative one is accepted only if its
    // size equals the bytes held so far, which leaves the sequence open for the next byte.
    int n = json::detail::utf8_sequence(b, b + utf8_.size());
    if (n > 0) {
      append_to_string(utf8_);
      utf8_.clear();
    } else if (static_cast<std::size_t>(-n) != utf8_.size()) {
      fail();
    }
    return;
  }
  if (c == '"') {
    if (token_ == Token::key) {
      frames_.back().phase = Phase::ObjectColon;
      token_ = Token::none;
    } else {
      token_ = Token::none;
      value_done();
    }
  } else if (c == '\\') {
    escape_ = Escape::backslash;
  } else if (u < 0x20) {
    fail();
  } else if (u >= 0x80) {
    // No valid sequence starts outside this range: 0x80 to 0xBF are continuation bytes, 0xC0 and
    // 0xC1 would be overlong, and anything above 0xF4 lies beyond U+10FFFF.
    if (u < 0xC2 || u > 0xF4) return fail();
    utf8_.assign(1, c);
  } else {
    append_to_string(std::string_view(&c, 1));
  }
}

void JsonTreeReader::byte(char c) {
  switch (token_) {
    case Token::string:
    case Token::key: return string_byte(c);
    case Token::number: return number_byte(c);
    case Token::literal:
      if (lexeme_.size() >= word_.size() || word_[lexeme_.size()] != c) return fail();
      lexeme_ += c;
      // A literal ends with its own last letter, without waiting for another byte as a number
      // does. In "truex" the x therefore fails in the phase after the value.
      if (lexeme_.size() == word_.size()) {
        write_slot(word_ == "true"    ? json::Value(true)
                   : word_ == "false" ? json::Value(false)
                                      : json::Value());
        token_ = Token::none;
        value_done();
      }
      return;
    case Token::none: break;
  }
  if (is_space(c)) return;
  // begin_value and close_container may push or pop frames and leave this reference dangling, so
  // top must not be used after calling them.
  Frame& top = frames_.back();
  switch (top.phase) {
    case Phase::RootValue: mark_changed(); return begin_value(c, &root_);
    case Phase::RootAfter: return fail();  // trailing characters
    case Phase::ObjectKeyOrEnd:
    case Phase::ObjectKey:
      if (c == '"') {
        token_ = Token::key;
        key_.clear();
      } else if (c == '}' && top.phase == Phase::ObjectKeyOrEnd) {
        close_container();
      } else {
        fail();
      }
      return;
    case Phase::ObjectColon: {
      if (c != ':') return fail();
      auto& object = *top.node->get_ptr<json::Value::object_t*>();
      // The member appears with a null value at the colon. For a repeated name the old value is
      // cleared, so nothing of it survives under the new one.
      auto [it, inserted] = object.try_emplace(key_);
      // Two frames mean the root object itself is reading a key. Deeper keys leave the flag alone,
      // so it holds for everything nested in the watched member. It must be set before
      // mark_changed for the member's arrival to count.
      if (frames_.size() == 2) in_watched_ = watched_ && key_ == *watched_;
      if (inserted) {
        mark_changed();
      } else {
        replaced_ = true;
        it->second = nullptr;
      }
      slot_ = &it->second;
      top.phase = Phase::ObjectValue;
      return;
    }
    case Phase::ObjectValue: return begin_value(c, slot_);
    case Phase::ObjectAfter:
      if (c == ',') {
        top.phase = Phase::ObjectKey;
      } else if (c == '}') {
        close_container();
      } else {
        fail();
      }
      return;
    case Phase::ArrayValueOrEnd:
    case Phase::ArrayValue: {
      // A bracket right after a comma is not accepted here; it reaches begin_value, which fails on
      // it.
      if (c == ']' && top.phase == Phase::ArrayValueOrEnd) return close_container();
      auto& array = *top.node->get_ptr<json::Value::array_t*>();
      array.emplace_back();
      mark_changed();
      return begin_value(c, &array.back());
    }
    case Phase::ArrayAfter:
      if (c == ',') {
        top.phase = Phase::ArrayValue;
      } else if (c == ']') {
        close_container();
      } else {
        fail();
      }
      return;
  }
}

// Checks the closing text against the current state without touching the frames, so reading can go
// on afterwards. A finished number or literal is held in tip and written only after every check
// has passed, so a refused closing text leaves the tree as it was.
const json::Value* JsonTreeReader::finish(std::string_view closing) {
  if (failed_) return nullptr;
  std::size_t i = 0;
  json::Value tip;
  bool write_tip = false;
  switch (token_) {
    case Token::none: break;
    case Token::key: return nullptr;  // a key with no value never parses
    case Token::string:
      if (closing.empty() || closing[0] != '"' || escape_ != Escape::none || !utf8_.empty()) return nullptr;
      i = 1;
      break;
    case Token::number:
      if (!number_complete()) return nullptr;
      try {
        tip = json::parse(lexeme_);
      } catch (const json::Error&) {
        return nullptr;
      }
      write_tip = true;
      break;
    case Token::literal: {
      // After "tr" the closing text must begin with "ue"; the scan for brackets then starts at
      // index 2.
      std::string_view rest = word_.substr(lexeme_.size());
      if (closing.substr(0, rest.size()) != rest) return nullptr;
      i = rest.size();
      tip = word_ == "true" ? json::Value(true) : word_ == "false" ? json::Value(false) : json::Value();
      write_tip = true;
      break;
    }
  }
  // The rest of the closing text may only close containers, innermost first.
  std::size_t open = frames_.size() - 1;
  // An unfinished scalar counts as ended here, so the phase becomes the one that follows a value
  // in its container, or in the root.
  Phase phase = token_ == Token::none ? frames_.back().phase : Phase::ObjectAfter;
  if (token_ != Token::none && open > 0 && frames_.back().phase != Phase::ObjectValue)
    phase = Phase::ArrayAfter;
  if (token_ != Token::none && open == 0) phase = Phase::RootAfter;
  // For [{"a":1 with closing "}]", open starts at 2. The brace lowers it to 1, where frames_[1] is
  // the array, and the bracket brings it to 0. From then on no character is accepted, so open
  // cannot drop below zero.
  for (; i < closing.size(); ++i) {
    char c = closing[i];
    bool closes_object = c == '}' && (phase == Phase::ObjectKeyOrEnd || phase == Phase::ObjectAfter);
    bool closes_array = c == ']' && (phase == Phase::ArrayValueOrEnd || phase == Phase::ArrayAfter);
    if (!closes_object && !closes_array) return nullptr;
    --open;
    if (open == 0) {
      phase = Phase::RootAfter;
    } else {
      phase = frames_[open].node->is_object() ? Phase::ObjectAfter : Phase::ArrayAfter;
    }
  }
  if (phase != Phase::RootAfter || !(root_.is_object() || root_.is_array())) return nullptr;
  if (write_tip) write_slot(std::move(tip));
  return &root_;
}

}  // namespace nyx::llm::structured
