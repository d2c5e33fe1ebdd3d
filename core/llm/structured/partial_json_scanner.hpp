#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nyx::llm::structured {

// The character-by-character reading of a JSON text that may be cut off
// anywhere: a stack of scan states and the cut position, the end of the last
// point where the text was valid up to an open string or container. The text
// may be read in pieces as it grows: each call reads on from where the last
// one stopped, so every byte is read once.
class PartialJsonScanner {
 public:
  PartialJsonScanner();

  // Reads the characters of text[position(), end). `text` is the whole text
  // read so far and beyond; its earlier bytes must be those already read.
  void read(std::string_view text, std::size_t end);

  std::size_t position() const { return pos_; }
  std::size_t cut() const { return cut_; }
  // What closes the text cut at cut(): a quote for an open string, the rest
  // of an unfinished literal (read up to `text_end`), and a bracket per
  // container, innermost first.
  std::string closing(std::string_view text, std::size_t text_end) const;

 private:
  enum class State : std::uint8_t {
    Start,
    AfterTop,
    InString,
    StringEscape,
    UnicodeEscape,
    Literal,
    Number,
    ObjectOpen,
    KeyString,
    AfterKey,
    ObjectValue,
    ObjectAfterValue,
    ObjectNextKey,
    ArrayOpen,
    ArrayAfterValue,
    ArrayNextValue,
  };

  struct Frame {
    State state;
    std::size_t aux = 0;  // Literal: offset of its first character; UnicodeEscape: hex digits seen
  };

  State top() const { return stack_.empty() ? State::AfterTop : stack_.back().state; }
  void push(State s, std::size_t aux = 0) { stack_.push_back({s, aux}); }
  void pop() {
    if (!stack_.empty()) stack_.pop_back();
  }
  void replace(State s) {
    pop();
    push(s);
  }
  void begin_value(char32_t c, State after, std::size_t start, std::size_t end);
  void after_value(char32_t c, std::size_t end, bool continue_on_comma);
  void step(std::string_view text, char32_t c, std::size_t start, std::size_t end);

  std::vector<Frame> stack_;
  std::size_t pos_ = 0;
  std::size_t cut_ = 0;
};

}  // namespace nyx::llm::structured
