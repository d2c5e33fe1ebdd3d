#pragma once

// The wire text of the tool schemas a client's requests offer. Every request
// of a run offers the same tools, whose schemas are shared immutable values:
// the text of each is written once and found again by the address of the
// value, which the kept copy holds alive, so no other value can take it.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/json/shared_value.hpp"
#include "base/json/writer.hpp"

namespace nyx::llm::openai {

class SchemaTextCache {
 public:
  // Gives `emit` the compact text of `schema`, written on first sight.
  template <class Emit>
  void text(const json::SharedValue& schema, Emit&& emit) {
    std::lock_guard lock(mu_);
    auto it = texts_.find(&schema.get());
    if (it == texts_.end()) {
      // Tools that build their schema afresh each time never come back.
      if (texts_.size() >= kMaxSchemas) texts_.clear();
      const json::Value* key = &schema.get();
      Entry entry{schema, {}};
      json::append(entry.text, *key);
      it = texts_.emplace(key, std::move(entry)).first;
    }
    emit(std::string_view(it->second.text));
  }

  // The length of the text kept for `schema`, 0 before it is first written.
  std::size_t length(const json::SharedValue& schema) {
    std::lock_guard lock(mu_);
    const auto it = texts_.find(&schema.get());
    return it == texts_.end() ? 0 : it->second.text.size();
  }

 private:
  struct Entry {
    json::SharedValue schema;  // keeps the keyed address alive
    std::string text;
  };
  static constexpr std::size_t kMaxSchemas = 256;

  std::mutex mu_;
  std::unordered_map<const json::Value*, Entry> texts_;
};

}  // namespace nyx::llm::openai
