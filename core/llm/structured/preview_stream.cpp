#include "core/llm/structured/preview_stream.hpp"

#include <utility>

#include "base/text/char_boundary.hpp"
#include "base/text/trim.hpp"
#include "core/llm/structured/json_equality.hpp"
#include "core/llm/structured/json_scan.hpp"
#include "core/llm/structured/partial_json.hpp"

namespace nyx::llm::structured {

PreviewStream::PreviewStream(EnvelopeKind kind, bool from_text) : kind_(kind), from_text_(from_text) {
  if (kind == EnvelopeKind::Value) tree_.watch_member("value");
  if (kind == EnvelopeKind::Elements) elements_ = json::Value::array();
}

const json::Value* PreviewStream::append(std::string_view piece) {
  buffer_ += piece;
  if (buffer_.size() - last_step_ < kStepBytes) return nullptr;
  last_step_ = buffer_.size();
  const json::Value* preview = rereading_ ? step_rereading() : step_incremental();
  if (preview) {
    delivered_ = true;
    delivered_length_ = buffer_.size();
  }
  return preview;
}

std::optional<json::Value> PreviewStream::reread(std::string_view text) const {
  std::size_t start = 0;
  if (from_text_) {
    auto found = find_json_start(text);
    if (!found) return std::nullopt;
    start = *found;
  }
  auto parsed = parse_partial_json(text.substr(start));
  if (!parsed) return std::nullopt;
  return SchemaEnvelope::project_partial(kind_, std::move(parsed->value), parsed->partial);
}

const json::Value* PreviewStream::step_rereading() {
  auto preview = reread(buffer_);
  if (!preview) return nullptr;
  if (last_preview_ && json_equal(*preview, *last_preview_)) return nullptr;
  last_preview_ = std::move(preview);
  return &*last_preview_;
}

void PreviewStream::switch_to_rereading() {
  rereading_ = true;
  // The last preview given out was read incrementally; read it again whole.
  if (delivered_) last_preview_ = reread(std::string_view(buffer_).substr(0, delivered_length_));
}

// The first "{" or "[" outside a string, as find_json_start finds it: the
// fence it skips holds neither quotes nor brackets, so the search may begin
// at the first byte and carry on where it stopped.
bool PreviewStream::find_start() {
  if (start_) return true;
  if (!from_text_) {
    std::size_t at = buffer_.size() - text::trim_start(buffer_).size();
    if (at == buffer_.size()) return false;
    start_ = at;
    scan_pos_ = at;
    return true;
  }
  for (; scan_pos_ < buffer_.size(); ++scan_pos_) {
    char c = buffer_[scan_pos_];
    if (outside_string(c) && (c == '{' || c == '[')) {
      start_ = scan_pos_;
      return true;
    }
  }
  return false;
}

// Follows the string and escape state over `c`: true when `c` stands outside
// every string and is no quote, so it may be a bracket. Leaves the state as it
// was when it returns true, so a byte may be looked at twice.
bool PreviewStream::outside_string(char c) {
  if (skip_next_) {
    skip_next_ = false;
    return false;
  }
  if (in_string_) {
    if (c == '\\') {
      skip_next_ = true;
    } else if (c == '"') {
      in_string_ = false;
    }
    return false;
  }
  if (c == '"') {
    in_string_ = true;
    return false;
  }
  return true;
}

void PreviewStream::scan_brackets(std::size_t end) {
  if (closed_at_ || (buffer_[*start_] != '{' && buffer_[*start_] != '[')) return;
  for (; scan_pos_ < end; ++scan_pos_) {
    char c = buffer_[scan_pos_];
    if (!outside_string(c)) continue;
    if (c == '{' || c == '[') {
      ++depth_;
    } else if (c == '}' || c == ']') {
      if (--depth_ == 0) {
        closed_at_ = scan_pos_ + 1;
        return;
      }
    }
  }
}

const json::Value* PreviewStream::step_incremental() {
  if (!find_start()) return nullptr;
  if (!from_text_ && buffer_.size() - text::trim_start(buffer_).size() != *start_) {
    // White space at the start was still arriving: the JSON starts later.
    switch_to_rereading();
    return step_rereading();
  }
  std::string_view text = text::trim_end(std::string_view(buffer_).substr(*start_));
  if (text.empty()) return nullptr;

  // A whole document is read by the plain parse, with `partial` false.
  scan_brackets(buffer_.size());
  if (closed_at_ && *closed_at_ == *start_ + text.size()) {
    switch_to_rereading();
    return step_rereading();
  }

  // Read on up to the last finished character; the rest (an unfinished
  // UTF-8 sequence) only on a copy, as it reads differently once complete.
  scanner_.read(text, text::end_before_unfinished_char(text));
  PartialJsonScanner probe = scanner_;
  probe.read(text, text.size());
  std::size_t cut = probe.cut();
  std::string closing = probe.closing(text, text.size());
  if ((cut == 0 && closing.empty()) || (cut == text.size() && closing.empty())) return nullptr;
  if (cut < tree_read_) {
    switch_to_rereading();
    return step_rereading();
  }
  tree_.read(text.substr(tree_read_, cut - tree_read_));
  tree_read_ = cut;
  if (tree_.failed() || tree_.replaced_member()) {
    switch_to_rereading();
    return step_rereading();
  }
  const json::Value* value = tree_.finish(closing);
  if (!value) return nullptr;
  return project(*value);
}

// The envelope's projection of a value closed from an unfinished text (a
// whole one is re-read), when it is new.
const json::Value* PreviewStream::project(const json::Value& value) {
  const json::Value* shown = &value;
  if (kind_ != EnvelopeKind::Direct) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(kind_ == EnvelopeKind::Value ? "value" : "elements");
    if (it == value.end()) return nullptr;
    shown = &*it;
  }
  if (kind_ == EnvelopeKind::Elements) {
    if (!shown->is_array()) return nullptr;
    // The last element may be cut short and is left out; the ones before it
    // are final, so each is copied once, when the next one starts.
    const std::size_t final_count = shown->empty() ? 0 : shown->size() - 1;
    if (delivered_ && final_count == elements_.size()) return nullptr;
    while (elements_.size() < final_count) elements_.push_back((*shown)[elements_.size()]);
    return &elements_;
  }
  if (delivered_ && !tree_.changed()) return nullptr;
  tree_.clear_changed();
  return shown;
}

}  // namespace nyx::llm::structured
