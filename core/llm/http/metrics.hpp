#pragma once

// The optional process-wide observer of the model transports' exchanges. The
// runtime installs none; an embedding program may. The observer runs on the
// calling task while a shared lock is held: it must return quickly and must
// not install or clear an observer itself (that would deadlock).

#include <cstdint>
#include <functional>
#include <string>

namespace nyx::llm::http {

struct HttpMetricsRecord {
  std::string url;  // as the caller gave it
  std::string method = "POST";
  std::uint16_t status = 0;
  // From the start of the operation to the whole body (post) or to the
  // response head (post_streaming), fraction kept.
  double duration_ms = 0;
  std::uint64_t request_bytes = 0;   // compact JSON text of the body
  std::uint64_t response_bytes = 0;  // body text (post); 0 for post_streaming
  bool streaming = false;
};

using HttpMetricsCallback = std::function<void(HttpMetricsRecord)>;

// Replaces the observer; an empty function clears it.
void set_http_metrics_callback(HttpMetricsCallback callback);
void clear_http_metrics_callback();

// Hands the record to the observer, if one is installed.
void maybe_record_metrics(HttpMetricsRecord record);

}  // namespace nyx::llm::http
