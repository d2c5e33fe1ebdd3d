/*
 * Holds alert thresholds and callbacks that several threads may use at once. Readers take a shared
 * lock and get a copy, so both thresholds of one setting come from the same moment.
 */
#include "lane/alert_manager.hpp"

#include <mutex>

namespace nyx::lane {

std::shared_ptr<AlertManager> AlertManager::with_queue_depth_alerts(std::size_t warning,
                                                                    std::size_t critical) {
  auto m = std::make_shared<AlertManager>();
  // Needs no lock, as no other thread can reach m yet.
  m->depth_ = {warning, critical, true};
  return m;
}

QueueDepthAlerts AlertManager::queue_depth() const {
  std::shared_lock lock(depth_mu_);
  return depth_;
}

LatencyAlerts AlertManager::latency() const {
  std::shared_lock lock(latency_mu_);
  return latency_;
}

std::size_t AlertManager::callback_count() const {
  std::shared_lock lock(callbacks_mu_);
  return callbacks_.size();
}

void AlertManager::add_callback(Callback callback) {
  std::unique_lock lock(callbacks_mu_);
  callbacks_.push_back(std::make_shared<Callback>(std::move(callback)));
}

}  // namespace nyx::lane
