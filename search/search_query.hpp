#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nyx::search {

enum class Category { General, News, Images, Videos, Science };

enum class TimeRange { Day, Week, Month, Year };

struct SearchQuery {
  explicit SearchQuery(std::string text) : text(std::move(text)) {}

  std::string text;
  std::vector<Category> categories{Category::General};
  std::uint32_t page = 1;
  std::optional<std::string> language;
  std::uint8_t safe_search = 0;  // 0 (off) to 2 (strict)
  std::optional<TimeRange> time_range;
  // Names of the only engines to ask; empty: every engine.
  std::vector<std::string> engines;
};

}  // namespace nyx::search
