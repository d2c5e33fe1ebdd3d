// The provider classes made of strings only: a discriminator fixed by the
// constructor, then the fields it takes from its arguments in order.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/node/arguments.hpp"
#include "sdk/node/typed_providers/provider_class_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node {

namespace {

template <class Spec>
class StringProviderObject : public Napi::ObjectWrap<StringProviderObject<Spec>> {
  using Base = Napi::ObjectWrap<StringProviderObject<Spec>>;
  static constexpr std::size_t kFieldCount = Spec::kFields.size();

 public:
  static Napi::Function define(Napi::Env env) {
    std::vector<typename Base::PropertyDescriptor> fields;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      fields.push_back(Base::InstanceAccessor(Spec::kFields[i], &StringProviderObject::get,
                                              &StringProviderObject::set, kProviderFieldAttributes,
                                              reinterpret_cast<void*>(i)));
    }
    return Base::DefineClass(env, Spec::kClassName, fields);
  }

  explicit StringProviderObject(const Napi::CallbackInfo& info) : Base(info), values_(constructed(info)) {}

 private:
  static std::array<std::string, kFieldCount> constructed(const Napi::CallbackInfo& info) {
    std::array<std::string, kFieldCount> values;
    values[0] = Spec::kDiscriminator;
    for (std::size_t i = 1; i < kFieldCount; ++i) {
      values[i] = provider_converted(info.Env(), [&] { return read_string(info[i - 1]); });
    }
    return values;
  }

  static std::size_t field_of(const Napi::CallbackInfo& info) {
    return reinterpret_cast<std::size_t>(info.Data());
  }

  Napi::Value get(const Napi::CallbackInfo& info) {
    return Napi::String::New(info.Env(), values_[field_of(info)]);
  }

  void set(const Napi::CallbackInfo& info, const Napi::Value& value) {
    values_[field_of(info)] = provider_converted(info.Env(), [&] { return read_string(value); });
  }

  std::array<std::string, kFieldCount> values_;
};

struct FileSessionStoreSpec {
  static constexpr const char* kClassName = "FileSessionStore";
  static constexpr std::array<const char*, 2> kFields = {"backend", "dir"};
  static constexpr const char* kDiscriminator = "file";
};

struct FileMemoryStoreSpec {
  static constexpr const char* kClassName = "FileMemoryStore";
  static constexpr std::array<const char*, 2> kFields = {"backend", "dir"};
  static constexpr const char* kDiscriminator = "file";
};

struct LocalWorkspaceBackendSpec {
  static constexpr const char* kClassName = "LocalWorkspaceBackend";
  static constexpr std::array<const char*, 2> kFields = {"kind", "root"};
  static constexpr const char* kDiscriminator = "local";
};

struct DefaultSecurityProviderSpec {
  static constexpr const char* kClassName = "DefaultSecurityProvider";
  static constexpr std::array<const char*, 1> kFields = {"kind"};
  static constexpr const char* kDiscriminator = "default";
};

template <class Spec>
void add_string_provider_class(Napi::Env env, Napi::Object exports) {
  exports.Set(Spec::kClassName, StringProviderObject<Spec>::define(env));
}

}  // namespace

void register_string_provider_classes(Napi::Env env, Napi::Object exports) {
  add_string_provider_class<FileSessionStoreSpec>(env, exports);
  add_string_provider_class<FileMemoryStoreSpec>(env, exports);
  add_string_provider_class<LocalWorkspaceBackendSpec>(env, exports);
  add_string_provider_class<DefaultSecurityProviderSpec>(env, exports);
}

}  // namespace nyx::node
