/*
 * Gathers what saving a session needs into one context, built afresh from the session on each
 * call. replace_session_async takes such a context, puts another store in it and saves through it,
 * which leaves the session's own store pointer as it was.
 */
#include "core/agent_api/session_persistence.hpp"

#include <memory>

#include "core/agent_api/agent_session.hpp"
#include "core/tools/tool_executor.hpp"

namespace nyx::agent_api {

persistence::SessionPersistenceContext persistence_context(const AgentSession& session) {
  persistence::SessionPersistenceContext c;
  // This and the trace sink are built as new objects from the session's members, so the context
  // owns them itself.
  c.agent_config = std::make_shared<const agent::AgentConfig>(session.agent_config);
  c.trace_sink = std::make_shared<trace::InMemoryTraceSink>(session.trace_sink);
  c.session_id = session.session_id;
  c.workspace = session.workspace;
  c.model_name = session.model_name;
  c.tenant_id = session.tenant_id;
  c.principal = session.principal;
  c.agent_template_id = session.agent_template_id;
  c.correlation_id = session.correlation_id;
  c.artifacts = session.tool_executor->registry()->artifact_store();
  c.run_store = session.run_store;
  c.history = session.history;
  c.verification_reports = session.verification_reports;
  c.subagent_tasks = session.task_tracker;
  c.persistence_state = session.persistence_state;
  c.session_store = session.session_store;
  c.auto_save = session.auto_save;
  return c;
}

}  // namespace nyx::agent_api
