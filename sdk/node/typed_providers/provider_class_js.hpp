#pragma once

// What the provider classes share: their fields are accessors on the
// prototype, each object carries its class's type tag, and a conversion
// failure in a constructor or setter leaves as the JavaScript error it
// stands for.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include <napi.h>

#include "sdk/node/arguments.hpp"
#include "sdk/node/js_error.hpp"

namespace nyx::node {

inline constexpr auto kProviderFieldAttributes =
    static_cast<napi_property_attributes>(napi_enumerable | napi_configurable);

// node-addon-api turns only a Napi::Error into a JavaScript exception; any
// other exception leaving a constructor or accessor would end the process.
template <class F>
auto provider_converted(Napi::Env env, F body) {
  try {
    return body();
  } catch (const Napi::Error&) {
    throw;
  } catch (...) {
    throw Napi::Error(env, make_js_error(env, failure_of(std::current_exception())));
  }
}

// The string argument at `index` of a constructor or setter.
inline std::string provider_string_argument(const Napi::CallbackInfo& info, std::size_t index = 0) {
  return provider_converted(info.Env(), [&] { return read_string(info[index]); });
}

// The fields go on the prototype by hand rather than as ObjectWrap instance
// accessors: those unwrap `this` before any check, and napi_unwrap hands out
// whatever another class wrapped, so a getter borrowed onto another provider
// object (`get.call(other)`) would read foreign memory.
inline void define_provider_fields(const Napi::Function& constructor,
                                   const std::vector<Napi::PropertyDescriptor>& fields) {
  constructor.Get("prototype").As<Napi::Object>().DefineProperties(fields);
}

inline void tag_provider_object(const Napi::CallbackInfo& info, const napi_type_tag& tag) {
  info.This().As<Napi::Object>().TypeTag(&tag);
}

// The native object behind `this`, once its tag shows it is one of T's.
template <class T>
T& provider_self(const Napi::CallbackInfo& info, const napi_type_tag& tag, const char* class_name) {
  Napi::Value self = info.This();
  if (!self.IsObject() || !self.As<Napi::Object>().CheckTypeTag(&tag)) {
    throw Napi::Error(info.Env(),
                      make_js_error(info.Env(), {std::string(kInvalidArg),
                                                 std::string("Failed to unwrap exclusive reference of `") +
                                                     class_name + "` type from napi value"}));
  }
  return *Napi::ObjectWrap<T>::Unwrap(self.As<Napi::Object>());
}

// The classes by file, each adding its constructors to `exports`.
void register_string_provider_classes(Napi::Env env, Napi::Object exports);
void register_memory_session_store_class(Napi::Env env, Napi::Object exports);
void register_s3_workspace_backend_class(Napi::Env env, Napi::Object exports);

}  // namespace nyx::node
