#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace nyx::llm::openai {

// A text built from streamed pieces. Most providers send increments; some
// resend the whole text so far with every piece. A stream counts as
// cumulative only once it has shown it: a piece longer than the text that
// starts with the whole text.
struct StreamText {
  std::string text;
  bool cumulative = false;
};

// Adds a delta piece to `acc`; gives the text to emit, if any. In
// incremental mode every non-empty piece is appended and emitted, also one
// equal to the end of the text ("100" + "0" is "1000"). In cumulative mode a
// piece the text already ends with adds nothing, and a longer resend adds
// only what is new. Byte-wise comparisons.
std::optional<std::string> merge_stream_text(StreamText& acc, std::string_view piece);

// Adds the text of a complete message that may repeat what was streamed:
// a piece the text already ends with adds nothing, a piece that extends the
// whole text adds the rest, anything else is appended.
std::optional<std::string> merge_complete_text(StreamText& acc, std::string_view piece);

}  // namespace nyx::llm::openai
