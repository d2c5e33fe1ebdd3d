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
Napi::Object s3_config_object(Napi::Env env, const JsS3BackendConfig& c) {
  auto out = Napi::Object::New(env);
  const auto text = [&](const char* key, const std::optional<std::string>& v) {
    if (v) out.Set(key, Napi::String::New(env, *v));
  };
  const auto flag = [&](const char* key, const std::optional<bool>& v) {
    if (v) out.Set(key, Napi::Boolean::New(env, *v));
  };
  const auto number = [&](const char* key, const std::optional<std::int64_t>& v) {
    if (!v) return;
    napi_value n = nullptr;
    napi_create_int64(env, *v, &n);
    out.Set(key, Napi::Value(env, n));
  };
  text("endpoint", c.endpoint);
  text("region", c.region);
  text("accessKeyId", c.access_key_id);
  text("secretAccessKey", c.secret_access_key);
  text("sessionToken", c.session_token);
  text("bucket", c.bucket);
  text("prefix", c.prefix);
  flag("forcePathStyle", c.force_path_style);
  number("maxReadBytes", c.max_read_bytes);
  flag("searchEnabled", c.search_enabled);
  number("maxObjectsScanned", c.max_objects_scanned);
  number("maxGrepBytesPerObject", c.max_grep_bytes_per_object);
  number("searchConcurrency", c.search_concurrency);
  return out;
}

class S3WorkspaceBackendObject : public Napi::ObjectWrap<S3WorkspaceBackendObject> {
 public:
  static Napi::Function define(Napi::Env env) {
    return DefineClass(
        env, "S3WorkspaceBackend",
        {InstanceAccessor<&S3WorkspaceBackendObject::kind, &S3WorkspaceBackendObject::set_kind>(
             "kind", kProviderFieldAttributes),
         InstanceAccessor<&S3WorkspaceBackendObject::s3, &S3WorkspaceBackendObject::set_s3>(
             "s3", kProviderFieldAttributes)});
  }

  explicit S3WorkspaceBackendObject(const Napi::CallbackInfo& info)
      : ObjectWrap(info), s3_(provider_converted(info.Env(), [&] { return read_js_s3_config(info[0]); })) {}

 private:
  Napi::Value kind(const Napi::CallbackInfo& info) { return Napi::String::New(info.Env(), kind_); }
  void set_kind(const Napi::CallbackInfo& info, const Napi::Value& value) {
    kind_ = provider_converted(info.Env(), [&] { return read_string(value); });
  }
  Napi::Value s3(const Napi::CallbackInfo& info) { return s3_config_object(info.Env(), s3_); }
  void set_s3(const Napi::CallbackInfo& info, const Napi::Value& value) {
    s3_ = provider_converted(info.Env(), [&] { return read_js_s3_config(value); });
  }

  std::string kind_ = "s3";
  JsS3BackendConfig s3_;
};

}  // namespace

void register_s3_workspace_backend_class(Napi::Env env, Napi::Object exports) {
  exports.Set("S3WorkspaceBackend", S3WorkspaceBackendObject::define(env));
}

}  // namespace nyx::node
