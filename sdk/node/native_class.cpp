/*
 * Builds JavaScript classes whose instances stand for native records, and makes those instances
 * from C++. Defining a class stores its constructor by name in the environment's state;
 * construct_native later looks it up there, so a class must be defined before its first object is
 * made. A per-thread flag, raised only around that instance creation, lets the default constructor
 * tell the module's own call from a script's `new`. The descriptor helpers at the end supply the
 * property lists that define_native_class sorts into prototype and static members.
 */
#include "sdk/node/native_class.hpp"

#include <cstdint>
#include <cstring>

#include "sdk/node/module_environment.hpp"

namespace nyx::node {

namespace {

// Per JavaScript thread: a Worker's construction never sees the main
// thread's flag.
thread_local bool native_construction = false;

// Raises the flag for one scope and puts back the value it found, not plain false, so a
// construction nested inside another leaves the outer one still marked. The destructor also runs
// when the scope is left by an exception.
class ConstructionScope {
 public:
  ConstructionScope() : previous_(native_construction) { native_construction = true; }
  ~ConstructionScope() { native_construction = previous_; }
  ConstructionScope(const ConstructionScope&) = delete;
  ConstructionScope& operator=(const ConstructionScope&) = delete;

 private:
  bool previous_;
};

// The default constructor. With the flag down it leaves a JavaScript exception pending and returns
// nullptr; with it up it hands back the bare `this`, which carries no record until
// NativeClass::attach wraps one.
napi_value refuse_or_accept_construction(napi_env env, napi_callback_info info) {
  napi_value self = nullptr;
  napi_get_cb_info(env, info, nullptr, nullptr, &self, nullptr);
  if (!native_construction) {
    throw_to_js(env, make_js_error(env, JsFailure{std::string(kGenericFailure),
                                                  "Class contains no `constructor`, can not new it!"}));
    return nullptr;
  }
  return self;
}

}  // namespace

namespace detail {

bool native_construction_active() { return native_construction; }

Napi::Function define_native_class(Napi::Env env, const char* name,
                                   const std::vector<napi_property_descriptor>& properties,
                                   napi_callback own_constructor) {
  // The class template gets zero properties here; they are all added further down, once the
  // constructor exists.
  napi_value constructor = nullptr;
  napi_status status = napi_define_class(env, name, NAPI_AUTO_LENGTH,
                                         own_constructor ? own_constructor : refuse_or_accept_construction,
                                         nullptr, 0, nullptr, &constructor);
  if (status != napi_ok) throw Napi::Error::New(env, std::string("Failed to define class `") + name + "`");
  // Defined on the prototype as plain functions, not through the class
  // template: a template's methods refuse a foreign `this` with V8's own
  // "Illegal invocation" before the method can say which class it wanted.
  std::vector<napi_property_descriptor> statics;
  std::vector<napi_property_descriptor> instance;
  for (auto p : properties) {
    if (p.attributes & napi_static) {
      // The static bit only sorts the entry. Being defined on the constructor object itself is
      // what makes the member static, so the bit is dropped from the copy.
      p.attributes = static_cast<napi_property_attributes>(p.attributes & ~napi_static);
      statics.push_back(p);
    } else {
      instance.push_back(p);
    }
  }
  Napi::Function ctor(env, constructor);
  Napi::Object prototype = ctor.Get("prototype").As<Napi::Object>();
  if (napi_define_properties(env, prototype, instance.size(), instance.data()) != napi_ok ||
      napi_define_properties(env, ctor, statics.size(), statics.data()) != napi_ok) {
    throw Napi::Error::New(env, std::string("Failed to define the properties of class `") + name + "`");
  }
  auto& constructors = module_environment(env).class_constructors;
  // The persistent reference keeps the constructor reachable after this call's handles are gone;
  // construct_native depends on it.
  constructors[name] = Napi::Persistent(ctor);
  return ctor;
}

Napi::Object construct_native(Napi::Env env, const char* name) {
  auto& constructors = module_environment(env).class_constructors;
  auto it = constructors.find(name);
  if (it == constructors.end()) {
    throw JsException(std::string(kGenericFailure),
                      std::string("Failed to find the constructor of class `") + name + "`");
  }
  Napi::Function constructor = it->second.Value();
  if (constructor.IsEmpty()) {
    throw JsException(std::string(kGenericFailure),
                      std::string("Failed to get constructor reference of class `") + name + "`");
  }
  napi_value instance = nullptr;
  napi_status status;
  {
    // The inner block ends the scope right after the constructor has run, so the flag is down
    // again before the status is handled.
    ConstructionScope scope;
    status = napi_new_instance(env, constructor, 0, nullptr, &instance);
  }
  if (status != napi_ok) {
    // An exception the constructor left pending is cleared first, so the JsException thrown next
    // is the one reported, with the status name as its code.
    if (status == napi_pending_exception) clear_pending_exception(env);
    throw JsException(std::string(status_name(status)),
                      std::string("Failed to construct class `") + name + "`");
  }
  return Napi::Object(env, instance);
}

}  // namespace detail

napi_property_descriptor method_property(const char* name, napi_callback callback) {
  return napi_property_descriptor{
      name,
      nullptr,
      callback,
      nullptr,
      nullptr,
      nullptr,
      static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable),
      nullptr};
}

// The added static bit is read by define_native_class, which then places the method on the
// constructor.
napi_property_descriptor static_method_property(const char* name, napi_callback callback) {
  napi_property_descriptor d = method_property(name, callback);
  d.attributes = static_cast<napi_property_attributes>(d.attributes | napi_static);
  return d;
}

// The callback sits in the getter slot and the setter slot stays null, which is what makes the
// property read-only; writable does not apply to accessors.
napi_property_descriptor getter_property(const char* name, napi_callback callback) {
  return napi_property_descriptor{name,
                                  nullptr,
                                  nullptr,
                                  callback,
                                  nullptr,
                                  nullptr,
                                  static_cast<napi_property_attributes>(napi_enumerable | napi_configurable),
                                  nullptr};
}

}  // namespace nyx::node
