#pragma once

#include <cstdint>
#include <string_view>

#include "base/json/value.hpp"
#include "base/json/writer.hpp"

namespace nyx::config {

// Where sessions are stored.
enum class StorageBackend : std::uint8_t { Memory, File, Custom };

// "memory", "file", "custom".
std::string_view storage_backend_name(StorageBackend backend);
void write_storage_backend(json::Writer& w, StorageBackend backend);
// The name as a string or as the only key of an object ({"memory": null}).
StorageBackend storage_backend_from_json(const json::Value& v);

}  // namespace nyx::config
