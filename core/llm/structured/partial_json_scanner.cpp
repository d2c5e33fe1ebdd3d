/*
 * Follows JSON text character by character and tracks two things: the last offset where the text
 * could be cut, and the stack of states still open. A value's state sits on top of the state that
 * will hold once it ends, so popping it resumes the enclosing container. read advances the scan,
 * and closing turns the remaining stack into the text that completes the cut prefix. Characters
 * that fit no rule are mostly ignored, so callers must parse the result to know that it is valid.
 */
#include "core/llm/structured/partial_json_scanner.hpp"

#include "base/text/utf8.hpp"

namespace nyx::llm::structured {

namespace {

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_hex(char32_t c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_prefix(std::string_view l, std::string_view word) {
  return l.size() <= word.size() && word.starts_with(l);
}

// Whether `l` may still become a literal while it is being read.
bool literal_goes_on(std::string_view l) {
  return is_prefix(l, "false") || (l.size() <= 4 && (is_prefix(l, "true") || is_prefix(l, "null")));
}

// What completes a literal cut short at the end of the text.
std::string_view literal_rest(std::string_view l) {
  for (std::string_view word : {"true", "false", "null"}) {
    if (is_prefix(l, word)) return word.substr(l.size());
  }
  return {};
}

}  // namespace

PartialJsonScanner::PartialJsonScanner() { stack_.push_back({State::Start}); }

// Scanning resumes at pos_. Since positions are offsets from the start, each call must pass the
// same text from its beginning, possibly longer, and not just the new piece.
void PartialJsonScanner::read(std::string_view text, std::size_t end) {
  text = text.substr(0, end);
  while (pos_ < text.size()) {
    // Only the bottom can be AfterTop, and it ignores everything after it.
    if (stack_.size() == 1 && stack_.back().state == State::AfterTop) {
      pos_ = text.size();
      break;
    }
    if (!stack_.empty() && stack_.back().state == State::InString) {
      // Nothing but a quote or a backslash changes a string; both are ASCII,
      // so every byte before them ends a character.
      auto stop = text.find_first_of("\"\\", pos_);
      if (stop == std::string_view::npos) {
        // Text inside a string may be cut at any of these bytes, as a quote is all it takes to
        // close it.
        cut_ = text.size();
        pos_ = text.size();
        break;
      }
      if (stop > pos_) {
        cut_ = stop;
        pos_ = stop;
      }
    }
    std::size_t start = pos_;
    char32_t c;
    auto byte = static_cast<unsigned char>(text[pos_]);
    if (byte < 0x80) {
      c = byte;
      ++pos_;
    } else {
      c = text::next_char(text, pos_);
    }
    step(text, c, start, pos_);
  }
}

// Walks from the innermost state outwards. For [{"a":"x this gives a quote, a brace and a bracket.
// Escape and number states add nothing, because the cut already lies before their unfinished part.
// text_end should be where reading stopped, as a literal's missing letters are worked out from its
// text up to there.
std::string PartialJsonScanner::closing(std::string_view text, std::size_t text_end) const {
  std::string out;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    switch (it->state) {
      case State::InString: out += '"'; break;
      case State::Literal: out += literal_rest(text.substr(it->aux, text_end - it->aux)); break;
      case State::ObjectOpen:
      case State::KeyString:
      case State::AfterKey:
      case State::ObjectValue:
      case State::ObjectAfterValue:
      case State::ObjectNextKey: out += '}'; break;
      case State::ArrayOpen:
      case State::ArrayAfterValue:
      case State::ArrayNextValue: out += ']'; break;
      default: break;
    }
  }
  return out;
}

// Starts a value if c can open one; white space and other characters leave the state unchanged.
void PartialJsonScanner::begin_value(char32_t c, State after, std::size_t start, std::size_t end) {
  State next;
  bool cut = true;
  if (c == '"') {
    next = State::InString;
  } else if (c == '-') {
    next = State::Number;
    // A minus alone is not a number yet, so the cut waits for a digit.
    cut = false;
  } else if (is_digit(c)) {
    next = State::Number;
  } else if (c == '[') {
    next = State::ArrayOpen;
  } else if (c == '{') {
    next = State::ObjectOpen;
  } else if (c == 'f' || c == 'n' || c == 't') {
    next = State::Literal;
  } else {
    return;
  }
  // The current state gives way to the one that follows the value, and the value goes on top. A
  // literal also records where it began, so its text can be compared with the known words.
  replace(after);
  push(next, next == State::Literal ? start : 0);
  if (cut) cut_ = end;
}
// Handles the character that ended a number or literal, which belongs to the enclosing container.
// The caller must pop the value first, so that the container's state is on top.
void PartialJsonScanner::after_value(char32_t c, std::size_t end, bool continue_on_comma) {
  State t = top();
  if (t == State::ArrayAfterValue) {
    if (c == ']') {
      pop();
      cut_ = end;
    } else if (c == ',' && continue_on_comma) {
      replace(State::ArrayNextValue);
    }
  } else if (t == State::ObjectAfterValue) {
    if (c == '}') {
      pop();
      cut_ = end;
    } else if (c == ',' && continue_on_comma) {
      replace(State::ObjectNextKey);
    }
  }
}
void PartialJsonScanner::step(std::string_view text, char32_t c, std::size_t start, std::size_t end) {
  switch (top()) {
    case State::Start: begin_value(c, State::AfterTop, start, end); break;
    case State::AfterTop: break;
    case State::InString:
      if (c == '"') {
        pop();
        cut_ = end;
      } else if (c == '\\') {
        // The cut stays before the backslash until the escape is complete, so a half-read escape
        // is dropped from the result.
        push(State::StringEscape);
      } else {
        cut_ = end;
      }
      break;
    case State::StringEscape:
      pop();
      if (c == 'u') {
        push(State::UnicodeEscape, 0);
      } else {
        cut_ = end;
      }
      break;
    case State::UnicodeEscape:
      if (is_hex(c) && ++stack_.back().aux == 4) {
        pop();
        cut_ = end;
      }
      break;
    case State::Literal:
      if (literal_goes_on(text.substr(stack_.back().aux, end - stack_.back().aux))) {
        cut_ = end;
      } else {
        pop();
        after_value(c, end, true);
      }
      break;
    case State::Number:
      // Only digits move the cut, since a number cannot end in a sign, a point or an exponent
      // mark: [1.5e is cut after the 5 and becomes [1.5].
      if (is_digit(c)) {
        cut_ = end;
      } else if (c == '-' || c == '.' || c == 'e' || c == 'E') {
      } else if (c == ',' || c == ']' || c == '}') {
        pop();
        // A comma moves on without a cut; a bracket closes only its own kind.
        if (c == ',') {
          after_value(c, end, true);
        } else if ((c == ']' && top() == State::ArrayAfterValue) ||
                   (c == '}' && top() == State::ObjectAfterValue)) {
          after_value(c, end, false);
        }
      } else {
        // White space, for instance, ends the number; the container's own state then deals with
        // the comma or bracket that follows.
        pop();
      }
      break;
    case State::ObjectOpen:
      // Keys, colons and commas do not move the cut, so a member counts only once its value has
      // begun: {"a":1,"b": is cut after the 1 and closes as {"a":1}.
      if (c == '"') {
        replace(State::KeyString);
      } else if (c == '}') {
        pop();
        cut_ = end;
      }
      break;
    case State::KeyString:
      if (c == '"') replace(State::AfterKey);
      break;
    case State::AfterKey:
      if (c == ':') replace(State::ObjectValue);
      break;
    case State::ObjectValue: begin_value(c, State::ObjectAfterValue, start, end); break;
    case State::ObjectAfterValue:
      if (c == '}') {
        pop();
        cut_ = end;
      } else if (c == ',') {
        replace(State::ObjectNextKey);
      }
      break;
    case State::ObjectNextKey:
      if (c == '"') replace(State::KeyString);
      break;
    case State::ArrayOpen:
      if (c == ']') {
        pop();
        cut_ = end;
      } else {
        cut_ = end;
        begin_value(c, State::ArrayAfterValue, start, end);
      }
      break;
    case State::ArrayAfterValue:
      if (c == ',') {
        replace(State::ArrayNextValue);
      } else if (c == ']') {
        pop();
        cut_ = end;
      } else {
        cut_ = end;
      }
      break;
    // The cut still lies before the comma until the next element starts, so a trailing comma
    // disappears: [1, becomes [1].
    case State::ArrayNextValue: begin_value(c, State::ArrayAfterValue, start, end); break;
  }
}
}  // namespace nyx::llm::structured
