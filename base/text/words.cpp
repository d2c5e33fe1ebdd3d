/*
 * Splits text into words with one scan shared by the collecting and the counting function, so the
 * two cannot disagree on where a word ends.
 */
#include "base/text/words.hpp"

#include "base/text/char_properties.hpp"
#include "base/text/utf8.hpp"

namespace nyx::text {

namespace {

template <class OnWord>
void each_word(std::string_view text, OnWord on_word) {
  std::size_t pos = 0;
  std::size_t word_start = std::string_view::npos;
  while (pos < text.size()) {
    // next_char moves pos past the character, so its start is kept first: it ends the open word or
    // begins a new one.
    const std::size_t at = pos;
    if (is_white_space(next_char(text, pos))) {
      if (word_start != std::string_view::npos) on_word(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // Text that does not end in white space leaves its last word open.
  if (word_start != std::string_view::npos) on_word(text.substr(word_start));
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  each_word(text, [&](std::string_view w) { words.push_back(w); });
  return words;
}

std::size_t count_words(std::string_view text) {
  std::size_t n = 0;
  each_word(text, [&](std::string_view) { ++n; });
  return n;
}

}  // namespace nyx::text
