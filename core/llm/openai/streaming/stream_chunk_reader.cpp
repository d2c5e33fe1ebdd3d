#include "core/llm/openai/streaming/stream_chunk_reader.hpp"

#include <simdjson.h>

#include <string>
#include <utility>

#include <boost/container/small_vector.hpp>

#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::llm::openai {

namespace sj = simdjson::ondemand;

namespace {

// Any departure from the rules; the chunk is refused.
struct Refused {};

template <class T>
T take(simdjson::simdjson_result<T>&& result) {
  T value;
  if (std::move(result).get(value) != simdjson::SUCCESS) throw Refused{};
  return value;
}

// The member names of one object, to refuse one given twice.
class SeenKeys {
 public:
  void add(std::string_view key) {
    for (std::string_view seen : keys_) {
      if (seen == key) throw Refused{};
    }
    keys_.push_back(key);
  }

 private:
  boost::container::small_vector<std::string_view, 12> keys_;
};

// The text of a string that starts at `raw` (past its opening quote) when it
// holds no escape, so its JSON text is its value; else nothing. The first
// indexing pass has already refused control characters and invalid UTF-8 and
// found the closing quote.
std::optional<std::string_view> plain_string(const char* raw) {
  const char* end = raw;
  while (*end != '"' && *end != '\\') ++end;
  if (*end == '\\') return std::nullopt;
  return std::string_view(raw, static_cast<std::size_t>(end - raw));
}

// The object's members in order, each name checked against the ones before.
template <class OnMember>
void for_each_member(sj::object object, OnMember&& on_member) {
  SeenKeys seen;
  for (auto member : object) {
    sj::field field = take(std::move(member));
    const std::optional<std::string_view> plain = plain_string(field.key().raw());
    const std::string_view key = plain ? *plain : take(field.unescaped_key());
    seen.add(key);
    on_member(key, field.value());
  }
}

bool is_null(sj::value& value) { return take(value.is_null()); }

std::string_view string_of(sj::value& value) {
  const std::string_view token = value.raw_json_token();
  if (!token.empty() && token.front() == '"') {
    if (auto plain = plain_string(token.data() + 1)) return *plain;
  }
  return take(value.get_string());
}

// A container cut out of the chunk, read by the strict tree reader with the
// levels around it counted.
json::Value read_cut_out(sj::value value, int depth) {
  std::string_view raw;
  switch (take(value.type())) {
    case sj::json_type::object: raw = take(take(value.get_object()).raw_json()); break;
    case sj::json_type::array: raw = take(take(value.get_array()).raw_json()); break;
    default: throw Refused{};
  }
  try {
    return json::parse(raw, {.outer_depth = depth});
  } catch (const std::exception&) {
    throw Refused{};
  }
}

// Digits without a leading zero, at most 18 of them, then the end of the
// token (white space or the next structural character).
bool is_plain_integer(std::string_view token) {
  std::size_t n = 0;
  while (n < token.size() && token[n] >= '0' && token[n] <= '9') ++n;
  if (n == 0 || n > 18 || (n > 1 && token[0] == '0')) return false;
  if (n == token.size()) return true;
  const char next = token[n];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r' || next == ',' || next == '}' ||
         next == ']';
}

// A member no record reads: checked all the same, then dropped. `depth`
// counts the containers around it.
void skip_checked(sj::value value, int depth) {
  switch (take(value.type())) {
    case sj::json_type::object:
    case sj::json_type::array: read_cut_out(value, depth); break;
    case sj::json_type::string: string_of(value); break;
    case sj::json_type::number: {
      // A plain integer that fits 64 bits is good as it is; any other by the
      // tree reader's number rules (integers past 64 bits, ranges).
      const std::string_view token = value.raw_json_token();
      if (is_plain_integer(token)) break;
      try {
        json::parse(token);
      } catch (const std::exception&) {
        throw Refused{};
      }
      break;
    }
    case sj::json_type::boolean: take(value.get_bool()); break;
    case sj::json_type::null:
      if (!take(value.is_null())) throw Refused{};
      break;
  }
}

// Sets `slot` from a string or null, reusing the text it holds.
void read_optional_string(sj::value value, std::optional<std::string>& slot) {
  if (is_null(value)) {
    slot.reset();
  } else if (slot) {
    slot->assign(string_of(value));
  } else {
    slot.emplace(string_of(value));
  }
}

// A nested record shared with whole answers, read by its own from_json.
template <class Record>
std::optional<Record> optional_record(sj::value value, int depth) {
  if (is_null(value)) return std::nullopt;
  const json::Value tree = read_cut_out(value, depth);
  try {
    return Record::from_json(tree);
  } catch (const std::exception&) {
    throw Refused{};
  }
}

// The records are read into the ones of the chunk before, so their texts and
// lists keep their storage from chunk to chunk; a member a chunk lacks is
// cleared after its object is read.

// Reads `value` into the element after the first `count` of `items` (reused
// when there is one).
template <class Item, class Read>
void read_items(sj::value value, std::vector<Item>& items, Read&& read) {
  std::size_t count = 0;
  for (auto element : take(value.get_array())) {
    if (count == items.size()) items.emplace_back();
    read(take(std::move(element)), items[count++]);
  }
  items.resize(count);
}

// Sets `slot` from an object or null, reusing the record it holds.
template <class Record, class Read>
void read_optional_object(sj::value value, std::optional<Record>& slot, Read&& read) {
  if (is_null(value)) {
    slot.reset();
    return;
  }
  if (!slot) slot.emplace();
  read(value, *slot);
}

// Levels: the chunk is 1, its choices 2, a choice 3, its delta 4, the tool
// calls 5, one call 6, its function 7.
void read_function(sj::value value, OpenAiFunctionDelta& out) {
  bool name = false;
  bool arguments = false;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "name") {
      read_optional_string(v, out.name);
      name = true;
    } else if (key == "arguments") {
      read_optional_string(v, out.arguments);
      arguments = true;
    } else {
      skip_checked(v, 7);
    }
  });
  if (!name) out.name.reset();
  if (!arguments) out.arguments.reset();
}

void read_tool_call(sj::value value, OpenAiToolCallDelta& out) {
  bool index = false;
  bool id = false;
  bool function = false;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "index") {
      out.index = take(v.get_uint64());
      index = true;
    } else if (key == "id") {
      read_optional_string(v, out.id);
      id = true;
    } else if (key == "function") {
      read_optional_object(v, out.function, read_function);
      function = true;
    } else {
      skip_checked(v, 6);
    }
  });
  if (!index) throw Refused{};
  if (!id) out.id.reset();
  if (!function) out.function.reset();
}

void read_delta(sj::value value, OpenAiDelta& out) {
  bool content = false;
  bool refusal = false;
  bool reasoning = false;
  bool tool_calls = false;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "content") {
      read_optional_string(v, out.content);
      content = true;
    } else if (key == "refusal") {
      read_optional_string(v, out.refusal);
      refusal = true;
    } else if (key == "reasoning_content") {
      read_optional_string(v, out.reasoning_content);
      reasoning = true;
    } else if (key == "tool_calls") {
      read_optional_object(v, out.tool_calls, [](sj::value calls, std::vector<OpenAiToolCallDelta>& items) {
        read_items(calls, items, read_tool_call);
      });
      tool_calls = true;
    } else {
      skip_checked(v, 4);
    }
  });
  if (!content) out.content.reset();
  if (!refusal) out.refusal.reset();
  if (!reasoning) out.reasoning_content.reset();
  if (!tool_calls) out.tool_calls.reset();
}

void read_choice(sj::value value, OpenAiStreamChoice& out) {
  bool delta = false;
  bool message = false;
  bool finish_reason = false;
  bool logprobs = false;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "delta") {
      read_optional_object(v, out.delta, read_delta);
      delta = true;
    } else if (key == "message") {
      out.message = optional_record<OpenAiMessage>(v, 3);
      message = true;
    } else if (key == "finish_reason") {
      read_optional_string(v, out.finish_reason);
      finish_reason = true;
    } else if (key == "logprobs") {
      out.logprobs = optional_record<OpenAiChoiceLogprobs>(v, 3);
      logprobs = true;
    } else {
      skip_checked(v, 3);
    }
  });
  if (!delta) out.delta.reset();
  if (!message) out.message.reset();
  if (!finish_reason) out.finish_reason.reset();
  if (!logprobs) out.logprobs.reset();
}

void read_chunk(sj::document& doc, OpenAiStreamChunk& out) {
  bool id = false;
  bool object = false;
  bool model = false;
  bool choices = false;
  bool usage = false;
  for_each_member(take(doc.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "id") {
      read_optional_string(v, out.id);
      id = true;
    } else if (key == "object") {
      read_optional_string(v, out.object);
      object = true;
    } else if (key == "model") {
      read_optional_string(v, out.model);
      model = true;
    } else if (key == "choices") {
      read_items(v, out.choices, read_choice);
      choices = true;
    } else if (key == "usage") {
      out.usage = optional_record<OpenAiUsage>(v, 1);
      usage = true;
    } else {
      skip_checked(v, 1);
    }
  });
  if (!choices) throw Refused{};
  if (!id) out.id.reset();
  if (!object) out.object.reset();
  if (!model) out.model.reset();
  if (!usage) out.usage.reset();
  // Nothing may follow the object.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) throw Refused{};
}

}  // namespace

struct StreamChunkReader::State {
  sj::parser parser;
  std::string padded;  // the text with the zeroed tail the parser reads past its end
  OpenAiStreamChunk chunk;
};

StreamChunkReader::StreamChunkReader() : state_(std::make_unique<State>()) {}
StreamChunkReader::~StreamChunkReader() = default;

const OpenAiStreamChunk* StreamChunkReader::read(std::string_view text) {
  State& s = *state_;
  s.padded.assign(text);
  s.padded.append(simdjson::SIMDJSON_PADDING, '\0');
  try {
    sj::document doc = take(s.parser.iterate(s.padded.data(), text.size(), s.padded.size()));
    read_chunk(doc, s.chunk);
    return &s.chunk;
  } catch (const Refused&) {
    return nullptr;
  }
}

}  // namespace nyx::llm::openai
