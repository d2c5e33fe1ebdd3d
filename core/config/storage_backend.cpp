/*
 * Turns the storage backend setting into its JSON name and back through one table of names.
 */
#include "core/config/storage_backend.hpp"

#include "base/json/record_reader.hpp"

namespace nyx::config {
namespace {
// Indexed by the enum's value, so the order must match its declaration.
constexpr std::string_view kNames[] = {"memory", "file", "custom"};
}  // namespace

std::string_view storage_backend_name(StorageBackend backend) {
  return kNames[static_cast<std::size_t>(backend)];
}

void write_storage_backend(json::Writer& w, StorageBackend backend) {
  w.value(storage_backend_name(backend));
}

StorageBackend storage_backend_from_json(const json::Value& v) {
  return static_cast<StorageBackend>(json::read_unit_variant(v, kNames));
}

}  // namespace nyx::config
