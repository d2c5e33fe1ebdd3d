/*
 * Converts flow events and their envelopes between C++ values, JSON values and the text lines of a
 * log. Writing goes from the envelope to its event, where a visit over the variant picks the
 * fields of the kind held. There are two reading paths: from_json works on a parsed value, while
 * from_line walks the text with a cursor so that its errors can carry a position. Both meet in
 * FlowEvent::from_json, because read_event gathers the members of an event into an object and
 * hands that over. The variant's index ties the pieces together: it selects the names when writing
 * and the case when reading.
 */
#include "flow/model/flow_event.hpp"

#include "base/json/error.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/text_record.hpp"
#include "base/text/hex_digit.hpp"

namespace nyx::flow {
namespace {

using json::RecordReader;
using json::Value;

// The position of a name is the index of its alternative in FlowEvent::Variant and also its case
// number in FlowEvent::from_json. A new kind therefore has to go to the same place in the variant,
// in both name tables and in that switch; for example "step_retrying" stands at 8, which is
// StepRetrying in the variant and case 8 when reading.
constexpr std::string_view kTypes[] = {
    "run_created",  "run_started",    "run_completed",  "run_failed",    "run_cancelled",
    "step_created", "step_started",   "step_completed", "step_retrying", "step_failed",
    "wait_created", "wait_completed", "hook_created",   "hook_received", "hook_disposed",
};
// In the same order as kTypes, since dotted_name() picks from it by the same variant index. These
// names are not consulted when an event is read.
constexpr std::string_view kDottedNames[] = {
    "flow.run.created",   "flow.run.started",   "flow.run.completed", "flow.run.failed",
    "flow.run.cancelled", "flow.step.created",  "flow.step.started",  "flow.step.completed",
    "flow.step.retrying", "flow.step.failed",   "flow.wait.created",  "flow.wait.completed",
    "flow.hook.created",  "flow.hook.received", "flow.hook.disposed",
};
// This compares only the counts. Two names swapped in the table would still compile and would
// label events with the wrong kind, so the order has to be kept by hand.
static_assert(std::size(kTypes) == std::variant_size_v<FlowEvent::Variant>);

// The positions matter: from_line switches on them, from 0 for run_id to 4 for event.
constexpr std::string_view kEnvelopeFields[] = {"run_id", "sequence", "event_id", "timestamp", "event"};
// Members that hold plain values: a key repeated inside them keeps the last.
constexpr std::string_view kPlainMembers[] = {"input", "output", "metadata", "payload"};

// Every kind's field names, "type" included, in declared order.
constexpr std::string_view kRunCreated[] = {"type", "spec", "input"};
constexpr std::string_view kRunStarted[] = {"type"};
constexpr std::string_view kRunCompleted[] = {"type", "output"};
constexpr std::string_view kRunFailed[] = {"type", "error"};
constexpr std::string_view kRunCancelled[] = {"type", "reason"};
constexpr std::string_view kStepCreated[] = {"type", "step_id", "step_name", "input", "retry"};
constexpr std::string_view kStepStarted[] = {"type", "step_id", "attempt"};
constexpr std::string_view kStepCompleted[] = {"type", "step_id", "output"};
constexpr std::string_view kStepRetrying[] = {"type", "step_id", "attempt", "error", "retry_after"};
constexpr std::string_view kStepFailed[] = {"type", "step_id", "attempt", "error"};
constexpr std::string_view kWaitCreated[] = {"type", "wait_id", "resume_at"};
constexpr std::string_view kWaitCompleted[] = {"type", "wait_id"};
constexpr std::string_view kHookCreated[] = {"type", "hook_id", "token", "metadata"};
constexpr std::string_view kHookReceived[] = {"type", "hook_id", "payload"};
constexpr std::string_view kHookDisposed[] = {"type", "hook_id"};

// Joins several lambdas into one callable, so that std::visit picks the lambda by the type of the
// alternative held. The visits below have no catch-all lambda, so a kind added to the variant does
// not compile until both to_json and to_value handle it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Deduces the base classes from the lambdas given, whose types cannot be written out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// An absent time becomes a JSON null, so the key is still present in the object, just as to_json
// writes it.
Value time_value(const std::optional<FlowTime>& t) { return t ? Value(format_flow_time(*t)) : Value(); }

bool is_plain_member(std::string_view key) {
  for (const auto name : kPlainMembers) {
    if (name == key) return true;
  }
  return false;
}

// For members that are records themselves, such as spec and retry. The plain names are passed
// along so that the rule for repeated keys also holds for plain values nested deeper inside.
json::ParseOptions record_parse() {
  json::ParseOptions options = json::kRecordParse;
  options.plain_members = kPlainMembers;
  return options;
}

// The event of a line, the last member but one of the envelope: its tag read
// where it stands, its fields from the members once it has been read whole,
// so their failures stand after it (and after the envelope's closing brace
// when that follows).
FlowEvent read_event(json::TextCursor& c) {
  c.skip_ws();
  // Refused before the value is consumed, so the position is the one just in front of it. In a
  // line whose event is [1], the error names the last character before the bracket.
  if (c.peek() != '{') c.invalid_type_here("internally tagged enum FlowEvent");
  // The kind is checked where the tag stands, so an unknown one fails there even if more of the
  // line follows. The callback chooses the parse options for each member by its key: plain values
  // are read with one set, the others with record_parse().
  auto tagged = json::read_tagged_object(c, "type", kTypes, [](std::string_view key) {
    return is_plain_member(key) ? json::kSkipParse : record_parse();
  });
  // Rebuilds the event as one object, so that the rules for each kind's fields live in from_json
  // alone and hold for both reading paths.
  Value object = Value::object();
  for (auto& [key, value] : tagged.members) {
    // A key given twice stays for the kind to refuse if it is one of its fields.
    if (object.contains(key)) {
      // The first value is replaced by a discarded marker instead of failing at once, because only
      // the kind knows whether the key matters. With "error" given twice, step_failed ends in a
      // duplicate field error, while a repeated key that the kind does not have is ignored.
      object[key] = Value(Value::value_t::discarded);
    } else {
      object[key] = std::move(value);
    }
  }
  // from_json looks the tag up again, so it is put back from the kind already recognised. The
  // assignment overwrites whatever stood under "type", so a repeated tag has to be refused
  // earlier, by read_tagged_object.
  object["type"] = kTypes[tagged.kind];
  return json::map_settled(c, '}', [&] { return FlowEvent::from_json(object); });
}

// A field of the envelope read where it stands.
template <class F>
auto map_here(json::TextCursor& c, const Value& v, F&& map) -> decltype(map(v)) {
  try {
    return map(v);
  } catch (const json::Error& e) {
    // Adds the cursor's position to an error that the mapping raised without one. This call has to
    // throw, as the function has no value to return after it.
    c.fail_here(e);
  }
}

}  // namespace

std::string_view FlowEvent::type_name() const { return kTypes[event_.index()]; }
std::string_view FlowEvent::dotted_name() const { return kDottedNames[event_.index()]; }

// The calls on the writer go straight to the text, so their order here is the order of the keys in
// the line. Reordering them changes the bytes of the log, though it would still be read back the
// same.
void FlowEvent::to_json(json::Writer& w) const {
  w.begin_object().field("type", type_name());
  std::visit(Overloaded{
                 [&](const RunCreated& e) { w.field("spec", e.spec).field("input", e.input); },
                 [&](const RunStarted&) {},
                 [&](const RunCompleted& e) { w.field("output", e.output); },
                 [&](const RunFailed& e) { w.field("error", e.error); },
                 [&](const RunCancelled& e) { w.field("reason", e.reason); },
                 [&](const StepCreated& e) {
                   w.field("step_id", e.step_id)
                       .field("step_name", e.step_name)
                       .field("input", e.input)
                       .field("retry", e.retry);
                 },
                 [&](const StepStarted& e) { w.field("step_id", e.step_id).field("attempt", e.attempt); },
                 [&](const StepCompleted& e) { w.field("step_id", e.step_id).field("output", e.output); },
                 [&](const StepRetrying& e) {
                   w.field("step_id", e.step_id).field("attempt", e.attempt).field("error", e.error);
                   // The key is written in either case and followed by exactly one value, the time
                   // or null. Leaving the key without a value would break the object.
                   w.key("retry_after");
                   if (e.retry_after) {
                     w.value(format_flow_time(*e.retry_after));
                   } else {
                     w.null();
                   }
                 },
                 [&](const StepFailed& e) {
                   w.field("step_id", e.step_id).field("attempt", e.attempt).field("error", e.error);
                 },
                 [&](const WaitCreated& e) {
                   w.field("wait_id", e.wait_id).field("resume_at", format_flow_time(e.resume_at));
                 },
                 [&](const WaitCompleted& e) { w.field("wait_id", e.wait_id); },
                 [&](const HookCreated& e) {
                   w.field("hook_id", e.hook_id).field("token", e.token).field("metadata", e.metadata);
                 },
                 [&](const HookReceived& e) { w.field("hook_id", e.hook_id).field("payload", e.payload); },
                 [&](const HookDisposed& e) { w.field("hook_id", e.hook_id); },
             },
             event_);
  w.end_object();
}

// Builds the same members as to_json, but as a value. A field added to a kind has to be added to
// both, and to from_json.
Value FlowEvent::to_value() const {
  Value v =
      std::visit(Overloaded{
                     [](const RunCreated& e) {
                       return Value{{"spec", e.spec.to_value()}, {"input", e.input}};
                     },
                     [](const RunStarted&) { return Value::object(); },
                     [](const RunCompleted& e) {
                       return Value{{"output", e.output}};
                     },
                     [](const RunFailed& e) {
                       return Value{{"error", e.error}};
                     },
                     [](const RunCancelled& e) {
                       // The optional is turned into a value by hand: the text if there is one,
                       // otherwise null.
                       return Value{{"reason", e.reason ? Value(*e.reason) : Value()}};
                     },
                     [](const StepCreated& e) {
                       return Value{{"step_id", e.step_id},
                                    {"step_name", e.step_name},
                                    {"input", e.input},
                                    {"retry", e.retry.to_value()}};
                     },
                     [](const StepStarted& e) {
                       return Value{{"step_id", e.step_id}, {"attempt", e.attempt}};
                     },
                     [](const StepCompleted& e) {
                       return Value{{"step_id", e.step_id}, {"output", e.output}};
                     },
                     [](const StepRetrying& e) {
                       return Value{{"step_id", e.step_id},
                                    {"attempt", e.attempt},
                                    {"error", e.error},
                                    {"retry_after", time_value(e.retry_after)}};
                     },
                     [](const StepFailed& e) {
                       return Value{{"step_id", e.step_id}, {"attempt", e.attempt}, {"error", e.error}};
                     },
                     [](const WaitCreated& e) {
                       return Value{{"wait_id", e.wait_id}, {"resume_at", format_flow_time(e.resume_at)}};
                     },
                     [](const WaitCompleted& e) {
                       return Value{{"wait_id", e.wait_id}};
                     },
                     [](const HookCreated& e) {
                       return Value{{"hook_id", e.hook_id}, {"token", e.token}, {"metadata", e.metadata}};
                     },
                     [](const HookReceived& e) {
                       return Value{{"hook_id", e.hook_id}, {"payload", e.payload}};
                     },
                     [](const HookDisposed& e) {
                       return Value{{"hook_id", e.hook_id}};
                     },
                 },
                 event_);
  // The tag can be added last because its place does not depend on insertion: objects of this
  // value type are written with their keys in order.
  v["type"] = type_name();
  return v;
}

// Picks the kind by its tag and then reads only that kind's fields. Fields are read one after
// another, so if several are missing or mistyped, the first one read here is the one reported.
FlowEvent FlowEvent::from_json(const Value& v) {
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum FlowEvent");
  const Value* tag = json::find_member(v, "type");
  if (tag == nullptr) throw json::missing_field("type");
  // An unknown name throws here, with the list of known ones. What comes back is a position in
  // kTypes, so the case numbers below follow that table.
  switch (json::variant_index(*tag, kTypes)) {
    case 0: {
      RecordReader r(v, "struct variant FlowEvent::RunCreated", kRunCreated);
      auto spec = r.required<WorkflowSpec>("spec");
      return RunCreated{std::move(spec), r.required<Value>("input")};
    }
    // There are no fields to read, so further members are ignored, whatever they hold.
    case 1: return RunStarted{};
    case 2: {
      RecordReader r(v, "struct variant FlowEvent::RunCompleted", kRunCompleted);
      return RunCompleted{r.required<Value>("output")};
    }
    case 3: {
      RecordReader r(v, "struct variant FlowEvent::RunFailed", kRunFailed);
      return RunFailed{r.required<std::string>("error")};
    }
    case 4: {
      RecordReader r(v, "struct variant FlowEvent::RunCancelled", kRunCancelled);
      return RunCancelled{r.optional<std::string>("reason")};
    }
    case 5: {
      RecordReader r(v, "struct variant FlowEvent::StepCreated", kStepCreated);
      StepCreated e;
      e.step_id = r.required<std::string>("step_id");
      e.step_name = r.required<std::string>("step_name");
      e.input = r.required<Value>("input");
      // A missing retry gives a default-constructed policy, so a line without the key is still
      // accepted and is written back with the policy spelled out.
      e.retry = r.defaulted<RetryPolicy>("retry", RetryPolicy{});
      return e;
    }
    case 6: {
      RecordReader r(v, "struct variant FlowEvent::StepStarted", kStepStarted);
      StepStarted e;
      e.step_id = r.required<std::string>("step_id");
      e.attempt = r.required<std::uint32_t>("attempt");
      return e;
    }
    case 7: {
      RecordReader r(v, "struct variant FlowEvent::StepCompleted", kStepCompleted);
      StepCompleted e;
      e.step_id = r.required<std::string>("step_id");
      e.output = r.required<Value>("output");
      return e;
    }
    case 8: {
      RecordReader r(v, "struct variant FlowEvent::StepRetrying", kStepRetrying);
      StepRetrying e;
      e.step_id = r.required<std::string>("step_id");
      e.attempt = r.required<std::uint32_t>("attempt");
      e.error = r.required<std::string>("error");
      // Absent and null both come out as an empty optional, unlike the resume_at of a wait, which
      // has to be there.
      e.retry_after = read_optional_flow_time(r, "retry_after");
      return e;
    }
    case 9: {
      RecordReader r(v, "struct variant FlowEvent::StepFailed", kStepFailed);
      StepFailed e;
      e.step_id = r.required<std::string>("step_id");
      e.attempt = r.required<std::uint32_t>("attempt");
      e.error = r.required<std::string>("error");
      return e;
    }
    case 10: {
      RecordReader r(v, "struct variant FlowEvent::WaitCreated", kWaitCreated);
      WaitCreated e;
      e.wait_id = r.required<std::string>("wait_id");
      e.resume_at = read_required_flow_time(r, "resume_at");
      return e;
    }
    case 11: {
      RecordReader r(v, "struct variant FlowEvent::WaitCompleted", kWaitCompleted);
      return WaitCompleted{r.required<std::string>("wait_id")};
    }
    case 12: {
      RecordReader r(v, "struct variant FlowEvent::HookCreated", kHookCreated);
      HookCreated e;
      e.hook_id = r.required<std::string>("hook_id");
      e.token = r.required<std::string>("token");
      e.metadata = r.required<Value>("metadata");
      return e;
    }
    case 13: {
      RecordReader r(v, "struct variant FlowEvent::HookReceived", kHookReceived);
      HookReceived e;
      e.hook_id = r.required<std::string>("hook_id");
      e.payload = r.required<Value>("payload");
      return e;
    }
    // Stands for index 14, the last kind. A kind appended to the variant needs a case of its own
    // here, otherwise it would be read as HookDisposed.
    default: {
      RecordReader r(v, "struct variant FlowEvent::HookDisposed", kHookDisposed);
      return HookDisposed{r.required<std::string>("hook_id")};
    }
  }
}

void FlowEventEnvelope::to_json(json::Writer& w) const {
  w.begin_object()
      .field("run_id", run_id)
      .field("sequence", sequence)
      .field("event_id", event_id)
      .field("timestamp", format_flow_time(timestamp))
      .field("event", event)
      .end_object();
}

// The writer appends to the string it is given, so that string has to outlive it. No line feed is
// added; line breaks inside texts are escaped, which keeps a record on one line.
std::string FlowEventEnvelope::to_line() const {
  std::string out;
  json::Writer w(out);
  to_json(w);
  return out;
}

Value FlowEventEnvelope::to_value() const {
  return Value{{"run_id", run_id},
               {"sequence", sequence},
               {"event_id", event_id},
               {"timestamp", format_flow_time(timestamp)},
               {"event", event.to_value()}};
}

FlowEventEnvelope FlowEventEnvelope::from_json(const Value& v) {
  RecordReader r(v, "struct FlowEventEnvelope", kEnvelopeFields);
  auto run_id = r.required<std::string>("run_id");
  auto sequence = r.required<std::uint64_t>("sequence");
  // Taken by hand instead of as a required string, so that an error names a UUID as what was
  // expected. A value of another type and a string that is no UUID give different errors.
  const Value* id = r.find("event_id");
  if (id == nullptr) throw json::missing_field("event_id");
  if (!id->is_string()) throw json::invalid_type(*id, "UUID");
  auto event_id = normalize_uuid(id->get_ref<const std::string&>());
  if (!event_id) throw json::invalid_value(*id, "UUID");
  auto timestamp = read_required_flow_time(r, "timestamp");
  return FlowEventEnvelope{std::move(run_id), sequence, std::move(*event_id), timestamp,
                           r.required<FlowEvent>("event")};
}

// Fields are read in the order of the text, not in the order of the struct, so the first fault in
// the line is the one reported. from_json uses a fixed order and may name another one when a line
// has several.
FlowEventEnvelope FlowEventEnvelope::from_line(std::string_view text) {
  json::TextCursor c(text);
  c.skip_ws();
  // Reached for an empty line or one of white space only.
  if (c.at_end()) c.peek_error("EOF while parsing a value");
  if (c.peek() != '{') c.invalid_type_here("struct FlowEventEnvelope");
  std::string run_id, event_id;
  std::uint64_t sequence = 0;
  FlowTime timestamp;
  // Optional because the event has no value until its key has been read.
  std::optional<FlowEvent> event;
  json::read_object_fields(c, kEnvelopeFields, [&](std::size_t f) {
    switch (f) {
      case 0: run_id = json::read_scalar<std::string>(c, "a string"); return;
      case 1: sequence = json::read_scalar<std::uint64_t>(c, "u64"); return;
      case 2:
        // The stored id is the normalized form, so an id given in upper case or without hyphens
        // compares equal to its lower-case hyphenated form afterwards.
        event_id = map_here(c, c.scalar("UUID"), [](const Value& v) {
          if (!v.is_string()) throw json::invalid_type(v, "UUID");
          auto id = normalize_uuid(v.get_ref<const std::string&>());
          if (!id) throw json::invalid_value(v, "UUID");
          return std::move(*id);
        });
        return;
      case 3:
        timestamp = map_here(c, c.scalar("an RFC 3339 formatted date and time string"), read_flow_time);
        return;
      default: event = read_event(c); return;
    }
  });
  // White space may follow the closing brace, but nothing else: a second record on the same line
  // is an error.
  c.skip_ws();
  if (!c.at_end()) c.peek_error("trailing characters");
  // Dereferencing the event relies on read_object_fields having thrown for a line in which one of
  // the five keys is missing.
  return FlowEventEnvelope{std::move(run_id), sequence, std::move(event_id), timestamp, std::move(*event)};
}

std::optional<std::string> normalize_uuid(std::string_view text) {
  // The length alone decides the form: 36 characters have to carry hyphens, 32 must not have any,
  // and other lengths, the empty text included, are refused.
  const bool hyphenated = text.size() == 36;
  if (!hyphenated && text.size() != 32) return std::nullopt;
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The groups have 8, 4, 4, 4 and 12 digits, which puts the hyphens at 8, 13, 18 and 23. A
    // hyphen elsewhere fails the digit check below.
    if (hyphenated && (i == 8 || i == 13 || i == 18 || i == 23)) {
      if (c != '-') return std::nullopt;
      out.push_back('-');
      continue;
    }
    if (text::hex_value(c) < 0) return std::nullopt;
    out.push_back(c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c);
    // Here the length of the output counts, not the input index, as it includes the hyphens
    // already added. After 8 digits it is 8 and a hyphen makes it 9; four more digits make it 13,
    // and so on to 36 at the end.
    if (!hyphenated && (out.size() == 8 || out.size() == 13 || out.size() == 18 || out.size() == 23)) {
      out.push_back('-');
    }
  }
  return out;
}

}  // namespace nyx::flow
