#include "sdk/node/object_builder.hpp"

#include "sdk/node/module_environment.hpp"

namespace nyx::node {

ObjectBuilder::ObjectBuilder(Napi::Env env)
    : env_(env), pending_(module_environment(env).pending_members), start_(pending_.size()) {}

ObjectBuilder::~ObjectBuilder() { pending_.resize(start_); }

// A name given as C text is made an engine string by the defining call
// itself, straight into the engine's string table.
void ObjectBuilder::add(const char* name, napi_value value) {
  pending_.push_back({name, nullptr, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr});
}

// C text ends at the first NUL: a name holding one goes as a string.
void ObjectBuilder::add(const std::string& name, napi_value value) {
  if (name.find('\0') == std::string::npos) return add(name.c_str(), value);
  napi_value key = Napi::String::New(env_, name);
  pending_.push_back({nullptr, key, nullptr, nullptr, nullptr, value, napi_default_jsproperty, nullptr});
}

Napi::Object ObjectBuilder::build() {
  auto out = Napi::Object::New(env_);
  if (pending_.size() > start_ &&
      napi_define_properties(env_, out, pending_.size() - start_, pending_.data() + start_) != napi_ok) {
    throw Napi::Error::New(env_);
  }
  pending_.resize(start_);
  return out;
}

}  // namespace nyx::node
