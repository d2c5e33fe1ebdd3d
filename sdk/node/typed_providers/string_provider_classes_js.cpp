// The provider classes made of strings only: a discriminator fixed by the
// constructor, then the fields it takes from its arguments in order.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "sdk/node/typed_providers/provider_class_js.hpp"
#include "sdk/node/typed_providers/provider_readers_js.hpp"

namespace nyx::node {

namespace {

// One wrapper serves every class whose fields are all strings. Spec supplies the class name, field
// names, discriminator and type tag. The value at index i belongs to the field name at index i,
// and index 0 is the discriminator, so the order of kFields is also the order of the constructor's
// arguments.
template <class Spec>
class StringProviderObject : public Napi::ObjectWrap<StringProviderObject<Spec>> {
  using Base = Napi::ObjectWrap<StringProviderObject<Spec>>;
  static constexpr std::size_t kFieldCount = Spec::kFields.size();

 public:
  static Napi::Function define(Napi::Env env) {
    auto constructor = Base::DefineClass(env, Spec::kClassName, {});
    std::vector<Napi::PropertyDescriptor> fields;
    for (std::size_t i = 0; i < kFieldCount; ++i) {
      // All fields share one getter and one setter; the field's index travels in the accessor's
      // data pointer. With the fields "backend" and "dir", the accessor for "dir" carries 1 and so
      // reads the second value.
      fields.push_back(
          Napi::PropertyDescriptor::Accessor<&StringProviderObject::get, &StringProviderObject::set>(
              Spec::kFields[i], kProviderFieldAttributes, reinterpret_cast<void*>(i)));
    }
    define_provider_fields(constructor, fields);
    return constructor;
  }

  // The values are converted in the initialiser list, before the object is tagged.
  explicit StringProviderObject(const Napi::CallbackInfo& info)
      : Base(info), values_(provider_converted(info.Env(), [&] { return constructed(info); })) {
    tag_provider_object(info, Spec::kTypeTag);
  }

 private:
  static std::array<std::string, kFieldCount> constructed(const Napi::CallbackInfo& info) {
    std::array<std::string, kFieldCount> values;
    // The discriminator does not come from the caller, which is why the arguments are shifted by
    // one: a FileSessionStore made with "/s" holds "file" and then "/s".
    values[0] = Spec::kDiscriminator;
    // With a single field the loop does not run, so DefaultSecurityProvider reads none of its
    // arguments.
    for (std::size_t i = 1; i < kFieldCount; ++i) {
      values[i] = provider_string_argument(info, i - 1);
    }
    return values;
  }

  // Looks the receiver up by the Spec's own tag, so each instantiation answers only for its own
  // class.
  static StringProviderObject& self(const Napi::CallbackInfo& info) {
    return provider_self<StringProviderObject>(info, Spec::kTypeTag, Spec::kClassName);
  }
  // Undoes the cast made in define; the number is an index and must never be followed as a
  // pointer.
  static std::size_t field_of(const Napi::CallbackInfo& info) {
    return reinterpret_cast<std::size_t>(info.Data());
  }

  static Napi::Value get(const Napi::CallbackInfo& info) {
    return provider_converted(
        info.Env(), [&] { return Napi::String::New(info.Env(), self(info).values_[field_of(info)]); });
  }
  // The discriminator can be assigned like the other fields, and its new value is not compared
  // with the Spec here; the selection code decides what it means.
  static void set(const Napi::CallbackInfo& info) {
    provider_converted(info.Env(),
                       [&] { self(info).values_[field_of(info)] = provider_string_argument(info); });
  }

  std::array<std::string, kFieldCount> values_;
};

struct FileSessionStoreSpec {
  static constexpr const char* kClassName = "FileSessionStore";
  static constexpr std::array<const char*, 2> kFields = {"backend", "dir"};
  static constexpr const char* kDiscriminator = "file";
  static constexpr napi_type_tag kTypeTag = {0x888e4a8d36624eb2ull, 0x95fe703ce045cc17ull};
};

// Has the same fields and discriminator as FileSessionStoreSpec, so the class name and the tag are
// all that tell the two apart. A new Spec needs a tag of its own.
struct FileMemoryStoreSpec {
  static constexpr const char* kClassName = "FileMemoryStore";
  static constexpr std::array<const char*, 2> kFields = {"backend", "dir"};
  static constexpr const char* kDiscriminator = "file";
  static constexpr napi_type_tag kTypeTag = {0x016256eb038b4d7aull, 0x9a13a673a490e95bull};
};

// These field names are what a plain object would carry too, since the readers go by property
// name; renaming one here would break that match.
struct LocalWorkspaceBackendSpec {
  static constexpr const char* kClassName = "LocalWorkspaceBackend";
  static constexpr std::array<const char*, 2> kFields = {"kind", "root"};
  static constexpr const char* kDiscriminator = "local";
  static constexpr napi_type_tag kTypeTag = {0xd46e7a97c4054618ull, 0x98aac8d3e644e91eull};
};

// Carries the discriminator alone, the shortest kFields allowed because index 0 is written
// unconditionally.
struct DefaultSecurityProviderSpec {
  static constexpr const char* kClassName = "DefaultSecurityProvider";
  static constexpr std::array<const char*, 1> kFields = {"kind"};
  static constexpr const char* kDiscriminator = "default";
  static constexpr napi_type_tag kTypeTag = {0x81070afb642b40cdull, 0xaf26628d86a51c10ull};
};

template <class Spec>
void add_string_provider_class(Napi::Env env, Napi::Object exports) {
  exports.Set(Spec::kClassName, StringProviderObject<Spec>::define(env));
}

}  // namespace

// A Spec becomes a JavaScript class only through a line here, exported under its kClassName.
void register_string_provider_classes(Napi::Env env, Napi::Object exports) {
  add_string_provider_class<FileSessionStoreSpec>(env, exports);
  add_string_provider_class<FileMemoryStoreSpec>(env, exports);
  add_string_provider_class<LocalWorkspaceBackendSpec>(env, exports);
  add_string_provider_class<DefaultSecurityProviderSpec>(env, exports);
}

}  // namespace nyx::node
