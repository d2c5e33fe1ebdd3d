#pragma once

// The phases of an event stream and the one transition every event of it
// goes through. Pure: the JavaScript side keeps the waiting calls and the
// events, feeds each event in, and carries out the action that comes back.

#include <cstddef>

namespace nyx::node {

enum class StreamPhase {
  Idle,          // nothing on its way and no call waiting
  Reading,       // calls wait; the JavaScript thread takes what the run has sent
  AwaitingItem,  // calls wait for the run to send more; a wake is armed
  Releasing,     // the last event (or the channel's end) is held until the session is released
  Ended,         // the release was seen: every call is done
};

enum class StreamInput {
  ReadAsked,      // next() was called
  ItemTaken,      // the read took an event that does not end the stream
  NothingSent,    // the read found the channel empty
  LastTaken,      // the read took the stream's last event, or met the channel's end
  Woken,          // the run sent more, or closed the channel
  Released,       // the session was released: the end may go out
  ReleaseFailed,  // the wait for the release failed instead
  StepFailed,     // an action could not be carried out
};

enum class StreamAction {
  None,
  Queue,              // the asking call waits, in call order
  AnswerEnd,          // the asking call gets the end at once
  SettleFirst,        // the first waiting call gets the event or the failure at hand
  ArmWake,            // wait for the run to send
  StartRelease,       // wait, off the JavaScript thread, for the session's release
  SettleLastThenEnd,  // the first waiting call gets the last event, if any; the others the end
  RejectAll,          // every waiting call fails with the failure at hand
};

struct StreamStep {
  StreamPhase phase;
  StreamAction action;
  bool operator==(const StreamStep&) const = default;
};

// `waiting` counts the calls queued before `input`.
StreamStep stream_step(StreamPhase phase, StreamInput input, std::size_t waiting);

}  // namespace nyx::node
