#pragma once

#include <memory>
#include <string>

#include "base/json/value.hpp"

namespace nyx::llm::http {

// A request body as the JSON text that goes on the wire. It is written once
// and shared read-only by every attempt of a call, so retries send the same
// bytes without writing them again. Copies are cheap.
class RequestBody {
 public:
  // Text that is already JSON, taken as it is.
  explicit RequestBody(std::string json_text)
      : text_(std::make_shared<const std::string>(std::move(json_text))) {}
  // A value written compact, its object keys sorted.
  explicit RequestBody(const json::Value& value);

  const std::string& text() const { return *text_; }
  // The same text, for a sender that keeps it rather than copying it.
  const std::shared_ptr<const std::string>& shared_text() const { return text_; }

 private:
  std::shared_ptr<const std::string> text_;
};

}  // namespace nyx::llm::http
