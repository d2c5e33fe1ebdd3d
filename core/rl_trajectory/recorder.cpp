/*
 * Turns the steps of an agent run into JSON lines and appends them to one trajectory file. Each
 * record operation builds a payload, and the state shared by all copies of the recorder adds the
 * sequence number, context, session and time, serializes the result and queues it as a line. A
 * drain then moves the queue to the file, on the calling thread or, for a runtime worker, on the
 * blocking pool. One mutex guards the queue for moments only, while the other is held across the
 * disk writes. Without that shared state the recorder is disabled and does nothing.
 */
#include "core/rl_trajectory/recorder.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "async/runtime.hpp"
#include "base/error.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/os_error.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/time/clock.hpp"
#include "core/rl_trajectory/captured_text.hpp"
#include "core/rl_trajectory/record_values.hpp"

namespace nyx::rl_trajectory {
namespace {

constexpr std::string_view kTrajectoryLogTarget = "nyx_code_core::rl_trajectory";
constexpr std::string_view kRecordSchema = "nyx.rl_trajectory.v1";

// Absent text becomes JSON null, while an empty string is still captured as a value, so a reader
// can tell the two apart.
json::Value captured_or_null(const RlTrajectoryConfig& config, const std::optional<std::string>& text) {
  return text ? capture_text(config, *text).to_value() : json::Value(nullptr);
}

// Appends all of `bytes`, going on after a short write or an interrupt.
// Returns 0 or the errno of the failure; a failure leaves no part of the
// line behind (the file is cut back to where the line began), so the next
// line starts clean rather than after a torn one.
int append_line(int fd, std::string_view bytes) {
  // The recorder opens its file with O_APPEND, so this seek does not steer the writes; it only
  // notes the size to cut back to. On a target that cannot seek it gives -1, and then nothing is
  // cut.
  const off_t start = ::lseek(fd, 0, SEEK_END);
  std::size_t written = 0;
  // A short write only moves the offset: if 60 of 100 bytes are taken, the next call passes the
  // last 40.
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n >= 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    // Saved at once, because the seek and the cut below may overwrite errno.
    const int err = errno;
    // Cut only our own bytes: another process appending since then keeps its line.
    if (written > 0 && start >= 0 && ::lseek(fd, 0, SEEK_END) == start + static_cast<off_t>(written)) {
      while (::ftruncate(fd, start) != 0 && errno == EINTR) {
      }
    }
    return err;
  }
  return 0;
}

}  // namespace

// Held through shared_ptr by each copy of an enabled recorder and also by a posted drain, so the
// descriptor stays open until the last of them is gone.
class RlTrajectoryRecorder::Inner : public std::enable_shared_from_this<Inner> {
 public:
  Inner(RlTrajectoryConfig config, RlTrajectoryContext context, int fd)
      : config_(std::move(config)), context_(std::move(context)), fd_(fd) {}
  // Lines can still be queued here if a posted drain was dropped without running, so they are
  // written before the descriptor closes.
  ~Inner() {
    drain();
    ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  const RlTrajectoryConfig& config() const { return config_; }

  void record(std::string_view event_type, std::string_view session_id, json::Value payload) {
    // Numbered first: a line lost later leaves a gap rather than a reuse.
    const std::uint64_t sequence = sequence_.fetch_add(1, std::memory_order_relaxed) + 1;
    std::string line;
    try {
      json::Value record = json::Value::object();
      record["context"] = context_.to_value();
      record["event_type"] = std::string(event_type);
      record["mode"] = "on";
      record["payload"] = std::move(payload);
      record["schema"] = std::string(kRecordSchema);
      record["sequence"] = sequence;
      record["session_id"] = std::string(session_id);
      record["timestamp_ms"] = time::now_millis();
      line = json::to_string(record);
      // The line feed joins the string before queueing, so a line and its end are handed to the
      // file together.
      line += '\n';
    } catch (const std::exception& e) {
      NYX_LOG(Warn, kTrajectoryLogTarget, "Failed to serialize RL trajectory record", {"error", e.what()});
      return;
    }
    enqueue(std::move(line));
  }

  // Writes every queued line; once it returns, every line queued before the
  // call is in the file.
  void drain() {
    // Held until the queue is seen empty. A second caller waits here while the first writes a
    // batch it has already taken out, which is what makes the promise above hold. The order is
    // file lock, then queue lock; enqueue() releases the queue lock before it drains, so the two
    // cannot deadlock.
    std::lock_guard file_lock(file_mutex_);
    for (;;) {
      std::vector<std::string> lines;
      {
        std::lock_guard lock(queue_mutex_);
        if (queue_.empty()) {
          // Cleared under the same lock as the empty check. A worker that queues a line later sees
          // false and posts a new drain; cleared outside the lock, a line could slip in between
          // and be left with no drain to write it.
          drain_posted_ = false;
          return;
        }
        // Swapping takes the whole batch at once, so threads that queue lines wait for the swap
        // and not for the disk.
        lines.swap(queue_);
      }
      for (const auto& line : lines) append(line);
    }
  }

 private:
  // Lines reach the file in the order they are queued. A worker must not
  // wait on the disk: it leaves the writing to the blocking pool. Any other
  // thread writes what is queued before returning.
  void enqueue(std::string line) {
    const bool on_worker = async::Runtime::on_worker_thread();
    bool post = false;
    {
      std::lock_guard lock(queue_mutex_);
      queue_.push_back(std::move(line));
      // exchange() returns the old flag, so only the first line since the last full drain asks for
      // a post: three lines from a worker before the pool gets to run cause one job.
      if (on_worker) post = !std::exchange(drain_posted_, true);
    }
    // This also writes lines that workers queued earlier, ahead of the caller's own; a drain
    // already posted then finds an empty queue.
    if (!on_worker) {
      drain();
    } else if (post) {
      // The captured shared_ptr keeps this object alive until the job has run, even if every
      // recorder is destroyed first.
      boost::asio::post(async::Runtime::current()->blocking_executor(),
                        [self = shared_from_this()] { self->drain(); });
    }
  }

  // One append per line under the file lock, so lines never interleave.
  void append(std::string_view line) {
    // A failed line is not retried; the drain goes on with the next one.
    const int err = append_line(fd_, line);
    if (err != 0) {
      NYX_LOG(Warn, kTrajectoryLogTarget, "Failed to write RL trajectory record",
              {"error", fs::os_error_text(err)});
    }
  }

  // The configuration and context are only read after construction, so threads use them without a
  // lock.
  RlTrajectoryConfig config_;
  RlTrajectoryContext context_;
  std::atomic<std::uint64_t> sequence_{0};
  std::mutex file_mutex_;
  // Guards both queue_ and drain_posted_, which must change together.
  std::mutex queue_mutex_;
  std::vector<std::string> queue_;
  bool drain_posted_ = false;  // a drain is queued on the blocking pool
  int fd_;
};

RlTrajectoryRecorder RlTrajectoryRecorder::from_config(const std::optional<RlTrajectoryConfig>& config,
                                                       const EnvLookup& env) {
  // Decided before the path is touched, so a disabled recorder creates no directory or file.
  if (!config || config->mode == RlTrajectoryMode::Off) return RlTrajectoryRecorder();
  const auto parent = config->path.parent_path();
  // A bare file name such as "t.jsonl" has an empty parent, and there is nothing to create.
  if (!parent.empty()) {
    try {
      // The log holds prompts, tool arguments and outputs: private to the user.
      fs::create_dir_all(parent, 0700);
    } catch (const Error& e) {
      throw Error("failed to create RL trajectory directory " + parent.string(), Error(e.chain().back()));
    }
  }
  // O_APPEND places each write at the current end, even when another process has the file open.
  // The mode applies only when the file is created; an existing one keeps its permissions.
  // O_CLOEXEC keeps the descriptor out of programs started with exec.
  const int fd = ::open(config->path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    throw Error("failed to open RL trajectory JSONL " + config->path.string(), Error(fs::os_error_text(err)));
  }
  return RlTrajectoryRecorder(std::make_shared<Inner>(*config, RlTrajectoryContext::from_env(env), fd));
}

void RlTrajectoryRecorder::flush() const {
  if (inner_) inner_->drain();
}

// Like the other record operations, this checks for the disabled state first, so no text is
// captured for nothing.
void RlTrajectoryRecorder::record_execution_start(const RlExecutionStart& start) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value p = json::Value::object();
  p["history"] = capture_messages(c, start.history);
  p["history_message_count"] = static_cast<std::uint64_t>(start.history.size());
  p["max_tool_rounds"] = start.max_tool_rounds;
  p["planning_mode"] = start.planning_mode;
  p["prompt"] = capture_text(c, start.prompt).to_value();
  p["system_prompt"] = captured_or_null(c, start.system_prompt);
  p["workspace"] = start.workspace.string();
  inner_->record("execution_start", start.session_id, std::move(p));
}

void RlTrajectoryRecorder::record_llm_request(std::string_view session_id, std::uint64_t turn,
                                              std::span<const llm::Message> messages,
                                              const std::optional<std::string>& system_prompt,
                                              std::span<const llm::ToolDefinition> tool_definitions,
                                              std::uint64_t estimated_prompt_tokens) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value names = json::Value::array();
  json::Value definitions = json::Value::array();
  // Both arrays are filled in one pass, so the same index means the same tool in each.
  for (const auto& d : tool_definitions) {
    names.push_back(d.name);
    definitions.push_back(tool_definition_value(d));
  }
  json::Value p = json::Value::object();
  p["available_tools"] = std::move(names);
  p["estimated_prompt_tokens"] = estimated_prompt_tokens;
  p["messages"] = capture_messages(c, messages);
  p["messages_count"] = static_cast<std::uint64_t>(messages.size());
  p["system_prompt"] = captured_or_null(c, system_prompt);
  p["tool_definitions"] = std::move(definitions);
  p["turn"] = turn;
  inner_->record("llm_request", session_id, std::move(p));
}

void RlTrajectoryRecorder::record_llm_response(std::string_view session_id, std::uint64_t turn,
                                               const llm::LlmResponse& response,
                                               std::uint64_t duration_ms) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value logprobs = json::Value::array();
  for (const auto& lp : response.logprobs) logprobs.push_back(token_logprob_value(lp));
  json::Value calls = json::Value::array();
  for (const auto& call : response.tool_calls()) calls.push_back(tool_call_value(call));
  json::Value p = json::Value::object();
  p["duration_ms"] = duration_ms;
  p["message"] = capture_message(c, response.message);
  p["meta"] = response.meta ? response.meta->to_value() : json::Value(nullptr);
  p["reasoning_content"] = captured_or_null(c, response.message.reasoning_content);
  p["response_text"] = capture_text(c, response.message.text()).to_value();
  p["stop_reason"] = response.stop_reason ? json::Value(*response.stop_reason) : json::Value(nullptr);
  p["token_logprobs"] = std::move(logprobs);
  p["tool_calls"] = std::move(calls);
  p["turn"] = turn;
  p["usage"] = token_usage_value(response.usage);
  inner_->record("llm_response", session_id, std::move(p));
}

void RlTrajectoryRecorder::record_tool_call(std::string_view session_id, std::uint64_t turn,
                                            const llm::ToolCall& call) const {
  if (!inner_) return;
  json::Value p = tool_call_value(call);
  p["turn"] = turn;
  inner_->record("tool_call", session_id, std::move(p));
}

void RlTrajectoryRecorder::record_tool_result(std::string_view session_id, std::uint64_t turn,
                                              std::string_view tool_call_id, std::string_view tool_name,
                                              std::string_view output, std::int32_t exit_code,
                                              std::uint64_t duration_ms,
                                              const std::optional<json::Value>& metadata,
                                              std::optional<std::string> error_kind) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value p = json::Value::object();
  p["duration_ms"] = duration_ms;
  p["error_kind"] = error_kind ? json::Value(std::move(*error_kind)) : json::Value(nullptr);
  p["exit_code"] = exit_code;
  p["metadata"] = metadata ? *metadata : json::Value(nullptr);
  p["output"] = capture_text(c, output).to_value();
  // Derived from the exit code alone: code 0 with an error kind of "parse_error" still counts as
  // success.
  p["success"] = exit_code == 0;
  p["tool"] = std::string(tool_name);
  p["tool_call_id"] = std::string(tool_call_id);
  p["turn"] = turn;
  inner_->record("tool_result", session_id, std::move(p));
}

void RlTrajectoryRecorder::record_context_compacted(std::string_view session_id,
                                                    std::uint64_t before_messages,
                                                    std::span<const llm::Message> after_messages,
                                                    float percent_before) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value p = json::Value::object();
  p["after_messages"] = static_cast<std::uint64_t>(after_messages.size());
  p["before_messages"] = before_messages;
  p["messages"] = capture_messages(c, after_messages);
  // JSON has no NaN or infinity, so such a value becomes null. Widening to double shows the
  // float's real value: 0.85f is written as 0.8500000238418579.
  p["percent_before"] =
      std::isfinite(percent_before) ? json::Value(static_cast<double>(percent_before)) : json::Value(nullptr);
  inner_->record("context_compacted", session_id, std::move(p));
}

void RlTrajectoryRecorder::record_execution_end(std::string_view session_id, bool success,
                                                const std::optional<std::string>& final_text,
                                                const std::optional<llm::TokenUsage>& usage,
                                                std::optional<std::uint64_t> tool_calls_count,
                                                const std::optional<std::string>& error_message) const {
  if (!inner_) return;
  const auto& c = inner_->config();
  json::Value p = json::Value::object();
  p["error_message"] = captured_or_null(c, error_message);
  p["response_text"] = captured_or_null(c, final_text);
  p["success"] = success;
  p["tool_calls_count"] = tool_calls_count ? json::Value(*tool_calls_count) : json::Value(nullptr);
  p["usage"] = usage ? token_usage_value(*usage) : json::Value(nullptr);
  inner_->record("execution_end", session_id, std::move(p));
}

}  // namespace nyx::rl_trajectory
