#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "base/json/writer.hpp"

namespace nyx::store {

// The largest document the file store writes or reads.
inline constexpr std::uint64_t kMaxJsonDocumentBytes = 268'435'456;

// Documents hold whole conversations: readable by their owner only.
inline constexpr mode_t kDocumentMode = 0600;
inline constexpr mode_t kStoreDirMode = 0700;

// `value` as the store writes every document: pretty JSON, two-space indent,
// no newline at the end.
template <class T>
std::string document_text(const T& value) {
  std::string out;
  out.reserve(128);
  json::Writer(out, json::Style::pretty).value(value);
  return out;
}

// Replaces the document at `path` with `text` (made by document_text): the
// parent directories are made (0700), a text above `limit` is refused before
// any file is touched, and the bytes go through a synced private temporary
// renamed over the target, on the blocking pool. The caller holds the store's
// writer lock. `label` names the record in messages.
boost::asio::awaitable<void> write_document(std::filesystem::path path, std::string text, std::string label,
                                            std::uint64_t limit);

// The bytes of the document at `path`, at most `limit` of them; a missing
// file is an error here. Runs on the blocking pool.
boost::asio::awaitable<std::string> read_json_document(std::filesystem::path path, std::string label,
                                                       std::uint64_t limit);

// Remove a file, or a directory with everything below it; nothing there is
// success.
boost::asio::awaitable<void> remove_file_if_exists(std::filesystem::path path, std::string label);
boost::asio::awaitable<void> remove_dir_if_exists(std::filesystem::path path, std::string label);

// Whether anything is at `path` (a plain metadata call, links not followed).
bool path_exists(const std::filesystem::path& path);

}  // namespace nyx::store
