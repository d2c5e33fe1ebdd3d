#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace nyx::jsonschema {

// The draft 2020-12 meta-schema documents shipped with the library, by their
// absolute URI ("https://json-schema.org/draft/2020-12/schema", ".../meta/core",
// ...); nothing for any other URI. They are the only external documents that
// references may reach without a loader.
const nlohmann::json* bundled_meta_schema(std::string_view uri);

inline constexpr std::string_view kDraft202012 = "https://json-schema.org/draft/2020-12/schema";

}  // namespace nyx::jsonschema
