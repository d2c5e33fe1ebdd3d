// MemorySessionStore: the one provider class with native state, a core
// in-memory store registered under the object's instance id until the
// object is collected.

#include <string>

#include "sdk/node/arguments.hpp"
#include "sdk/node/typed_providers/memory_session_store_registry.hpp"
#include "sdk/node/typed_providers/provider_class_js.hpp"

namespace nyx::node {

namespace {

class MemorySessionStoreObject : public Napi::ObjectWrap<MemorySessionStoreObject> {
 public:
  static Napi::Function define(Napi::Env env) {
    return DefineClass(
        env, "MemorySessionStore",
        {InstanceAccessor<&MemorySessionStoreObject::backend, &MemorySessionStoreObject::set_backend>(
             "backend", kProviderFieldAttributes),
         InstanceAccessor<&MemorySessionStoreObject::instance_id, &MemorySessionStoreObject::set_instance_id>(
             "instanceId", kProviderFieldAttributes)});
  }

  // Collection destroys the object and with it the record, whose destructor
  // removes the registry entry: a short lock, no JavaScript.
  explicit MemorySessionStoreObject(const Napi::CallbackInfo& info) : ObjectWrap(info) {}

 private:
  Napi::Value backend(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), backend_); }
  void set_backend(const Napi::CallbackInfo& info, const Napi::Value& value) {
    backend_ = provider_converted(info.Env(), [&] { return read_string(value); });
  }
  Napi::Value instance_id(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), record_.instance_id);
  }
  void set_instance_id(const Napi::CallbackInfo& info, const Napi::Value& value) {
    record_.instance_id = provider_converted(info.Env(), [&] { return read_string(value); });
  }

  std::string backend_ = "memory";
  MemorySessionStoreRecord record_;
};

}  // namespace

void register_memory_session_store_class(Napi::Env env, Napi::Object exports) {
  exports.Set("MemorySessionStore", MemorySessionStoreObject::define(env));
}

}  // namespace nyx::node
