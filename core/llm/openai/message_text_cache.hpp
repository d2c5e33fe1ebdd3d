#pragma once

// The wire text of the messages of a client's recent requests. A conversation
// only grows between its turns and every request carries all of it, so
// without this each message would be written again on every turn. A message
// is reused only when it equals the one written at the same place; the texts
// of a message depend on nothing else.

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/message.hpp"

namespace nyx::llm::openai {

class MessageTextCache {
 public:
  struct Entry {
    Message message;
    std::string text;
  };

  // Writes one message's text onto the end of a string.
  using WriteMessage = std::function<void(const Message&, std::string&)>;

  // Gives `emit` the text of each of `messages` in order, written with
  // `write` where the best matching kept history differs. Keeps the result
  // for later calls (a few histories, for sessions sharing the client).
  void texts(const std::vector<Message>& messages, const WriteMessage& write,
             const std::function<void(std::string_view)>& emit);

  // The length of the texts last given out: room to reserve for the next
  // request, which is about as long.
  std::size_t last_length();

 private:
  using History = std::vector<Entry>;
  static constexpr std::size_t kHistories = 4;
  static constexpr std::size_t kScratchKept = 64 * 1024;

  std::mutex mu_;
  std::list<History> histories_;  // most recently used first
  std::size_t last_length_ = 0;
  std::string scratch_;  // where a new message's text is written first
};

}  // namespace nyx::llm::openai
