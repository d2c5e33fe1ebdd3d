#pragma once

#include <string_view>
#include <vector>

#include "search/search_result.hpp"

namespace nyx::search {

// The items of an RSS 2.0 feed as hits (link, title, description, pubDate);
// none when the text is no such feed.
std::vector<SearchResult> rss_items(std::string_view feed);

}  // namespace nyx::search
