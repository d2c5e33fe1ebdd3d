/*
 * Runs a workflow script as one tool call: it reads the arguments, picks an invoker and an event
 * store, starts a flow engine on them and turns the final snapshot into a tool result. The engine
 * calls back into DynamicWorkflowRuntime for turns and steps, while observers receive its events.
 * After the start, retries that fall due soon are waited for within the call; later ones leave the
 * run unfinished, which is reported as an error. The store has to be settled before the engine is
 * built, and the history is read only after the last drive, so that it covers the retries too.
 */
#include "core/dynamic_workflow/dynamic_workflow_tool.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "async/clock.hpp"
#include "async/runtime.hpp"
#include "async/until_cancelled.hpp"
#include "base/encoding/sha256.hpp"
#include "base/json/error.hpp"
#include "base/json/writer.hpp"
#include "base/time/clock.hpp"
#include "core/dynamic_workflow/agent_event_flow_observer.hpp"
#include "core/dynamic_workflow/dynamic_workflow_runtime.hpp"
#include "core/dynamic_workflow/history_directory.hpp"
#include "core/dynamic_workflow/script_limits.hpp"
#include "core/tools/registry_tool_invoker.hpp"
#include "core/workspace/services.hpp"
#include "flow/engine/flow_engine.hpp"
#include "flow/error/flow_error.hpp"
#include "flow/store/memory/in_memory_event_store.hpp"

namespace nyx::dynamic_workflow {
namespace {

using tools::ToolOutput;

constexpr std::string_view kDescription =
    "Run a local dynamic workflow with NYX Flow. The workflow source is a sandboxed JavaScript PTC script "
    "that may call allowed ctx tools; NYX Flow records workflow and step history.";

// Only "source" is required. For the other fields execute() has a fallback: an empty object as
// input, a run id from the engine, the registry's tools, and no limits.
constexpr std::string_view kParameters = R"({
"type":"object","additionalProperties":false,"required":["source"],
"properties":{
"source":{"type":"string","description":"JavaScript PTC source defining async function run(ctx, inputs). For inputs.kind='workflow', return a Flow command: {type:'complete', output}, {type:'fail', error}, {type:'schedule_step', step_id, step_name, input, retry?}, or {type:'schedule_steps', steps:[...]}. For inputs.kind='step', return the step JSON output. A scheduled step with step_name='parallel_task' bypasses QuickJS and calls the host parallel_task tool directly with input as its arguments."},
"input":{"type":"object","description":"Initial workflow input."},
"run_id":{"type":"string","description":"Optional durable run id. Reusing it with the same source and input is idempotent."},
"allowed_tools":{"type":"array","items":{"type":"string"},"description":"Tool names the workflow script may call through ctx. Defaults to all registered tools except program, dynamic_workflow, and parallel_task. Login-registered tools such as runtime are allowed when present."},
"limits":{"type":"object","additionalProperties":false,"properties":{
"timeoutMs":{"type":"integer","minimum":1},
"maxToolCalls":{"type":"integer","minimum":1},
"maxOutputBytes":{"type":"integer","minimum":1}}}}})";

// The limits as given; a record that does not read counts as none.
DynamicWorkflowScriptLimits read_limits(const json::Value& arguments) {
  const auto it = arguments.find("limits");
  if (it == arguments.end()) return {};
  try {
    return DynamicWorkflowScriptLimits::from_json(*it);
  } catch (const json::Error&) {
    return {};
  }
}

std::optional<std::string> read_run_id(const json::Value& arguments) {
  const auto it = arguments.find("run_id");
  // An id that is not a string counts as absent, so the engine starts the run without a given id
  // instead of the call being refused.
  if (it == arguments.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The run's store: the workspace's history directory when it is local, else
// memory for this call only. A refused location is its message.
async::Awaitable<std::variant<std::shared_ptr<flow::FlowEventStore>, std::string>> flow_store_for_context(
    const tools::ToolContext& context, std::optional<std::string> run_id) {
  using Result = std::variant<std::shared_ptr<flow::FlowEventStore>, std::string>;
  const auto& services = context.workspace_services;
  // Without a local root there is no directory to write to. The memory store ends with the call,
  // so a run id given here finds no earlier run.
  if (!services || !services->local_root) {
    co_return Result(std::shared_ptr<flow::FlowEventStore>(std::make_shared<flow::InMemoryEventStore>()));
  }
  const auto root = *services->local_root;
  // The location check is handed to a blocking thread so that it does not hold up the coroutine's
  // own. Root and run id are captured by copy, and the string_view inside points into that copy.
  auto refused = co_await async::spawn_blocking([root, run_id] {
    return refuse_history_location(root, run_id ? std::optional<std::string_view>(*run_id) : std::nullopt);
  });
  if (refused) co_return Result(std::move(*refused));
  // The store is given an opener bound to the same root that was checked above, so its files are
  // opened through that and not by path alone.
  co_return Result(std::shared_ptr<flow::FlowEventStore>(
      std::make_shared<flow::LocalFileEventStore>(root / kHistoryDirectory, confined_history_opener(root))));
}

// The earliest retry time of a pending step, if any.
std::optional<flow::FlowTime> earliest_retry(const flow::WorkflowRunSnapshot& snapshot) {
  std::optional<flow::FlowTime> earliest;
  for (const auto& [id, step] : snapshot.steps) {
    // A pending step without a retry time is not waiting for the clock, so it gives no reason to
    // sleep.
    if (step.status != flow::StepStatus::pending || !step.retry_after) continue;
    if (!earliest || *step.retry_after < *earliest) earliest = step.retry_after;
  }
  return earliest;
}

// How long until `at`, zero when it has passed; nothing when it lies beyond
// the horizon.
std::optional<std::chrono::nanoseconds> delay_within_horizon(flow::FlowTime at, flow::FlowTime now) {
  // A time already reached gives zero, not nothing: the caller takes nothing as "too far away" and
  // would give up a retry that is due.
  if (at <= now) return std::chrono::nanoseconds(0);
  const std::int64_t seconds = at.seconds - now.seconds;
  // The coarse test in whole seconds comes first, so that a date far ahead never reaches the
  // conversion to nanoseconds, where it could overflow. The exact comparison below decides near
  // the limit.
  if (seconds > kInlineRetryHorizon.count() + 1) return std::nullopt;
  // The nanosecond difference may be negative, hence the signed type. From 10 s 900,000,000 ns to
  // 12 s 100,000,000 ns it is 2 s minus 800,000,000 ns, which is 1.2 s.
  const auto delay = std::chrono::seconds(seconds) +
                     std::chrono::nanoseconds(static_cast<std::int64_t>(at.nanos) - now.nanos);
  if (delay > kInlineRetryHorizon) return std::nullopt;
  return delay;
}

// An alternative of its own in the result, so a wait that was cancelled cannot be confused with a
// run whose status is cancelled.
struct Cancelled {};

// Waits for retries due soon and drives the run again after each, for a
// bounded number of rounds; gives the last snapshot.
async::Awaitable<std::variant<flow::WorkflowRunSnapshot, Cancelled>> drive_inline_retries(
    flow::FlowEngine engine, std::string run_id, async::CancellationToken token,
    std::shared_ptr<async::Clock> clock) {
  for (int round = 0; round < kInlineRetryRounds; ++round) {
    // The state is read afresh each round, because the drive of the round before may have finished
    // the run or set a new retry time.
    auto snapshot = co_await engine.snapshot(run_id);
    if (flow::is_terminal(snapshot.status)) co_return snapshot;
    const auto due = earliest_retry(snapshot);
    // Unfinished but with no retry pending: waiting would change nothing, so the caller gets the
    // snapshot as it stands.
    if (!due) co_return snapshot;
    const auto delay = delay_within_horizon(*due, time::now());
    // The retry lies beyond the horizon. It stays recorded in the store, and the call returns
    // instead of blocking until then.
    if (!delay) co_return snapshot;
    const auto slept = co_await async::until_cancelled(
        token, clock->sleep(std::chrono::duration_cast<async::Clock::Duration>(*delay)));
    // An empty result means the token fired before the sleep ended. The run is not driven again,
    // so the due retry is not started.
    if (!slept) co_return Cancelled{};
    // One drive may pick up several steps: if two are due at nearly the same time, the earliest
    // sets the wait and the next round looks for what is left.
    co_await engine.drive(run_id);
  }
  // Reached only when every round was used up. The last drive came after the last snapshot, so the
  // state has to be read once more.
  co_return co_await engine.snapshot(run_id);
}

json::Value history_value(const std::vector<flow::FlowEventEnvelope>& history) {
  json::Value out = json::Value::array();
  for (const auto& envelope : history) out.push_back(envelope.to_value());
  return out;
}

// The output goes first, then the error text. A run with neither, such as one still waiting for a
// retry, is described by its status.
std::string outcome_text(const flow::WorkflowRunSnapshot& snapshot) {
  if (snapshot.output) return json::to_string_pretty(*snapshot.output);
  if (snapshot.error) return *snapshot.error;
  return fmt::format("workflow status: {}", flow::display_name(snapshot.status));
}

}  // namespace

// The registry is held weakly because it owns this tool once registered; a shared pointer would
// form a cycle and neither would ever be freed.
DynamicWorkflowTool::DynamicWorkflowTool(std::weak_ptr<tools::ToolRegistry> registry,
                                         std::optional<flow_graph::FlowGraphObserver::Handles> graph_binding,
                                         std::shared_ptr<async::Clock> clock)
    : registry_(std::move(registry)), graph_binding_(std::move(graph_binding)), clock_(std::move(clock)) {}

std::string DynamicWorkflowTool::name() const { return "dynamic_workflow"; }
std::string DynamicWorkflowTool::description() const { return std::string(kDescription); }
json::Value DynamicWorkflowTool::parameters() const {
  // Parsed once, on the first call, and copied for each caller; initialization of a local static
  // is thread-safe.
  static const json::Value schema = json::Value::parse(kParameters);
  return schema;
}

boost::asio::awaitable<ToolOutput> DynamicWorkflowTool::execute(json::Value arguments,
                                                                tools::ToolContext context) const {
  // Arguments that are not an object are mapped to end(), which the next test rejects. The lookups
  // further down rely on this and do not check the type again.
  const auto source_it = arguments.is_object() ? arguments.find("source") : arguments.end();
  if (source_it == arguments.end() || !source_it->is_string()) {
    co_return ToolOutput::error("dynamic_workflow requires source");
  }
  // Shared because the runtime keeps it for its nested calls while this function still needs it
  // for the hash.
  auto source = std::make_shared<const std::string>(source_it->get<std::string>());
  const auto input_it = arguments.find("input");
  json::Value input = input_it != arguments.end() ? *input_it : json::Value::object();
  // Held until the coroutine ends, so a registry that is alive now stays alive through the whole
  // run.
  const auto registry = registry_.lock();

  std::vector<std::string> allowed;
  // An empty array is a choice and allows no tools; only a missing or non-array value falls back
  // to the full list. Entries that are not strings are skipped.
  if (const auto it = arguments.find("allowed_tools"); it != arguments.end() && it->is_array()) {
    for (const auto& name : *it) {
      if (name.is_string()) allowed.push_back(name.get<std::string>());
    }
  } else if (registry) {
    allowed = registry->list();
  }
  allowed = sanitize_allowed_tools(std::move(allowed));
  const auto limits = read_limits(arguments);
  const auto run_id = read_run_id(arguments);

  // The context's invoker takes precedence, so nested calls go the same way as the session's
  // others. The registry is required only when there is none.
  auto invoker = context.tool_invoker;
  if (!invoker) {
    if (!registry) co_return ToolOutput::error("dynamic_workflow: the session's tool registry is gone");
    invoker = tools::registry_tool_invoker(registry);
  }
  auto runtime = std::make_shared<DynamicWorkflowRuntime>(context, std::move(invoker), source,
                                                          std::move(allowed), limits);

  auto store = co_await flow_store_for_context(context, run_id);
  // A refused location ends the call before an engine exists, so nothing is started or recorded.
  if (auto* refused = std::get_if<std::string>(&store)) co_return ToolOutput::error(std::move(*refused));

  std::vector<std::shared_ptr<flow::FlowEventObserver>> observers;
  if (context.agent_event_tx) {
    observers.push_back(
        std::make_shared<AgentEventFlowObserver>(context.session_id.value_or(""), *context.agent_event_tx));
  }
  if (graph_binding_) {
    observers.push_back(std::make_shared<flow_graph::FlowGraphObserver>(
        graph_binding_->runtime, graph_binding_->last_error, graph_binding_->stats));
  }
  auto builder =
      flow::FlowEngine::builder(runtime).with_store(std::get<std::shared_ptr<flow::FlowEventStore>>(store));
  // The fan-out joins the observers into the one that is handed to the builder; with none present
  // the builder is left as it is.
  if (!observers.empty()) {
    builder = std::move(builder).with_observer(
        std::make_shared<flow::FanoutFlowEventObserver>(std::move(observers)));
  }
  auto engine = std::move(builder).build();

  // The hash stands in the spec where a version would go, so changing the source under the same
  // run id gives a different spec.
  const auto source_hash = encoding::sha256_hex(*source);
  auto spec = flow::WorkflowSpec::host_embedded(kWorkflowName, source_hash, kEntrypoint, kExportName);
  std::optional<flow::WorkflowRunSnapshot> snapshot;
  std::vector<flow::FlowEventEnvelope> history;
  try {
    // Only one branch is evaluated, so spec and input are moved once. The id is then read from the
    // started run, since the engine may have chosen it.
    auto started = run_id ? co_await engine.start_with_id(*run_id, std::move(spec), std::move(input))
                          : co_await engine.start(std::move(spec), std::move(input));
    auto driven = co_await drive_inline_retries(engine, started.run_id, context.cancellation, clock_);
    if (std::holds_alternative<Cancelled>(driven)) {
      co_return ToolOutput::error("dynamic_workflow cancelled while waiting for a scheduled retry");
    }
    snapshot = std::move(std::get<flow::WorkflowRunSnapshot>(driven));
    history = co_await engine.history(snapshot->run_id);
  } catch (const flow::FlowError& e) {
    co_return ToolOutput::error(e.what());
  }

  const auto status = flow::display_name(snapshot->status);
  auto text = outcome_text(*snapshot);
  // Built before the outcome is judged, so a failed or unfinished run carries its snapshot and
  // history as well, and the caller can see which step stopped it.
  json::Value document{{"dynamic_workflow",
                        {{"run_id", snapshot->run_id},
                         {"status", status},
                         {"last_sequence", snapshot->last_sequence},
                         {"source_hash", source_hash},
                         {"snapshot", snapshot->to_value()},
                         {"history", history_value(history)}}}};
  ToolOutput output;
  switch (snapshot->status) {
    case flow::WorkflowRunStatus::completed: output = ToolOutput::success_with(std::move(text)); break;
    case flow::WorkflowRunStatus::failed:
    case flow::WorkflowRunStatus::cancelled: output = ToolOutput::error(std::move(text)); break;
    // The run is still open, for instance because its next retry is too far off or the rounds ran
    // out. It is reported as an error so that nobody takes it for a finished result; the run id in
    // the metadata tells which run it was.
    default:
      output = ToolOutput::error(
          fmt::format("dynamic_workflow ended without a terminal result: {}; {}", status, text));
  }
  co_return std::move(output).with_metadata(std::move(document));
}

void register_dynamic_workflow(const std::shared_ptr<tools::ToolRegistry>& registry) {
  // The shared pointer turns into a weak one in the constructor, so registering adds no owner to
  // the registry.
  registry->register_tool(std::make_shared<DynamicWorkflowTool>(registry));
}

std::vector<std::string> sanitize_allowed_tools(std::vector<std::string> names) {
  // unique() drops only neighbouring duplicates and so needs the sorted order: {"read", "program",
  // "read"} becomes {"program", "read"} and, after the filter, {"read"}.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // Applied to lists from the caller and to the registry's alike, so naming one of the three
  // explicitly does not let it in. A script therefore cannot start another program or workflow
  // through ctx, while parallel_task remains available as a scheduled step, which does not consult
  // this list.
  std::erase_if(names, [](const std::string& n) {
    return n == "program" || n == "dynamic_workflow" || n == kParallelTaskStep;
  });
  return names;
}

}  // namespace nyx::dynamic_workflow
