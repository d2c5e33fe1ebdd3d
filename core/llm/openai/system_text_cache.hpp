#pragma once

// The wire text of the system prompt of a client's requests. Every request
// of a run sends the same prompt, kilobytes long: comparing it with the one
// written last costs far less than escaping it again.

#include <mutex>
#include <string>
#include <string_view>

#include "base/json/writer.hpp"

namespace nyx::llm::openai {

class SystemTextCache {
 public:
  // Gives `emit` the JSON string text of `system`, written unless it is the
  // one written last.
  template <class Emit>
  void text(std::string_view system, Emit&& emit) {
    std::lock_guard lock(mu_);
    // A written text is never empty: even "" is written as two quotes.
    if (text_.empty() || system != prompt_) {
      prompt_.assign(system);
      text_.clear();
      json::append_string(text_, system);
    }
    emit(std::string_view(text_));
  }

 private:
  std::mutex mu_;
  std::string prompt_;
  std::string text_;
};

}  // namespace nyx::llm::openai
