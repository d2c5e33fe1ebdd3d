#include "core/security/event_sanitizer.hpp"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace nyx::security {
namespace {

class Redactor {
 public:
  explicit Redactor(SecurityProvider& provider) : provider_(provider) {}

  void text(std::string& s) const { s = provider_.sanitize_output(s); }
  void text(std::optional<std::string>& s) const {
    if (s) text(*s);
  }
  void texts(std::vector<std::string>& list) const {
    for (auto& s : list) text(s);
  }
  void value(json::Value& v) const { v = sanitize_json(provider_, v); }
  void value(std::optional<json::Value>& v) const {
    if (v) value(*v);
  }
  void steps(std::vector<planning::Task>& tasks) const {
    for (auto& t : tasks) t = sanitize_task(provider_, t);
  }

  void error_kind(events::ToolErrorKind& kind) const {
    using K = events::ToolErrorKind;
    auto v = kind.variant();
    std::visit(
        [&](auto& k) {
          using T = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<T, K::VersionConflict>) {
            text(k.path);
            text(k.expected);
            text(k.actual);
          } else if constexpr (std::is_same_v<T, K::RemoteGitConflict>) {
            text(k.code);
            text(k.message);
          } else if constexpr (std::is_same_v<T, K::NotFound>) {
            text(k.path);
          } else if constexpr (std::is_same_v<T, K::InvalidArgument> || std::is_same_v<T, K::Unsupported>) {
            text(k.message);
          } else if constexpr (std::is_same_v<T, K::Timeout> || std::is_same_v<T, K::Cancelled>) {
            text(k.op);
          }
        },
        v);
    kind = std::visit([](auto&& k) { return K(std::move(k)); }, std::move(v));
  }

  // The members each kind redacts; kinds not listed are copied whole.
  void operator()(events::Start& e) const { text(e.prompt); }
  void operator()(events::AgentModeChanged& e) const { text(e.description); }
  void operator()(events::TextDelta& e) const { text(e.text); }
  void operator()(events::ReasoningDelta& e) const { text(e.text); }
  void operator()(events::ToolInputDelta& e) const { text(e.delta); }
  void operator()(events::ToolExecutionStart& e) const { value(e.args); }
  void operator()(events::ToolEnd& e) const {
    text(e.output);
    value(e.args);
    value(e.metadata);
    if (e.error_kind) error_kind(*e.error_kind);
  }
  void operator()(events::ToolOutputDelta& e) const { text(e.delta); }
  void operator()(events::End& e) const {
    text(e.text);
    texts(e.verification_summary.pending_subjects);
    texts(e.verification_summary.failed_subjects);
    if (e.meta) text(e.meta->request_url);
  }
  void operator()(events::Error& e) const { text(e.message); }
  void operator()(events::ConfirmationRequired& e) const { value(e.args); }
  void operator()(events::ConfirmationReceived& e) const { text(e.reason); }
  void operator()(events::ExternalTaskPending& e) const { value(e.payload); }
  void operator()(events::PermissionDenied& e) const {
    text(e.reason);
    value(e.args);
  }
  void operator()(events::CommandDeadLettered& e) const { text(e.error); }
  void operator()(events::QueueAlert& e) const { text(e.message); }
  void operator()(events::TaskUpdated& e) const { steps(e.tasks); }
  void operator()(events::MemoryStored& e) const { texts(e.tags); }
  void operator()(events::MemoryRecalled& e) const { text(e.content); }
  void operator()(events::MemoriesSearched& e) const {
    text(e.query);
    texts(e.tags);
  }
  void operator()(events::SubagentStart& e) const { text(e.description); }
  void operator()(events::SubagentProgress& e) const {
    text(e.status);
    value(e.metadata);
  }
  void operator()(events::SubagentEnd& e) const { text(e.output); }
  void operator()(events::PlanningStart& e) const { text(e.prompt); }
  void operator()(events::PlanningEnd& e) const {
    text(e.plan.goal);
    steps(e.plan.steps);
  }
  void operator()(events::StepStart& e) const { text(e.description); }
  void operator()(events::GoalExtracted& e) const {
    text(e.goal.description);
    texts(e.goal.success_criteria);
  }
  void operator()(events::GoalProgress& e) const { text(e.goal); }
  void operator()(events::GoalAchieved& e) const { text(e.goal); }
  // The summary is model-written from the conversation, secrets included.
  void operator()(events::ContextCompacted& e) const { text(e.summary); }
  void operator()(events::PersistenceFailed& e) const { text(e.error); }
  void operator()(events::BudgetThresholdHit& e) const { text(e.message); }
  void operator()(events::PassivationRequested& e) const { text(e.reason); }
  template <class K>
  void operator()(K&) const {}

 private:
  SecurityProvider& provider_;
};

}  // namespace

events::AgentEvent sanitize_agent_event(SecurityProvider& provider, const events::AgentEvent& event) {
  auto copy = event.variant();
  std::visit(Redactor(provider), copy);
  return std::visit([](auto&& kind) { return events::AgentEvent(std::move(kind)); }, std::move(copy));
}

json::Value sanitize_json(SecurityProvider& provider, const json::Value& value) {
  if (value.is_string()) return provider.sanitize_output(value.get_ref<const std::string&>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(sanitize_json(provider, item));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, item] : value.items()) out[key] = sanitize_json(provider, item);
    return out;
  }
  return value;
}

planning::Task sanitize_task(SecurityProvider& provider, const planning::Task& task) {
  planning::Task out = task;
  out.content = provider.sanitize_output(task.content);
  if (task.success_criteria) out.success_criteria = provider.sanitize_output(*task.success_criteria);
  return out;
}

}  // namespace nyx::security
