/*
 * Carries out one write call: it replaces a whole file, or adds a chunk at a byte offset the
 * caller states. Arguments are checked and the path is resolved before any file text is read or
 * written, and the presence of an append offset then picks one of two coroutines. Both turn an
 * exception from a workspace read or write into a failed output or, for the read ahead of an
 * overwrite, into missing metadata. An append hands the version from its read on to its write, so
 * the two must stay paired.
 */
#include "core/tools/builtin/write_tool.hpp"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/tools/builtin/resolve_tool_path.hpp"
#include "core/tools/builtin/tool_arguments.hpp"
#include "core/tools/builtin/workspace_failure.hpp"
#include "core/workspace/services.hpp"

namespace nyx::tools::builtin {
namespace {

// The checked arguments. The mode is not kept on its own: a value in append_offset means append,
// even when that value is 0.
struct WriteArguments {
  std::string file_path;
  std::string content;
  std::optional<std::uint64_t> append_offset;  // set in append mode
};

// Throws ToolArgumentError at the first bad argument, in the order file_path, content, mode,
// offset. A mode that is not a string counts as absent and means overwrite, while any other string
// than the two names is refused, so 'Append' fails on its capital.
WriteArguments read_write_arguments(const json::Value& arguments) {
  WriteArguments a;
  a.file_path = required_string(arguments, "file_path");
  a.content = required_string(arguments, "content");
  bool append = false;
  if (auto mode = string_if_given(arguments, "mode")) {
    if (*mode == "append") {
      append = true;
    } else if (*mode != "overwrite") {
      throw ToolArgumentError(fmt::format("mode must be 'overwrite' or 'append', got '{}'", *mode));
    }
  }
  if (append) {
    // A missing offset gets its own message. A key that is present but holds null, -1 or "0"
    // passes this check and is refused by the conversion below.
    if (find_argument(arguments, "expected_offset") == nullptr) {
      throw ToolArgumentError("expected_offset parameter is required in append mode");
    }
    a.append_offset =
        optional_unsigned(arguments, "expected_offset", 0,
                          "expected_offset must be a non-negative byte offset that fits this platform");
  } else if (find_argument(arguments, "expected_offset") != nullptr &&
             unsigned_if_given(arguments, "expected_offset") != 0u) {
    // Some providers fill every optional integer: 0 is let through.
    throw ToolArgumentError("expected_offset must be omitted or 0 in overwrite mode");
  }
  return a;
}

boost::asio::awaitable<ToolOutput> overwrite_file(
    std::shared_ptr<const workspace::WorkspaceServices> services, workspace::WorkspacePath path,
    WriteArguments a) {
  const auto fs = services->file_system;
  std::optional<std::string> before;
  try {
    auto read = services->run_with_timeout("read_text", fs->read_text(path));
    before = co_await std::move(read);
  } catch (const std::exception&) {
    // A file that cannot be read first is written all the same, with no "before".
  }
  // The new text has to be copied in here, because the write below moves it out of a.content.
  // ToolRegistry::compact_change_metadata later looks for these "before" and "after" texts.
  json::Value metadata = {{"file_path", a.file_path}, {"after", a.content}};
  if (before) metadata["before"] = std::move(*before);
  // Empty means the write succeeded; the handler's message has fixed text in it, so a failure can
  // never look like a success.
  std::string failure;
  workspace::WorkspaceWriteOutcome written;
  try {
    auto write = services->run_with_timeout("write_text", fs->write_text(path, std::move(a.content)));
    written = co_await std::move(write);
  } catch (const std::exception& e) {
    failure = fmt::format("Failed to write file {}: {}", services->display_path(path), e.what());
  }
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));
  co_return ToolOutput::success_with(fmt::format("Wrote {} bytes ({} lines) to {}", written.bytes_written,
                                                 written.line_count, services->display_path(path)))
      .with_metadata(std::move(metadata));
}

// Rewrites the whole file with the chunk added, after comparing the file's size with the offset.
// For offset 11 and a 3-byte chunk, a file of 11 bytes is appended to, one of 14 bytes that ends
// in the chunk counts as already done, and one of 15 bytes is a mismatch.
boost::asio::awaitable<ToolOutput> append_chunk(std::shared_ptr<const workspace::WorkspaceServices> services,
                                                workspace::WorkspacePath path, WriteArguments a) {
  const std::string display = services->display_path(path);
  // Dereferenced unchecked: execute comes here only when the offset is set.
  const std::uint64_t offset = *a.append_offset;
  std::string current;
  std::optional<std::string> version;
  std::string failure;
  try {
    auto read = services->read_for_edit(path);
    std::tie(current, version) = co_await std::move(read);
  } catch (const std::exception& e) {
    // A missing file ends up here too, even for offset 0, since only overwrite mode creates files.
    failure = fmt::format("Failed to append to file {}: {}. Start a segmented write with mode='overwrite'.",
                          display, e.what());
  }
  if (!failure.empty()) co_return ToolOutput::error(std::move(failure));

  const std::uint64_t length = a.content.size();
  // Tested before the sum, which would wrap around. UINT64_MAX with a 1-byte chunk is refused, but
  // with an empty chunk it passes and fails the size comparison instead.
  if (length > UINT64_MAX - offset)
    co_return ToolOutput::error("append size exceeds the supported byte range");
  const std::uint64_t resulting = offset + length;
  const std::uint64_t size = current.size();
  if (size != offset) {
    // The size test must come first: it ensures that offset lies within the text, so substr cannot
    // throw, and that exactly length bytes follow it.
    if (size == resulting && std::string_view(current).substr(offset) == a.content) {
      co_return append_success_output(std::move(a.file_path), display, offset, length, resulting, true);
    }
    co_return ToolOutput::error(
        fmt::format("Append offset mismatch for {}: expected {} bytes, found {} bytes. Read the current file "
                    "tail or resume "
                    "from the reported size; the file was not changed.",
                    display, offset, size));
  }

  current += a.content;
  std::optional<ToolOutput> write_failed;
  try {
    // The version belongs to the text that was just read and extended. Writing without it would
    // let a change made in between be overwritten unnoticed.
    auto write = services->write_for_edit(path, std::move(current), std::move(version));
    co_await std::move(write);
  } catch (const std::exception& e) {
    write_failed = failed_write_output(
        e,
        is_version_conflict(e)
            ? fmt::format("Concurrent modification detected on {} while appending at byte offset {}. Re-read "
                          "the file and retry from its current size.",
                          display, offset)
            : fmt::format("Failed to append to file {}: {}", display, e.what()));
  }
  if (write_failed) co_return std::move(*write_failed);
  co_return append_success_output(std::move(a.file_path), display, offset, length, resulting, false);
}

}  // namespace

// For a replayed chunk appended_bytes still holds the chunk's length, so only already_applied
// tells whether anything was written.
ToolOutput append_success_output(std::string file_path, const std::string& display_path, std::uint64_t offset,
                                 std::uint64_t appended_bytes, std::uint64_t resulting_size,
                                 bool already_applied) {
  std::string text =
      already_applied
          ? fmt::format(
                "Append chunk already applied at byte offset {} in {}; no duplicate content was written "
                "(file size: {} bytes)",
                offset, display_path, resulting_size)
          : fmt::format("Appended {} bytes at byte offset {} to {} (file size: {} bytes)", appended_bytes,
                        offset, display_path, resulting_size);
  json::Value metadata = {{"file_path", std::move(file_path)},
                          {"mode", "append"},
                          {"offset", offset},
                          {"appended_bytes", appended_bytes},
                          {"resulting_size", resulting_size},
                          {"already_applied", already_applied}};
  return ToolOutput::success_with(std::move(text)).with_metadata(std::move(metadata));
}

boost::asio::awaitable<ToolOutput> WriteTool::execute(json::Value arguments, ToolContext context) const {
  const auto services = context.workspace_services;
  WriteArguments a;
  // Optional so that it can be filled inside the try block; after the handler, which returns, it
  // holds a value.
  std::optional<workspace::WorkspacePath> path;
  try {
    a = read_write_arguments(arguments);
    path = resolve_tool_path(*services, a.file_path);
  } catch (const ToolArgumentError& e) {
    // Only a ToolArgumentError becomes a failed output here; other exceptions leave the coroutine.
    co_return ToolOutput::error(e.message());
  }
  if (a.append_offset) co_return co_await append_chunk(services, std::move(*path), std::move(a));
  co_return co_await overwrite_file(services, std::move(*path), std::move(a));
}

}  // namespace nyx::tools::builtin
