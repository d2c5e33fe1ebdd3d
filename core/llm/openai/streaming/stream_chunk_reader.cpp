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

// The object's members in order, each name checked against the ones before.
template <class OnMember>
void for_each_member(sj::object object, OnMember&& on_member) {
  SeenKeys seen;
  for (auto member : object) {
    sj::field field = take(std::move(member));
    const std::string_view key = take(field.unescaped_key());
    seen.add(key);
    on_member(key, field.value());
  }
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

// A member no record reads: checked all the same, then dropped. `depth`
// counts the containers around it.
void skip_checked(sj::value value, int depth) {
  switch (take(value.type())) {
    case sj::json_type::object:
    case sj::json_type::array: read_cut_out(value, depth); break;
    case sj::json_type::string: take(value.get_string()); break;
    case sj::json_type::number:
      // By the tree reader's number rules (integers past 64 bits, ranges).
      try {
        json::parse(value.raw_json_token());
      } catch (const std::exception&) {
        throw Refused{};
      }
      break;
    case sj::json_type::boolean: take(value.get_bool()); break;
    case sj::json_type::null:
      if (!take(value.is_null())) throw Refused{};
      break;
  }
}

bool is_null(sj::value& value) { return take(value.is_null()); }

std::optional<std::string> optional_string(sj::value value) {
  if (is_null(value)) return std::nullopt;
  return std::string(take(value.get_string()));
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

// Levels: the chunk is 1, its choices 2, a choice 3, its delta 4, the tool
// calls 5, one call 6, its function 7.
OpenAiFunctionDelta read_function(sj::value value) {
  OpenAiFunctionDelta out;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "name") {
      out.name = optional_string(v);
    } else if (key == "arguments") {
      out.arguments = optional_string(v);
    } else {
      skip_checked(v, 7);
    }
  });
  return out;
}

OpenAiToolCallDelta read_tool_call(sj::value value) {
  OpenAiToolCallDelta out;
  bool has_index = false;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "index") {
      out.index = take(v.get_uint64());
      has_index = true;
    } else if (key == "id") {
      out.id = optional_string(v);
    } else if (key == "function") {
      if (!is_null(v)) out.function = read_function(v);
    } else {
      skip_checked(v, 6);
    }
  });
  if (!has_index) throw Refused{};
  return out;
}

OpenAiDelta read_delta(sj::value value) {
  OpenAiDelta out;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "content") {
      out.content = optional_string(v);
    } else if (key == "refusal") {
      out.refusal = optional_string(v);
    } else if (key == "reasoning_content") {
      out.reasoning_content = optional_string(v);
    } else if (key == "tool_calls") {
      if (is_null(v)) return;
      std::vector<OpenAiToolCallDelta> calls;
      for (auto item : take(v.get_array())) calls.push_back(read_tool_call(take(std::move(item))));
      out.tool_calls = std::move(calls);
    } else {
      skip_checked(v, 4);
    }
  });
  return out;
}

OpenAiStreamChoice read_choice(sj::value value) {
  OpenAiStreamChoice out;
  for_each_member(take(value.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "delta") {
      if (!is_null(v)) out.delta = read_delta(v);
    } else if (key == "message") {
      out.message = optional_record<OpenAiMessage>(v, 3);
    } else if (key == "finish_reason") {
      out.finish_reason = optional_string(v);
    } else if (key == "logprobs") {
      out.logprobs = optional_record<OpenAiChoiceLogprobs>(v, 3);
    } else {
      skip_checked(v, 3);
    }
  });
  return out;
}

OpenAiStreamChunk read_chunk(sj::document& doc) {
  OpenAiStreamChunk out;
  bool has_choices = false;
  for_each_member(take(doc.get_object()), [&](std::string_view key, sj::value v) {
    if (key == "id") {
      out.id = optional_string(v);
    } else if (key == "object") {
      out.object = optional_string(v);
    } else if (key == "model") {
      out.model = optional_string(v);
    } else if (key == "choices") {
      for (auto item : take(v.get_array())) out.choices.push_back(read_choice(take(std::move(item))));
      has_choices = true;
    } else if (key == "usage") {
      out.usage = optional_record<OpenAiUsage>(v, 1);
    } else {
      skip_checked(v, 1);
    }
  });
  if (!has_choices) throw Refused{};
  // Nothing may follow the object.
  const char* rest = nullptr;
  if (doc.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) throw Refused{};
  return out;
}

}  // namespace

struct StreamChunkReader::State {
  sj::parser parser;
  std::string padded;  // the text with the zeroed tail the parser reads past its end
};

StreamChunkReader::StreamChunkReader() : state_(std::make_unique<State>()) {}
StreamChunkReader::~StreamChunkReader() = default;

std::optional<OpenAiStreamChunk> StreamChunkReader::read(std::string_view text) {
  State& s = *state_;
  s.padded.assign(text);
  s.padded.append(simdjson::SIMDJSON_PADDING, '\0');
  try {
    sj::document doc = take(s.parser.iterate(s.padded.data(), text.size(), s.padded.size()));
    return read_chunk(doc);
  } catch (const Refused&) {
    return std::nullopt;
  }
}

}  // namespace nyx::llm::openai
