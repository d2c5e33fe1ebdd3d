#pragma once

// Classes whose objects the module makes (Agent, Session, ...): the
// constructor refuses JavaScript's `new` unless the class brings its own,
// instances carry a type tag so a method called with a foreign `this` is
// refused before its record is read, and each instance owns one native
// record, dropped by its finalizer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <napi.h>

#include "sdk/node/js_error.hpp"

namespace nyx::node {

namespace detail {

// Defines the class `name` with `properties` on its prototype (and statics)
// and stores its constructor in the environment's state under `name`.
// `constructor` is the class's own answer to `new` (nullptr: refused).
Napi::Function define_native_class(Napi::Env env, const char* name,
                                   const std::vector<napi_property_descriptor>& properties,
                                   napi_callback constructor = nullptr);
// True while construct_native makes an object on this thread: a class's own
// constructor then returns at once and the module attaches the record.
bool native_construction_active();
// A new instance of the class `name` while the native-construction flag of
// this thread is set; throws JsException with the failing step's text.
Napi::Object construct_native(Napi::Env env, const char* name);
// One tag per class name, derived from the name so every environment agrees;
// computed at compile time, never looked up on the call path.
constexpr napi_type_tag class_tag(const char* name) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const char* p = name; *p; ++p) h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211ULL;
  return napi_type_tag{0x6e79782d636c6173ULL, h};
}

}  // namespace detail

template <class Record>
class NativeClass {
 public:
  explicit constexpr NativeClass(const char* name) : NativeClass(name, name) {}
  // `native_name` is what the unwrap failures call the record's type.
  constexpr NativeClass(const char* name, const char* native_name)
      : name_(name), native_name_(native_name), tag_(detail::class_tag(name)) {}

  const char* name() const { return name_; }

  Napi::Function define(Napi::Env env, const std::vector<napi_property_descriptor>& properties,
                        napi_callback constructor = nullptr) const {
    return detail::define_native_class(env, name_, properties, constructor);
  }

  // A new JavaScript object holding `record`; every call makes a new object.
  Napi::Object make(Napi::Env env, Record record) const {
    Napi::Object object = detail::construct_native(env, name_);
    attach(env, object, std::move(record));
    return object;
  }

  // Gives `object` (a new instance of this class) its record and tag.
  void attach(Napi::Env env, Napi::Object object, Record record) const {
    auto* owned = new Record(std::move(record));
    napi_status status = napi_wrap(
        env, object, owned, [](napi_env, void* data, void*) { delete static_cast<Record*>(data); }, nullptr,
        nullptr);
    if (status != napi_ok) {
      delete owned;
      throw JsException(std::string(status_name(status)),
                        std::string("Failed to wrap native object of class `") + name_ + "`");
    }
    napi_type_tag_object(env, object, &tag_);
  }

  // The record of a method's `this`; anything else is refused.
  Record& unwrap_this(const Napi::CallbackInfo& info) const {
    return unwrap(info.Env(), info.This(), "Failed to unwrap exclusive reference of `");
  }

  // The record of an argument that must be an object of this class.
  Record& recover(const Napi::Value& value) const {
    return unwrap(value.Env(), value, "Failed to recover `");
  }

 private:
  // Every method call passes here: the failure's text is made only on failure.
  Record& unwrap(napi_env env, napi_value value, const char* failure) const {
    napi_valuetype type = napi_undefined;
    napi_typeof(env, value, &type);
    bool tagged = false;
    if (type == napi_object) napi_check_object_type_tag(env, value, &tag_, &tagged);
    void* data = nullptr;
    if (!tagged || napi_unwrap(env, value, &data) != napi_ok || data == nullptr) {
      throw JsException(std::string(kInvalidArg),
                        std::string(failure) + native_name_ + "` type from napi value");
    }
    return *static_cast<Record*>(data);
  }

  const char* name_;
  const char* native_name_;
  napi_type_tag tag_;
};

// Property descriptors for the prototype: methods writable, enumerable and
// configurable; getters read-only, enumerable and configurable.
napi_property_descriptor method_property(const char* name, napi_callback callback);
napi_property_descriptor static_method_property(const char* name, napi_callback callback);
napi_property_descriptor getter_property(const char* name, napi_callback callback);

}  // namespace nyx::node
