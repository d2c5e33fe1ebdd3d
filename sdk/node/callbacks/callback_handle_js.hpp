#pragma once

// A host function callable from any thread: wrapped once at registration so
// that it always answers with an envelope, and turned into a thread-safe
// function of its environment. Shared by its owner; the last holder releases
// it. Once the environment is torn down every call is refused ("Closing")
// and every call still waiting is abandoned.

#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include <napi.h>

#include "sdk/node/callbacks/reply_port.hpp"

namespace nyx::node {

// One call on its way to the JavaScript thread. `run` gets the wrapped
// function; a call destroyed unrun (teardown) abandons its reply.
class PostedCall {
 public:
  virtual ~PostedCall() = default;
  virtual void run(Napi::Env env, Napi::Function wrapped) = 0;
  // The reply to abandon when the environment goes first; may be null.
  virtual std::shared_ptr<PendingReply> pending() const = 0;
};

class CallbackHandle {
 public:
  // JavaScript thread: wraps `user` and makes the thread-safe function.
  // Throws Napi::Error when either fails.
  static std::shared_ptr<CallbackHandle> create(Napi::Env env, Napi::Value user);

  ~CallbackHandle();
  CallbackHandle(const CallbackHandle&) = delete;
  CallbackHandle& operator=(const CallbackHandle&) = delete;

  // Any thread, never blocks. Nothing when queued, else the status name of
  // the refusal ("Closing", "QueueFull").
  std::optional<std::string> post(std::unique_ptr<PostedCall> call);

  // Environment teardown: refuse later calls, abandon the waiting ones.
  void close();

  struct State;  // shared with the thread-safe function and the environment

 private:
  explicit CallbackHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace nyx::node
