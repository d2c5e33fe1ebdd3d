#include "lane/command_queue.hpp"

#include "async/detail/waiter.hpp"
#include "lane/command_task.hpp"

namespace nyx::lane {
namespace {

// The command is in its lane: announce it and let dispatch start it.
void announce_submitted(CommandQueue& queue, const Lane& lane) {
  if (queue.emitter().heard())
    queue.emitter().emit(LaneEvent::with_fields("queue.command.submitted", {{"lane_id", lane.id()}}));
  queue.dispatch().pass();
}

async::Awaitable<async::oneshot::Receiver<CommandResult>> submit_impl(std::shared_ptr<CommandQueue> queue,
                                                                      std::shared_ptr<Lane> lane,
                                                                      std::shared_ptr<Command> command,
                                                                      WorkPermit permit) {
  auto rx = lane->storage() ? co_await lane->enqueue_with_permit(std::move(command), std::move(permit))
                            : lane->enqueue_unstored(std::move(command), std::move(permit));
  announce_submitted(*queue, *lane);
  co_return std::move(rx);
}

// A queue always has a clock; none given is the real one.
CommandQueue::Options with_default_clock(CommandQueue::Options options) {
  if (!options.clock) options.clock = async::Clock::real();
  return options;
}

// Woken by changes alone: every change that can make the queue idle notifies
// the lifecycle (a command's permit, dropped only once its lane has let it
// go, and a lane replaced).
async::Awaitable<void> wait_for_idle_impl(std::shared_ptr<CommandQueue> queue) {
  for (;;) {
    auto changed = queue->lifecycle()->changed();
    if (queue->is_idle()) co_return;
    co_await changed.wait();
  }
}

}  // namespace

CommandQueue::CommandQueue(EventEmitter emitter, Options options)
    : emitter_(std::move(emitter)),
      lifecycle_(std::make_shared<QueueLifecycle>()),
      options_(with_default_clock(std::move(options))),
      dispatch_(*this, emitter_, lifecycle_, options_.clock) {}

void CommandQueue::register_lane(std::shared_ptr<Lane> lane) {
  std::shared_ptr<Lane> replaced;  // dropped outside the lock
  std::shared_ptr<const LaneList> old_list;
  {
    std::lock_guard lock(lanes_mu_);
    auto& slot = lanes_[lane->id()];
    replaced = std::exchange(slot, std::move(lane));
    old_list = std::exchange(lane_list_, std::make_shared<const LaneList>(lanes_.begin(), lanes_.end()));
  }
  // A busy lane replaced no longer keeps the queue from being idle.
  if (replaced) lifecycle_->notify_changed();
}

async::Awaitable<async::oneshot::Receiver<CommandResult>> CommandQueue::submit(
    std::string lane_id, std::shared_ptr<Command> command) {
  auto lane = find_lane(lane_id);
  auto permit = admit(lane, lane_id);
  return submit_impl(shared_from_this(), std::move(lane), std::move(command), std::move(permit));
}

std::optional<async::oneshot::Receiver<CommandResult>> CommandQueue::try_submit(
    const std::string& lane_id, std::shared_ptr<Command>& command) {
  auto lane = find_lane(lane_id);
  if (lane && lane->storage()) return std::nullopt;
  auto permit = admit(lane, lane_id);
  auto rx = lane->enqueue_unstored(std::move(command), std::move(permit));
  announce_submitted(*this, *lane);
  return rx;
}

std::shared_ptr<Lane> CommandQueue::find_lane(const std::string& lane_id) const {
  std::lock_guard lock(lanes_mu_);
  if (auto it = lanes_.find(lane_id); it != lanes_.end()) return it->second;
  return nullptr;
}

WorkPermit CommandQueue::admit(const std::shared_ptr<Lane>& lane, const std::string& lane_id) {
  auto permit = lifecycle_->admit();
  if (!permit) throw LaneError::shutdown_in_progress();
  if (!lane) {
    permit.reset();
    throw LaneError::lane_not_found(lane_id);
  }
  return std::move(*permit);
}

std::map<std::string, LaneStatus> CommandQueue::status() const {
  std::map<std::string, LaneStatus> out;
  for (const auto& [id, lane] : *lanes()) out.emplace(id, lane->status());
  return out;
}

bool CommandQueue::is_idle() const {
  if (!lifecycle_->is_idle()) return false;
  for (const auto& [id, lane] : *lanes()) {
    if (!lane->is_idle()) return false;
  }
  return true;
}

async::Awaitable<void> CommandQueue::wait_for_idle() { return wait_for_idle_impl(shared_from_this()); }

void CommandQueue::shutdown() {
  if (lifecycle_->begin_shutdown()) emitter_.emit(LaneEvent::empty("queue.shutdown.started"));
  // The scheduler waits for the queue to become idle from now on.
  dispatch_.wake();
}

struct CommandQueue::IdleTask {
  std::shared_ptr<async::detail::Waiter> waiter = std::make_shared<async::detail::Waiter>();
  std::optional<Dispatch::Taken> next;  // written by the start that claimed the waiter
};

async::Awaitable<std::optional<Dispatch::Taken>> CommandQueue::wait_for_next(
    std::shared_ptr<CommandQueue> queue) {
  {
    std::lock_guard lock(queue->idle_mu_);
    if (!queue->idle_open_) co_return std::nullopt;
  }
  auto idle = std::make_shared<IdleTask>();
  bool parked = false;
  co_await async::detail::Waiter::park(
      idle->waiter,
      [&](const std::shared_ptr<async::detail::Waiter>&) {
        std::lock_guard lock(queue->idle_mu_);
        if (!queue->idle_open_) return true;
        queue->idle_.push_back(idle);
        parked = true;
        return false;
      },
      [weak = std::weak_ptr(queue), idle] {
        if (auto q = weak.lock()) {
          std::lock_guard lock(q->idle_mu_);
          std::erase(q->idle_, idle);
        }
      });
  if (!parked) co_return std::nullopt;
  co_return std::move(idle->next);
}

std::shared_ptr<CommandQueue::IdleTask> CommandQueue::take_idle_task() {
  std::lock_guard lock(idle_mu_);
  while (!idle_.empty()) {
    auto idle = std::move(idle_.back());
    idle_.pop_back();
    if (idle->waiter->claim()) return idle;  // else its cancellation is under way
  }
  return nullptr;
}

void CommandQueue::set_idle_tasks_open(bool open) {
  std::vector<std::shared_ptr<IdleTask>> ended;
  {
    std::lock_guard lock(idle_mu_);
    idle_open_ = open;
    if (!open) ended.swap(idle_);
  }
  for (auto& idle : ended) {
    if (idle->waiter->claim()) idle->waiter->complete();
  }
}

async::JoinHandle<void> CommandQueue::spawn_scheduler(std::shared_ptr<CommandQueue> queue) {
  return async::spawn(run_scheduler(std::move(queue)));
}

async::Awaitable<void> CommandQueue::run_scheduler(std::shared_ptr<CommandQueue> queue) {
  // Waiting command tasks hold the queue: they end with the scheduler, however it ends.
  queue->set_idle_tasks_open(true);
  struct EndIdleTasks {
    CommandQueue& queue;
    ~EndIdleTasks() { queue.set_idle_tasks_open(false); }
  } end_idle{*queue};
  co_await queue->dispatch_.run();
  queue->emitter_.emit(LaneEvent::empty("queue.shutdown.complete"));
}

std::shared_ptr<const CommandQueue::LaneList> CommandQueue::lanes() const {
  std::lock_guard lock(lanes_mu_);
  return lane_list_;
}

void CommandQueue::start(std::shared_ptr<Lane> lane, CommandWrapper command) {
  // Started at once: the caller that passed goes on (a submitter submits
  // more), so a command held behind it would wait for all of that. A waiting
  // task resumes on this thread when it is free to, as a new one would run.
  if (auto idle = take_idle_task()) {
    idle->next.emplace(Dispatch::Taken{std::move(lane), std::move(command)});
    idle->waiter->complete_here();
    return;
  }
  async::spawn(run_command(shared_from_this(), std::move(lane), std::move(command))).detach();
}

}  // namespace nyx::lane
