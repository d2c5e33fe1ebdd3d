/*
 * Checks that each backend survives being written and read back, and that the reader takes the
 * object form but refuses a wrong case and a second key.
 */
#include "core/config/storage_backend.hpp"

#include <gtest/gtest.h>

#include "base/json/error.hpp"
#include "base/json/parser.hpp"

namespace nyx::config {
namespace {

TEST(StorageBackend, JsonForms) {
  for (auto b : {StorageBackend::Memory, StorageBackend::File, StorageBackend::Custom}) {
    std::string out;
    json::Writer w(out);
    write_storage_backend(w, b);
    EXPECT_EQ(storage_backend_from_json(json::parse(out)), b) << out;
  }
  EXPECT_EQ(storage_backend_from_json(json::parse(R"({"memory":null})")), StorageBackend::Memory);
  EXPECT_THROW(storage_backend_from_json(json::parse(R"("Memory")")), json::Error);
  // Two keys leave no single name to pick.
  EXPECT_THROW(storage_backend_from_json(json::parse(R"({"file":null,"memory":null})")), json::Error);
}

}  // namespace
}  // namespace nyx::config
