#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <napi.h>

namespace nyx::node {

// The members of the objects being built on one environment's JavaScript
// thread, innermost last: one buffer kept instead of one per object.
using PendingMembers = std::vector<napi_property_descriptor>;

// A new plain object whose members are gathered, then defined in one call in
// the order added: one engine call per object instead of one per member.
// Members are defined, not assigned: a "__proto__" key becomes an own member.
// Builders nest (a member's value may be built while its object gathers),
// the inner one built first.
class ObjectBuilder {
 public:
  explicit ObjectBuilder(Napi::Env env);
  ObjectBuilder(const ObjectBuilder&) = delete;
  ObjectBuilder& operator=(const ObjectBuilder&) = delete;
  ~ObjectBuilder();

  // The name is read when the object is built: it must outlive build().
  void add(const char* name, napi_value value);
  void add(const std::string& name, napi_value value);
  Napi::Object build();

 private:
  Napi::Env env_;
  PendingMembers& pending_;
  std::size_t start_;
};

}  // namespace nyx::node
