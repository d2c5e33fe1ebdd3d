#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "async/task.hpp"

namespace nyx::browser {

// What a page must show before it counts as rendered.
struct WaitCondition {
  std::string css_selector;  // present in the document
  std::chrono::milliseconds limit{5000};
};

// Renders a page and gives its document's HTML once loaded (and, with a
// wait condition, once the selector matched or its limit passed).
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  virtual async::Awaitable<std::string> render(std::string url, std::optional<WaitCondition> wait,
                                               std::chrono::milliseconds timeout) = 0;
};

// A failure to launch, reach or drive the browser.
class BrowserError : public std::runtime_error {
 public:
  BrowserError(std::string message, bool transient)
      : std::runtime_error(std::move(message)), transient_(transient) {}
  bool transient() const { return transient_; }

 private:
  bool transient_;
};

}  // namespace nyx::browser
