#include "lane/dispatch.hpp"

#include <algorithm>

#include <boost/asio/this_coro.hpp>
#include <boost/container/small_vector.hpp>

#include "async/select.hpp"
#include "base/time/clock.hpp"

namespace nyx::lane {
namespace {

using TimePoint = async::Clock::TimePoint;

TimePoint from_ticks(async::Clock::Duration::rep ticks) { return TimePoint(async::Clock::Duration(ticks)); }

// One alarm on the clock, moved to each new deadline; a deadline that has
// passed rang already and is set again only when asked for anew.
class TokenAlarm {
 public:
  TokenAlarm(async::Clock& clock, boost::asio::any_io_executor ex, std::shared_ptr<async::Notify> wake)
      : clock_(clock), ex_(std::move(ex)), wake_(std::move(wake)) {}

  void set(TimePoint due) {
    if (at_ != TimePoint::max() && at_ <= clock_.now()) at_ = TimePoint::max();
    if (due == at_) return;
    alarm_.reset();
    at_ = due;
    if (due != TimePoint::max())
      alarm_ = clock_.set_alarm(due, ex_, [wake = wake_] { wake->notify_waiters(); });
  }

 private:
  async::Clock& clock_;
  boost::asio::any_io_executor ex_;
  std::shared_ptr<async::Notify> wake_;
  std::unique_ptr<async::Alarm> alarm_;
  TimePoint at_ = TimePoint::max();
};

}  // namespace

Dispatch::Dispatch(DispatchTarget& target, EventEmitter emitter, std::shared_ptr<QueueLifecycle> lifecycle,
                   std::shared_ptr<async::Clock> clock)
    : target_(target),
      emitter_(std::move(emitter)),
      lifecycle_(std::move(lifecycle)),
      clock_(std::move(clock)) {}

async::Awaitable<void> Dispatch::run() {
  running_.store(true);
  struct StopPassing {
    std::atomic<bool>& running;
    ~StopPassing() { running.store(false); }
  } stop{running_};
  TokenAlarm alarm(*clock_, co_await boost::asio::this_coro::executor, wake_);
  for (;;) {
    // Registered before the pass, so a change made during it wakes the wait.
    auto woken = wake_->notified();
    auto changed = lifecycle_->changed();
    pass();
    if (lifecycle_->is_shutting_down() && target_.is_idle()) co_return;
    alarm.set(from_ticks(token_due_.load(std::memory_order_acquire)));
    // Only a shutting-down queue waits for its commands to end.
    if (lifecycle_->is_shutting_down()) {
      co_await async::select_biased(woken.wait(), changed.wait());
    } else {
      co_await woken.wait();
    }
  }
}

void Dispatch::pass() { pass_impl(nullptr); }

std::optional<Dispatch::Taken> Dispatch::pass_and_take() {
  std::optional<Taken> taken;
  pass_impl(&taken);
  return taken;
}

void Dispatch::pass_impl(std::optional<Taken>* taken) {
  if (!running_.load()) return;
  if (requests_.fetch_add(1) != 0) return;  // the caller passing now passes again
  for (;;) {
    // Counted before each look: a request made before the look that started
    // nothing was seen by it, so only later ones make the pass look again
    // (a command run at once by the start asks for one while it lasts).
    auto requests = requests_.load();
    TimePoint token_due = TimePoint::max();
    while (start_one(token_due, taken)) {
      token_due = TimePoint::max();
      requests = requests_.load();
    }
    // A new deadline moves run()'s alarm.
    const auto ticks = token_due.time_since_epoch().count();
    if (token_due_.exchange(ticks) != ticks) wake_->notify_waiters();
    if (requests_.compare_exchange_strong(requests, 0)) return;
  }
}

bool Dispatch::start_one(TimePoint& token_due, std::optional<Taken>* taken) {
  const auto lanes = target_.lanes();

  bool boosted = false;
  for (const auto& [id, lane] : *lanes) boosted = boosted || lane->booster();
  const auto now = boosted ? time::now() : time::Timestamp{};

  // A queue has a few lanes and passes often: the order lives on the stack,
  // sorted by insertion (stable; std::stable_sort takes a heap buffer).
  struct Entry {
    std::uint8_t priority;
    bool can_dispatch;
    const std::shared_ptr<Lane>* lane;
  };
  boost::container::small_vector<Entry, 8> order;
  for (const auto& [id, lane] : *lanes) {
    const auto view = lane->begin_pass(now);
    if (view.pressure_event) emitter_.emit(LaneEvent::with_fields(view.pressure_event, {{"lane_id", id}}));
    order.push_back(Entry{view.priority, view.can_dispatch, &lane});
  }
  for (std::size_t i = 1; i < order.size(); ++i) {
    for (std::size_t j = i; j > 0 && order[j].priority < order[j - 1].priority; --j)
      std::swap(order[j], order[j - 1]);
  }

  for (const auto& entry : order) {
    const auto& lane = *entry.lane;
    // A lane that could start nothing when looked at is passed over: whatever
    // changes that (a submission, a freed slot) asks for another pass. A
    // token is asked for only when the lane could start a command, so passes
    // over an empty lane do not drain its bucket.
    if (!entry.can_dispatch) continue;
    if (const auto& limiter = lane->rate_limiter()) {
      if (!limiter->try_acquire()) {
        token_due = std::min(token_due, limiter->next_token_at());
        continue;
      }
    }
    auto wrapper = lane->try_dequeue();
    if (!wrapper) continue;
    if (emitter_.heard()) {
      emitter_.emit(
          LaneEvent::with_fields("queue.command.started", {{"lane_id", wrapper->lane_id},
                                                           {"command_id", wrapper->id},
                                                           {"command_type", wrapper->command_type}}));
    }
    if (taken && !*taken) {
      taken->emplace(Taken{lane, std::move(*wrapper)});
    } else {
      target_.start(lane, std::move(*wrapper));
    }
    return true;
  }
  return false;
}

async::Awaitable<void> Dispatch::requeue_after(std::shared_ptr<Lane> lane, CommandWrapper command,
                                               std::chrono::nanoseconds backoff) {
  co_await clock_->sleep(backoff);
  lane->requeue(std::move(command));
  pass();
}

}  // namespace nyx::lane
