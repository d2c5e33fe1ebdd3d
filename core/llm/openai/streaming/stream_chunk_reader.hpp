#pragma once

// Reads streamed chat-completions chunks straight from their JSON text into
// OpenAiStreamChunk, without building a tree first: the hot path of a
// streamed answer. The rules are those of json::parse with the records'
// own: a key given twice in one object, invalid JSON anywhere (skipped
// members included), a non-integer or out-of-range index, nesting past the
// limit or text after the value all refuse the chunk. Members shared with
// whole answers (usage, logprobs, message) are cut out and read by their
// records. The members a chunk repeats from the one before, ahead of its
// choices, are not read again.

#include <memory>
#include <string_view>

#include "core/llm/openai/wire.hpp"

namespace nyx::llm::openai {

class StreamChunkReader {
 public:
  StreamChunkReader();
  ~StreamChunkReader();
  StreamChunkReader(const StreamChunkReader&) = delete;
  StreamChunkReader& operator=(const StreamChunkReader&) = delete;

  // The chunk, or nullptr when `text` is not one. The record belongs to the
  // reader and is overwritten by the next read, which reuses its storage.
  const OpenAiStreamChunk* read(std::string_view text) { return read(text, false); }

  // The same for text known to be valid UTF-8, as the lossy decoder gives
  // it: the characters of its strings are not checked a second time.
  const OpenAiStreamChunk* read_valid_utf8(std::string_view text) { return read(text, true); }

 private:
  const OpenAiStreamChunk* read(std::string_view text, bool valid_utf8);

  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace nyx::llm::openai
