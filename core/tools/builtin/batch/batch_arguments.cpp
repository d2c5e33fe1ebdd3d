/*
 * Checks the JSON arguments of a batch and turns them into a list of invocations and a
 * concurrency. Faults of the batch as a whole end the read with a message. A malformed element is
 * mostly kept, with an empty name or empty arguments, so that it can fail alone when it is run.
 */
#include "core/tools/builtin/batch/batch_arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/json/as_u64.hpp"

namespace nyx::tools::builtin {

namespace {

BatchInvocation parse_invocation(std::size_t index, const json::Value& element) {
  BatchInvocation call;
  call.index = index;
  call.args = json::Value::object();
  if (!element.is_object()) return call;
  if (auto it = element.find("tool"); it != element.end() && it->is_string())
    call.tool = it->get<std::string>();
  if (auto it = element.find("id"); it != element.end() && it->is_string()) call.id = it->get<std::string>();
  if (auto it = element.find("args"); it != element.end()) call.args = *it;
  return call;
}

// Matches the exact string only; elements of another shape pass here and are left to
// parse_invocation.
bool names_batch(const json::Value& element) {
  if (!element.is_object()) return false;
  auto it = element.find("tool");
  return it != element.end() && it->is_string() && it->get_ref<const std::string&>() == "batch";
}

}  // namespace

std::variant<BatchArguments, std::string> read_batch_arguments(const json::Value& args) {
  const json::Value* list = nullptr;
  if (args.is_object()) {
    if (auto it = args.find("invocations"); it != args.end() && it->is_array()) list = &*it;
  }
  if (!list) return std::string("invocations parameter is required");
  if (list->empty()) return std::string("invocations array must not be empty");
  if (list->size() > kMaxBatchInvocations) {
    return fmt::format("batch accepts at most {} invocations", kMaxBatchInvocations);
  }
  BatchArguments out;
  if (auto it = args.find("max_concurrency"); it != args.end()) {
    const auto n = json::as_u64(*it);
    if (!n || *n == 0) return std::string("max_concurrency must be a positive integer");
    // A request for 40 is lowered to 16 without an error, while 0 is refused above.
    out.requested_concurrency = std::min(*n, kMaxBatchConcurrency);
  }
  if (std::any_of(list->begin(), list->end(), names_batch)) {
    return std::string("nested batch calls are not allowed");
  }
  out.invocations.reserve(list->size());
  // The index is the zero-based place in the input, by which the report later names the failed
  // calls.
  for (std::size_t i = 0; i < list->size(); ++i) out.invocations.push_back(parse_invocation(i, (*list)[i]));
  return out;
}

}  // namespace nyx::tools::builtin
