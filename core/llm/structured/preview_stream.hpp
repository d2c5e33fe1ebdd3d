#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/json/value.hpp"
#include "core/llm/structured/json_tree_reader.hpp"
#include "core/llm/structured/partial_json_scanner.hpp"
#include "core/llm/structured/schema_envelope.hpp"

namespace nyx::llm::structured {

// Live previews of a streamed answer: after every 8 new bytes the text so far
// is read as partial JSON from where the JSON starts, projected through the
// envelope, and given out when it differs from the last preview given out.
//
// The previews are those of re-reading the whole text each time, but each byte
// is read once: the partial-JSON scan and the tree of the value carry on from
// the last step, and a change is known from what was read, not by comparing
// trees. The envelopes project without copying the tree: Value shows the
// member inside it, and Elements a list that grows by the elements already
// final. Where that bookkeeping would not be exact (a member given twice, a
// text that is not JSON, a finished document), the stream goes on by
// re-reading the whole text, as the rule says.
class PreviewStream {
 public:
  // `from_text`: the text is reply text, which may carry prose or a fence
  // before the JSON; tool input is JSON from its first byte.
  PreviewStream(EnvelopeKind kind, bool from_text);

  // Appends a piece; the new preview to give out, or nullptr. The value stays
  // valid until the next call.
  const json::Value* append(std::string_view piece);

 private:
  static constexpr std::size_t kStepBytes = 8;

  const json::Value* step();
  const json::Value* step_incremental();
  const json::Value* step_rereading();
  const json::Value* project(const json::Value& value);
  void switch_to_rereading();
  // The preview of `text` read whole, as the rule states it.
  std::optional<json::Value> reread(std::string_view text) const;
  bool find_start();
  bool outside_string(char c);
  void scan_brackets(std::size_t end);

  EnvelopeKind kind_;
  bool from_text_;
  std::string buffer_;
  std::size_t last_step_ = 0;

  bool rereading_ = false;
  std::optional<json::Value> last_preview_;  // when re-reading
  bool delivered_ = false;
  std::size_t delivered_length_ = 0;  // buffer length at the last preview given out

  // Where the JSON starts, and a string-aware bracket count from there: a
  // whole document closes its first bracket exactly at its end.
  std::optional<std::size_t> start_;
  std::size_t scan_pos_ = 0;
  bool in_string_ = false;
  bool skip_next_ = false;
  std::size_t depth_ = 0;
  std::optional<std::size_t> closed_at_;

  PartialJsonScanner scanner_;
  JsonTreeReader tree_;
  std::size_t tree_read_ = 0;
  json::Value elements_;  // the Elements preview: the final elements so far
};

}  // namespace nyx::llm::structured
