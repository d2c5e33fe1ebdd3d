#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace nyx::lane {

// An alert a host may be told of. Nothing in the queue raises one yet: the
// manager only carries the thresholds a host configured.
struct Alert {
  std::string name;
  std::string message;
};

struct QueueDepthAlerts {
  std::size_t warning_threshold = 0;
  std::size_t critical_threshold = 0;
  bool enabled = false;
};

struct LatencyAlerts {
  double warning_threshold = std::numeric_limits<double>::max();
  double critical_threshold = std::numeric_limits<double>::max();
  bool enabled = false;
};

// Alert settings of a queue, each part under its own lock.
class AlertManager {
 public:
  using Callback = std::function<void(const Alert&)>;

  static std::shared_ptr<AlertManager> with_queue_depth_alerts(std::size_t warning, std::size_t critical);

  QueueDepthAlerts queue_depth() const;
  LatencyAlerts latency() const;
  std::size_t callback_count() const;
  void add_callback(Callback callback);

 private:
  mutable std::shared_mutex depth_mu_;
  QueueDepthAlerts depth_;
  mutable std::shared_mutex latency_mu_;
  LatencyAlerts latency_;
  mutable std::shared_mutex callbacks_mu_;
  std::vector<std::shared_ptr<Callback>> callbacks_;
};

}  // namespace nyx::lane
