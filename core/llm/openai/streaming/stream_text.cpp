/*
 * Folds streamed pieces into the text held by a StreamText and returns just the part that was new,
 * so for a fresh `acc` the returned parts joined together equal acc.text. Both entry points drop
 * an empty piece and take the first one whole. They differ in when a piece that repeats the end of
 * the text is dropped.
 */
#include "core/llm/openai/streaming/stream_text.hpp"

namespace nyx::llm::openai {

namespace {

bool extends(const std::string& text, std::string_view piece) {
  // Strictly longer, so a piece equal to the text is no extension.
  return piece.size() > text.size() && piece.starts_with(text);
}

std::optional<std::string> take_rest(StreamText& acc, std::string_view piece) {
  // Cut before the assign, since the offset is the old length: "He", then "Hello", gives "llo".
  std::string rest(piece.substr(acc.text.size()));
  acc.text.assign(piece);
  return rest;
}

std::optional<std::string> append(StreamText& acc, std::string_view piece) {
  acc.text.append(piece);
  return std::string(piece);
}

}  // namespace

std::optional<std::string> merge_stream_text(StreamText& acc, std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  if (acc.text.empty()) return append(acc, piece);
  if (extends(acc.text, piece)) {
    acc.cumulative = true;
    return take_rest(acc, piece);
  }
  if (acc.cumulative && acc.text.ends_with(piece)) return std::nullopt;
  return append(acc, piece);
}

std::optional<std::string> merge_complete_text(StreamText& acc, std::string_view piece) {
  if (piece.empty()) return std::nullopt;
  if (acc.text.empty()) return append(acc, piece);
  if (acc.text.ends_with(piece)) return std::nullopt;
  if (extends(acc.text, piece)) return take_rest(acc, piece);
  return append(acc, piece);
}

}  // namespace nyx::llm::openai
