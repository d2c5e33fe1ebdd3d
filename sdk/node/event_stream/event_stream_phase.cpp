#include "sdk/node/event_stream/event_stream_phase.hpp"

namespace nyx::node {

StreamStep stream_step(StreamPhase phase, StreamInput input, std::size_t waiting) {
  using enum StreamPhase;
  using enum StreamInput;
  using enum StreamAction;
  switch (phase) {
    case Idle:
      if (input == ReadAsked) return {Reading, Queue};
      break;
    case Reading:
      switch (input) {
        case ReadAsked: return {Reading, Queue};
        case ItemTaken: return {waiting > 1 ? Reading : Idle, SettleFirst};
        case NothingSent: return {AwaitingItem, ArmWake};
        // The last event is not handed out yet: a host that has seen it may
        // send its next request, which the session must be free to take.
        case LastTaken: return {Releasing, StartRelease};
        default: break;
      }
      break;
    case AwaitingItem:
      if (input == ReadAsked) return {AwaitingItem, Queue};
      if (input == Woken) return {waiting > 0 ? Reading : Idle, None};
      break;
    case Releasing:
      if (input == ReadAsked) return {Releasing, Queue};
      // The only way to the end.
      if (input == Released) return {Ended, SettleLastThenEnd};
      // The others read on: the last event, if still held, is released again.
      if (input == ReleaseFailed) return {waiting > 1 ? Reading : Idle, SettleFirst};
      break;
    case Ended: return {Ended, input == ReadAsked ? AnswerEnd : None};
  }
  // Nothing is on its way for the waiting calls: they fail rather than hang.
  if (input == StepFailed) return {Idle, RejectAll};
  // A wake or a release that a failed step already gave up on.
  return {phase, None};
}

}  // namespace nyx::node
