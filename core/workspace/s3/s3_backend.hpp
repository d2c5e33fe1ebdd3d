#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/error/workspace_error.hpp"
#include "core/workspace/file_system.hpp"
#include "core/workspace/s3/s3_client.hpp"
#include "core/workspace/s3/s3_config.hpp"
#include "core/workspace/search.hpp"

namespace nyx::workspace::s3 {

inline constexpr std::uint64_t kDefaultMaxReadBytes = 10'485'760;
inline constexpr std::uint64_t kDefaultMaxObjectsScanned = 500;
inline constexpr std::uint64_t kDefaultMaxGrepBytesPerObject = 1'048'576;
inline constexpr std::uint64_t kDefaultSearchConcurrency = 8;

// Every "/" at both ends removed.
std::string normalize_prefix(std::string_view prefix);
// The name of an object directly under the list prefix, or nothing.
std::optional<std::string> strip_file_name(std::string_view key, std::string_view list_prefix);
// Throws WorkspaceError Backend unless the length is present, not negative
// and at most max_read_bytes.
void validate_content_length(std::optional<std::int64_t> length, std::uint64_t max_read_bytes,
                             std::string_view bucket, std::string_view key);
// WorkspaceError Backend "Failed to list S3 prefix s3://{bucket}/{prefix}: {failure}".
WorkspaceError classify_list_error(std::string_view bucket, std::string_view list_prefix,
                                   const std::exception& failure);
// The DEBUG call event of one request (target "nyx_code_core::workspace::s3").
void emit_s3_call_event(std::string_view op, std::string_view bucket, std::string_view target,
                        std::uint64_t bytes, bool ok, std::chrono::steady_clock::duration elapsed);

// One bucket and key prefix as a workspace: every text file is one object,
// directories are key prefixes. Versions are ETags; versioned writes are
// conditional puts (If-Match), so the store decides who wins. Immutable and
// lock-free: any number of operations may run at once.
class S3WorkspaceBackend final : public WorkspaceFileSystem,
                                 public WorkspaceFileSystemExt,
                                 public WorkspaceSearch,
                                 public std::enable_shared_from_this<S3WorkspaceBackend> {
 public:
  // Does no I/O and cannot fail.
  static std::shared_ptr<S3WorkspaceBackend> create(S3BackendConfig config);

  const std::string& bucket() const { return bucket_; }
  const std::string& prefix() const { return prefix_; }
  std::uint64_t max_read_bytes() const { return max_read_bytes_; }
  std::uint64_t max_objects_scanned() const { return max_objects_scanned_; }
  std::uint64_t max_grep_bytes_per_object() const { return max_grep_bytes_per_object_; }
  std::uint64_t search_concurrency() const { return search_concurrency_; }
  bool search_enabled() const { return search_enabled_; }

  // Both throw WorkspaceError InvalidArgument for a path with a "." or ".."
  // segment: keys are sent as written, and such a name could reach outside
  // the prefix wherever something resolves it.
  std::string key_for(const WorkspacePath& path) const;
  std::string list_prefix_for(const WorkspacePath& path) const;

  // (text, ETag as sent). Throws WorkspaceError.
  boost::asio::awaitable<std::pair<std::string, std::string>> get_object_text(WorkspacePath path);
  // (key below the list prefix, size) in listing order, and whether more
  // objects existed than `max`; a key with a "." or ".." segment below the
  // prefix is skipped with a warning. Throws nyx::Error carrying the WorkspaceError.
  boost::asio::awaitable<std::pair<std::vector<std::pair<std::string, std::uint64_t>>, bool>>
  list_recursive_under(WorkspacePath path, std::uint64_t max);

  boost::asio::awaitable<std::string> read_text(WorkspacePath path) override;
  boost::asio::awaitable<WorkspaceWriteOutcome> write_text(WorkspacePath path, std::string content) override;
  boost::asio::awaitable<std::vector<WorkspaceDirEntry>> list_dir(WorkspacePath path) override;
  boost::asio::awaitable<std::pair<std::string, std::string>> read_text_with_version(
      WorkspacePath path) override;
  boost::asio::awaitable<WorkspaceWriteOutcome> write_text_if_version(WorkspacePath path, std::string content,
                                                                      std::string expected_version) override;

  boost::asio::awaitable<WorkspaceGlobResult> glob(WorkspaceGlobRequest request) override;
  boost::asio::awaitable<WorkspaceGrepOutcome> grep(WorkspaceGrepRequest request) override;
  boost::asio::awaitable<WorkspaceGrepOutcome> grep_with_sources(WorkspaceGrepRequest request) override;

 private:
  explicit S3WorkspaceBackend(S3BackendConfig config);

  std::string address(std::string_view key) const { return "s3://" + bucket_ + "/" + std::string(key); }
  boost::asio::awaitable<WorkspaceWriteOutcome> put(WorkspacePath path, std::string content,
                                                    std::optional<std::string> if_match);

  std::string bucket_;
  std::string prefix_;
  std::shared_ptr<S3Client> client_;
  std::uint64_t max_read_bytes_;
  std::uint64_t max_objects_scanned_;
  std::uint64_t max_grep_bytes_per_object_;
  std::uint64_t search_concurrency_;
  bool search_enabled_;
};

}  // namespace nyx::workspace::s3
