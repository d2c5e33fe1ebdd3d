// S3WorkspaceBackend: a workspace kind and a whole S3 configuration, read
// and checked as one record on construction and on every assignment.

#include <string>

#include "sdk/node/arguments.hpp"
#include "sdk/node/typed_providers/provider_class_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node {

namespace {

// A new plain object each time, so changing it changes no backend; fields
// in reading order, unset ones left out.
Napi::Object s3_config_js_object(Napi::Env env, const JsS3BackendConfig& c) {
  auto out = Napi::Object::New(env);
  // Serves the optional strings and flags; an empty optional adds no key, so a reader sees the
  // property as missing rather than null.
  const auto value = [&](const char* key, const auto& v) {
    if (v) out.Set(key, *v);
  };
  // A JavaScript number is a double, so integers beyond 2^53 may come back rounded.
  const auto number = [&](const char* key, const std::optional<std::int64_t>& v) {
    if (v) out.Set(key, Napi::Number::New(env, static_cast<double>(*v)));
  };
  value("endpoint", c.endpoint);
  value("region", c.region);
  out.Set("accessKeyId", c.access_key_id);
  out.Set("secretAccessKey", c.secret_access_key);
  value("sessionToken", c.session_token);
  out.Set("bucket", c.bucket);
  out.Set("prefix", c.prefix);
  value("forcePathStyle", c.force_path_style);
  number("maxReadBytes", c.max_read_bytes);
  value("searchEnabled", c.search_enabled);
  number("maxObjectsScanned", c.max_objects_scanned);
  number("maxGrepBytesPerObject", c.max_grep_bytes_per_object);
  number("searchConcurrency", c.search_concurrency);
  return out;
}

// The constructor marks each object with this tag and self() asks for the same one, so both must
// use this constant and no other class may share it.
constexpr napi_type_tag kS3WorkspaceBackendTag = {0x8a99ccb4d9de4375ull, 0x8e295bef736fe203ull};

// Holds the kind and the configuration as C++ values. The accessors convert on each read and
// write, so no JavaScript object passed in is kept.
class S3WorkspaceBackendObject : public Napi::ObjectWrap<S3WorkspaceBackendObject> {
 public:
  // The class is defined without properties; the accessors are added afterwards through the helper
  // shared with the other provider classes, kind before s3.
  static Napi::Function define(Napi::Env env) {
    auto constructor = DefineClass(env, "S3WorkspaceBackend", {});
    define_provider_fields(
        constructor, {Napi::PropertyDescriptor::Accessor<&kind, &set_kind>("kind", kProviderFieldAttributes),
                      Napi::PropertyDescriptor::Accessor<&s3, &set_s3>("s3", kProviderFieldAttributes)});
    return constructor;
  }

  // The configuration is read in the initialiser list, so the object is tagged only after s3_
  // holds its value.
  explicit S3WorkspaceBackendObject(const Napi::CallbackInfo& info)
      : ObjectWrap(info), s3_(provider_converted(info.Env(), [&] { return read_js_s3_config(info[0]); })) {
    tag_provider_object(info, kS3WorkspaceBackendTag);
  }

 private:
  static S3WorkspaceBackendObject& self(const Napi::CallbackInfo& info) {
    return provider_self<S3WorkspaceBackendObject>(info, kS3WorkspaceBackendTag, "S3WorkspaceBackend");
  }

  static Napi::Value kind(const Napi::CallbackInfo& info) {
    return provider_converted(info.Env(), [&] { return Napi::String::New(info.Env(), self(info).kind_); });
  }
  static void set_kind(const Napi::CallbackInfo& info) {
    // An assignment evaluates its right side first, so the argument is converted before the
    // receiver is looked up.
    provider_converted(info.Env(), [&] { self(info).kind_ = provider_string_argument(info); });
  }
  static Napi::Value s3(const Napi::CallbackInfo& info) {
    // The caller gets a copy: setting backend.s3.bucket changes that copy alone, and a change
    // takes effect only when a whole object is assigned to s3.
    return provider_converted(info.Env(), [&] { return s3_config_js_object(info.Env(), self(info).s3_); });
  }
  static void set_s3(const Napi::CallbackInfo& info) {
    provider_converted(info.Env(), [&] {
      // The receiver is resolved before the argument's properties are read. The new record is
      // complete before it is assigned, so a read that throws leaves the old configuration in
      // place.
      auto& object = self(info);
      object.s3_ = read_js_s3_config(info[0]);
    });
  }

  // Only the starting value: the setter accepts another string without comparing it to known
  // kinds, and an unsupported one is refused when the workspace is selected.
  std::string kind_ = "s3";
  JsS3BackendConfig s3_;
};

}  // namespace

void register_s3_workspace_backend_class(Napi::Env env, Napi::Object exports) {
  exports.Set("S3WorkspaceBackend", S3WorkspaceBackendObject::define(env));
}

}  // namespace nyx::node
