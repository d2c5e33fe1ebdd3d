// MemorySessionStore: the one provider class with native state, a core
// in-memory store registered under the object's instance id until the
// object is collected.

#include <memory>
#include <string>

#include "sdk/node/typed_providers/memory_session_store_registry.hpp"
#include "sdk/node/typed_providers/provider_class_js.hpp"

namespace nyx::node {

namespace {

// An object carrying this tag is unwrapped as a MemorySessionStoreObject, so no other class may
// use the same value.
constexpr napi_type_tag kMemorySessionStoreTag = {0x60737a0d23fd4e83ull, 0x90f24af28ba1d5b0ull};

class MemorySessionStoreObject : public Napi::ObjectWrap<MemorySessionStoreObject> {
 public:
  static Napi::Function define(Napi::Env env) {
    // The member list is empty because both fields are added to the prototype below, with
    // accessors that check the tag before they unwrap.
    auto constructor = DefineClass(env, "MemorySessionStore", {});
    define_provider_fields(constructor, {Napi::PropertyDescriptor::Accessor<&backend, &set_backend>(
                                             "backend", kProviderFieldAttributes),
                                         Napi::PropertyDescriptor::Accessor<&instance_id, &set_instance_id>(
                                             "instanceId", kProviderFieldAttributes)});
    return constructor;
  }

  // Collection destroys the object and with it the record, whose destructor
  // removes the registry entry: a short lock, no JavaScript.
  explicit MemorySessionStoreObject(const Napi::CallbackInfo& info)
      : ObjectWrap(info),
        record_(provider_converted(info.Env(), [] { return std::make_unique<MemorySessionStoreRecord>(); })) {
    // Tagging comes last: if making the record fails, the object stays untagged and the accessors
    // refuse it.
    tag_provider_object(info, kMemorySessionStoreTag);
  }

 private:
  // Every accessor goes through here, so a getter borrowed onto a foreign object ends in an
  // invalid-argument error.
  static MemorySessionStoreObject& self(const Napi::CallbackInfo& info) {
    return provider_self<MemorySessionStoreObject>(info, kMemorySessionStoreTag, "MemorySessionStore");
  }

  static Napi::Value backend(const Napi::CallbackInfo& info) {
    return provider_converted(info.Env(), [&] { return Napi::String::New(info.Env(), self(info).backend_); });
  }
  static void set_backend(const Napi::CallbackInfo& info) {
    // Only the text that later reads return changes; the record and its registered store stay as
    // they are, and the text is not checked here.
    provider_converted(info.Env(), [&] { self(info).backend_ = provider_string_argument(info); });
  }
  static Napi::Value instance_id(const Napi::CallbackInfo& info) {
    return provider_converted(info.Env(),
                              [&] { return Napi::String::New(info.Env(), self(info).record_->instance_id); });
  }
  static void set_instance_id(const Napi::CallbackInfo& info) {
    // The registry is not told of the new id. After changing "a" to "b", the object selects
    // whatever "b" names, while its own store can still be found under "a" for as long as it
    // lives. The record's destructor then looks under "b", so the entry for "a" waits for a later
    // sweep.
    provider_converted(info.Env(), [&] { self(info).record_->instance_id = provider_string_argument(info); });
  }

  // An untouched object thus reads as backend "memory" plus an instanceId, the shape
  // read_js_session_store takes.
  std::string backend_ = "memory";
  std::unique_ptr<MemorySessionStoreRecord> record_;
};

}  // namespace

void register_memory_session_store_class(Napi::Env env, Napi::Object exports) {
  exports.Set("MemorySessionStore", MemorySessionStoreObject::define(env));
}

}  // namespace nyx::node
