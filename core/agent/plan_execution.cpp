/*
 * Runs a plan by asking again and again for the steps that are ready, until none is left, the
 * token is cancelled or a step asks to stop. One ready step runs alone on the shared conversation,
 * and its messages replace that conversation; several run as a wave, from which only a single user
 * message with the collected results is added. A PlanRun shared by the coroutines holds the plan,
 * conversation, usage and token. Status changes go into the plan before the matching events are
 * sent. Failed steps are logged and recorded, and the loop then looks for ready steps again.
 */
#include "core/agent/plan_execution.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/text/trim.hpp"
#include "core/agent/agent_loop.hpp"
#include "core/agent/operation_cancelled.hpp"
#include "core/agent/plan_run.hpp"
#include "core/agent/plan_step_delegation.hpp"
#include "core/ordered_parallel/run_ordered_parallel.hpp"
#include "core/prompts/render.hpp"

namespace nyx::agent {
namespace {

constexpr std::string_view kPlanLogTarget = "nyx_code_core::agent::plan_execution";

using planning::TaskStatus;

std::string plan_opening_message(const planning::ExecutionPlan& plan) {
  std::string steps;
  // Numbers start at 1 and the line feed goes before each step but the first, so the list itself
  // has none at its end.
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (i > 0) steps += '\n';
    steps += fmt::format("{}. {}", i + 1, plan.steps[i].content);
  }
  const prompts::TemplateVar vars[] = {{"goal", plan.goal}, {"steps", steps}};
  return prompts::render("Goal: {goal}\n\nExecute the following plan step by step:\n{steps}\n", vars);
}

// The text blocks of the last assistant message, joined with line feeds.
std::string plan_last_assistant_text(const std::vector<llm::Message>& conversation) {
  // The search stops at the last assistant message even if it holds no text; the answer is then
  // empty rather than the text of an earlier message.
  for (auto it = conversation.rbegin(); it != conversation.rend(); ++it) {
    if (it->role != "assistant") continue;
    std::string out;
    bool first = true;
    for (const auto& block : it->content) {
      const auto* text = block.get_if<llm::ContentBlock::Text>();
      if (text == nullptr) continue;
      // A flag is used instead of testing whether out is empty, so an empty first block still gets
      // its separator: "" and "a" give a line feed followed by "a".
      if (!first) out += '\n';
      out += text->text;
      first = false;
    }
    return out;
  }
  return {};
}

// Called only for steps that gave a result, so a step that threw adds nothing to the totals here.
void add_step_usage(PlanRun& run, const AgentResult& result) {
  run.usage.prompt_tokens += result.usage.prompt_tokens;
  run.usage.completion_tokens += result.usage.completion_tokens;
  run.usage.total_tokens += result.usage.total_tokens;
  run.tool_calls += result.tool_calls_count;
}

void log_plan_step_failure(std::string_view id, std::string_view error) {
  log::emit(log::Level::Error, kPlanLogTarget, fmt::format("Plan step '{}' failed: {}", id, error), {});
}

PlanWaveItem plan_wave_item(const PlanRun& run, const planning::Task& step) {
  return PlanWaveItem{step, static_cast<std::uint32_t>(run.plan.step_number(step.id))};
}

// The plan is marked first so that the task update sent next can show the new status; the step's
// end follows once that update has been sent.
async::Awaitable<void> finish_plan_step(std::shared_ptr<PlanRun> run, PlanWaveItem item, TaskStatus status) {
  run->plan.mark_status(item.step.id, status);
  auto updated = PlanRun::send_task_updated(run);
  co_await std::move(updated);
  auto ended = PlanRun::send_step_end(run, item.step.id, status, item.step_number);
  co_await std::move(ended);
}

// One lone ready step. True when the plan stops after it.
async::Awaitable<bool> run_single_plan_step(std::shared_ptr<PlanRun> run, std::string id) {
  const planning::Task* found = run->plan.find_step(id);
  // Nothing in this function or in execute_plan catches this, so an unknown id ends the whole plan
  // with an exception.
  if (found == nullptr) throw Error(fmt::format("step '{}' not found in plan", id));
  PlanWaveItem item = plan_wave_item(*run, *found);
  run->plan.mark_status(id, TaskStatus::InProgress);
  auto updated = PlanRun::send_task_updated(run);
  co_await std::move(updated);
  auto started =
      PlanRun::send(run, events::AgentEvent(events::StepStart{item.step.id, item.step.content,
                                                              item.step_number, run->total_steps}));
  co_await std::move(started);

  // By now the step is marked in progress and its start has been sent; the rest is left to the
  // delegated run. False is returned even if the token was cancelled meanwhile, because
  // execute_plan tests the token itself before it picks the next steps.
  if (should_delegate_plan_step(item.step)) {
    auto delegated = run_delegated_plan_step(run, std::move(item));
    co_await std::move(delegated);
    co_return false;
  }

  // Both are declared outside the try because co_await is not allowed inside a catch handler: the
  // handler only records the text, and the events are sent after it.
  std::optional<AgentResult> result;
  std::string error;
  try {
    auto looping =
        run->loop->execute_loop(run->conversation, plan_step_prompt(item.step_number, item.step.content),
                                std::nullopt, run->event_tx, run->cancel, std::nullopt, false);
    result = co_await std::move(looping);
  } catch (const std::exception&) {
    error = outermost_message(std::current_exception());
  }
  if (!result) {
    // The token decides what a thrown error means. If it is cancelled, the step ends as cancelled
    // and the plan stops; otherwise the step has failed, and the plan goes on to whatever is still
    // ready. In both cases the conversation stays as it was before the step.
    if (run->cancel.is_cancelled()) {
      auto finishing = finish_plan_step(run, std::move(item), TaskStatus::Cancelled);
      co_await std::move(finishing);
      co_return true;
    }
    log_plan_step_failure(item.step.id, error);
    auto finishing = finish_plan_step(run, std::move(item), TaskStatus::Failed);
    co_await std::move(finishing);
    co_return false;
  }
  add_step_usage(*run, *result);
  run->conversation = std::move(result->messages);
  // The loop can also return a result although the token was cancelled. Its usage and messages are
  // then kept, but the step counts as cancelled and the plan stops.
  const bool cancelled = run->cancel.is_cancelled();
  auto finishing =
      finish_plan_step(run, std::move(item), cancelled ? TaskStatus::Cancelled : TaskStatus::Completed);
  co_await std::move(finishing);
  co_return cancelled;
}

// Several ready steps side by side. True when the plan stops after them.
async::Awaitable<bool> run_plan_wave(std::shared_ptr<PlanRun> run, std::vector<PlanWaveItem> wave) {
  // All steps are marked before the one update, so it covers the whole wave; the starts follow one
  // by one.
  for (const auto& item : wave) run->plan.mark_status(item.step.id, TaskStatus::InProgress);
  auto updated = PlanRun::send_task_updated(run);
  co_await std::move(updated);
  for (const auto& item : wave) {
    auto started =
        PlanRun::send(run, events::AgentEvent(events::StepStart{item.step.id, item.step.content,
                                                                item.step_number, run->total_steps}));
    co_await std::move(started);
  }
  // Results left from an earlier wave must not get into this wave's message.
  run->wave_results.clear();

  bool stop = false;
  if (should_delegate_plan_wave(*run->loop, wave)) {
    auto delegated = run_delegated_plan_wave(run, wave);
    co_await std::move(delegated);
  } else {
    // Every branch starts from this same history and gets its own copy of it, so no step sees what
    // another step of the wave has said.
    const auto snapshot = std::make_shared<const std::vector<llm::Message>>(run->conversation);
    auto branch = [run, snapshot](PlanWaveItem item) {
      return run_plan_step_guarded(std::make_shared<const AgentLoop>(*run->loop), *snapshot, run->event_tx,
                                   run->cancel, item.step.content, item.step_number);
    };
    // The wave is passed without being moved because its items are needed again below, where each
    // result finds its step by index.
    auto running = ordered_parallel::run_ordered_parallel_with_limit(
        wave, std::max<std::size_t>(run->loop->config.max_parallel_tasks, 1), std::move(branch));
    auto results = co_await std::move(running);
    // Tested once the runner has returned. A cancelled token marks every step of the wave as
    // cancelled, also those whose branch had finished; their usage is not added and no result
    // message is written.
    if (run->cancel.is_cancelled()) {
      for (const auto& item : wave) {
        run->plan.mark_status(item.step.id, TaskStatus::Cancelled);
        auto ended = PlanRun::send_step_end(run, item.step.id, TaskStatus::Cancelled, item.step_number);
        co_await std::move(ended);
      }
      auto cancelled = PlanRun::send_task_updated(run);
      co_await std::move(cancelled);
      run->wave_results.clear();
      co_return true;
    }
    for (auto& entry : results) {
      // An entry whose index lies outside the wave is reported under the id "unknown" with number
      // 0.
      const bool known = entry.index < wave.size();
      const std::string id = known ? wave[entry.index].step.id : "unknown";
      const std::uint32_t number = known ? wave[entry.index].step_number : 0;
      std::optional<std::string> error;
      // Failure can show in two places: the entry itself holds an error when the branch threw, for
      // instance on a cancellation passed on by run_plan_step_guarded, or the branch ended
      // normally with an outcome that has an error text and no result.
      if (!entry.ok()) {
        error = entry.error().to_string();
      } else if (!entry.value().result) {
        error = entry.value().error;
      }
      ParallelStepResult step_result;
      step_result.step_id = id;
      step_result.step_number = number;
      TaskStatus status = TaskStatus::Completed;
      if (error) {
        log_plan_step_failure(id, *error);
        status = TaskStatus::Failed;
        step_result.status = "failed";
        step_result.error = std::move(error);
      } else {
        // Only the usage and the trimmed final text are taken from the branch; its messages do not
        // join the conversation.
        const AgentResult& r = *entry.value().result;
        add_step_usage(*run, r);
        step_result.status = "completed";
        step_result.summary = std::string(text::trim(r.text));
      }
      run->plan.mark_status(id, status);
      auto step_updated = PlanRun::send_task_updated(run);
      co_await std::move(step_updated);
      run->wave_results.push_back(std::move(step_result));
      auto ended = PlanRun::send_step_end(run, id, status, number);
      co_await std::move(ended);
    }
  }

  // Reached by delegated waves as well, so results they leave in wave_results are sorted and
  // written in the same way.
  if (!run->wave_results.empty()) {
    // Later steps read the results by step number: entries numbered 4 and 2 are written as 2, 4.
    std::stable_sort(run->wave_results.begin(), run->wave_results.end(),
                     [](const auto& a, const auto& b) { return a.step_number < b.step_number; });
    std::string envelope;
    try {
      envelope = json::to_string(ParallelStepResult::build_envelope(std::move(run->wave_results)));
    } catch (const std::exception&) {
      envelope.clear();  // an unwritable result still leaves its message
    }
    run->wave_results.clear();
    run->conversation.push_back(llm::Message::user(std::move(envelope)));
  }
  co_return stop;
}

}  // namespace

// Step 3 with the content "run tests" gives "Execute step 3: run tests" and a line feed.
std::string plan_step_prompt(std::uint32_t step_number, std::string_view content) {
  const std::string number = std::to_string(step_number);
  const prompts::TemplateVar vars[] = {{"step_num", number}, {"description", content}};
  return prompts::render("Execute step {step_num}: {description}\n", vars);
}

// Keeps one failing step from looking like a failure of the runner: an ordinary exception becomes
// the outcome's error text, with result left unset. A cancellation is thrown on instead, so that
// the runner still sees it as one.
async::Awaitable<GuardedStepOutcome> run_plan_step_guarded(std::shared_ptr<const AgentLoop> loop,
                                                           std::vector<llm::Message> history,
                                                           std::optional<events::AgentEventSender> event_tx,
                                                           async::CancellationToken cancel,
                                                           std::string content, std::uint32_t step_number) {
  GuardedStepOutcome outcome;
  try {
    auto looping =
        loop->execute_loop(std::move(history), plan_step_prompt(step_number, content), std::nullopt,
                           std::move(event_tx), std::move(cancel), std::nullopt, false);
    outcome.result = co_await std::move(looping);
  } catch (const std::exception&) {
    auto error = std::current_exception();
    if (ordered_parallel::detail::is_cancellation(error)) std::rethrow_exception(error);
    outcome.error = outermost_message(error);
  }
  co_return outcome;
}

async::Awaitable<AgentResult> execute_plan(std::shared_ptr<const AgentLoop> loop,
                                           std::vector<llm::Message> history, planning::ExecutionPlan plan,
                                           std::optional<std::string> session_id,
                                           std::optional<events::AgentEventSender> event_tx,
                                           async::CancellationToken cancel) {
  // A token cancelled before the start throws, with no event sent. Once the loop below is running,
  // cancellation just ends it, and the caller gets a result with what was done so far.
  if (cancel.is_cancelled()) throw operation_cancelled_by_user();
  auto run = std::make_shared<PlanRun>();
  run->loop = std::move(loop);
  // Read before the plan is moved away on the next line.
  run->total_steps = plan.steps.size();
  run->plan = std::move(plan);
  run->conversation = std::move(history);
  run->session_id = std::move(session_id);
  run->event_tx = std::move(event_tx);
  run->cancel = std::move(cancel);

  run->conversation.push_back(llm::Message::user(plan_opening_message(run->plan)));
  auto opened = PlanRun::send_task_updated(run);
  co_await std::move(opened);

  for (;;) {
    if (run->cancel.is_cancelled()) break;
    const auto ready = run->plan.get_ready_steps();
    // No ready step means that the plan is either finished or blocked. A deadlock is only logged;
    // the result is returned as usual, with the blocked steps left pending.
    if (ready.empty()) {
      if (run->plan.has_deadlock()) {
        log::emit(log::Level::Warn, kPlanLogTarget,
                  fmt::format("Plan deadlock detected: {} pending steps with unresolvable dependencies",
                              run->plan.pending_count()),
                  {});
      }
      break;
    }
    bool stop = false;
    if (ready.size() == 1) {
      auto single = run_single_plan_step(run, ready.front()->id);
      stop = co_await std::move(single);
    } else {
      std::vector<PlanWaveItem> wave;
      for (const planning::Task* step : ready) wave.push_back(plan_wave_item(*run, *step));
      auto waving = run_plan_wave(run, std::move(wave));
      stop = co_await std::move(waving);
    }
    if (stop) break;
    // Not reached when the plan stops. Only completed steps are counted, so a failed step leaves
    // the count as it was.
    if (run->loop->config.goal_tracking) {
      const auto completed = static_cast<std::uint64_t>(
          std::count_if(run->plan.steps.begin(), run->plan.steps.end(),
                        [](const auto& s) { return s.status == TaskStatus::Completed; }));
      auto progress =
          PlanRun::send(run, events::AgentEvent(events::GoalProgress{run->plan.goal, run->plan.progress(),
                                                                     completed, run->total_steps}));
      co_await std::move(progress);
    }
  }

  AgentResult result;
  // The text has to be read before the next line moves the conversation into the result.
  result.text = plan_last_assistant_text(run->conversation);
  result.messages = std::move(run->conversation);
  result.usage = run->usage;
  result.tool_calls_count = run->tool_calls;
  run->event_tx.reset();
  co_return result;
}

}  // namespace nyx::agent
