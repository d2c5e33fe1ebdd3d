/*
 * Serves workspace reads, writes and listings from one S3 bucket by mapping paths to object keys
 * under a fixed prefix. Both read methods go through get_object_text, which checks length, ETag
 * and UTF-8 in that order. Both write methods go through put, where a given ETag makes the write
 * conditional. The two listings follow continuation tokens from page to page. The backend's
 * members are set at construction and only read afterwards, and the coroutines hold a shared
 * pointer to it while they run.
 */
#include "core/workspace/s3/s3_backend.hpp"

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/text/utf8.hpp"
#include "common/tools/relative_path.hpp"
#include "core/workspace/call_duration.hpp"
#include "net/http_client.hpp"

namespace nyx::workspace::s3 {

namespace {

constexpr std::string_view kLogTarget = "nyx_code_core::workspace::s3";
constexpr const char* kContentType = "text/plain; charset=utf-8";

// Absent and 0 both select the fallback, so a limit cannot be switched off with 0: for
// max_read_bytes either one gives 10,485,760, while 5 stays 5.
std::uint64_t limit_or(std::optional<std::uint64_t> value, std::uint64_t fallback) {
  return value && *value != 0 ? *value : fallback;
}

std::chrono::steady_clock::duration since(std::chrono::steady_clock::time_point start) {
  return std::chrono::steady_clock::now() - start;
}

// A key is sent as written, but a workspace path with "." or ".." names
// another place once resolved; refused rather than guessed at.
const WorkspacePath& plain(const WorkspacePath& path) {
  // The root is let through without a segment test. The argument itself is returned, so callers
  // can check and use a path in one expression.
  if (!path.is_root() && has_dot_segment(path.as_str())) {
    throw WorkspaceError::invalid_argument(fmt::format(
        "Path '{}' has a '.' or '..' segment; S3 object keys are used as written, so it is refused",
        path.as_str()));
  }
  return path;
}

// True (after a warning) for a listed name that no workspace path can stand
// for without leaving its place: reading it back would reach another key.
bool unreachable_listed(std::string_view bucket, std::string_view key, std::string_view name) {
  if (!has_dot_segment(name)) return false;
  log::emit(log::Level::Warn, kLogTarget,
            fmt::format("Skipping S3 object s3://{}/{}: its key has a '.' or '..' segment", bucket, key), {});
  return true;
}

}  // namespace

std::string normalize_prefix(std::string_view prefix) {
  const std::size_t first = prefix.find_first_not_of('/');
  // An empty prefix or one made only of slashes ends here as empty, which stands for the whole
  // bucket. For "//a/b/" first is 2 and last is 4, so three characters, "a/b", are kept and the
  // inner slash stays.
  if (first == std::string_view::npos) return {};
  const std::size_t last = prefix.find_last_not_of('/');
  return std::string(prefix.substr(first, last - first + 1));
}

std::optional<std::string> strip_file_name(std::string_view key, std::string_view list_prefix) {
  // With the list prefix "docs/", the key "docs/a.txt" gives "a.txt". The key "docs/" itself gives
  // nothing, and neither does "docs/x/b.txt", which lies one level deeper.
  if (!key.starts_with(list_prefix) || key.size() == list_prefix.size()) return std::nullopt;
  const std::string_view rest = key.substr(list_prefix.size());
  if (rest.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(rest);
}

void validate_content_length(std::optional<std::int64_t> length, std::uint64_t max_read_bytes,
                             std::string_view bucket, std::string_view key) {
  if (!length) {
    throw WorkspaceError::backend(fmt::format(
        "S3 object s3://{}/{} did not report Content-Length; refusing to read without a size guard. Check "
        "that the endpoint is S3-compliant.",
        bucket, key));
  }
  // Must come before the cast below, which would turn -1 into the largest 64-bit value and report
  // it as an oversized object.
  if (*length < 0) {
    throw WorkspaceError::backend(
        fmt::format("S3 object s3://{}/{} reported invalid content-length {}", bucket, key, *length));
  }
  // The limit is inclusive: an object of exactly max_read_bytes passes.
  if (static_cast<std::uint64_t>(*length) > max_read_bytes) {
    throw WorkspaceError::backend(
        fmt::format("S3 object s3://{}/{} is {} bytes, exceeds workspace max_read_bytes ({}); raise "
                    "S3BackendConfig::max_read_bytes if the read is legitimate",
                    bucket, key, *length, max_read_bytes));
  }
}

// Returns the error instead of throwing it, because list_dir throws it directly while
// list_recursive_under wraps it first.
WorkspaceError classify_list_error(std::string_view bucket, std::string_view list_prefix,
                                   const std::exception& failure) {
  return WorkspaceError::backend(
      fmt::format("Failed to list S3 prefix s3://{}/{}: {}", bucket, list_prefix, failure.what()));
}

void emit_s3_call_event(std::string_view op, std::string_view bucket, std::string_view target,
                        std::uint64_t bytes, bool ok, std::chrono::steady_clock::duration elapsed) {
  if (!log::enabled(log::Level::Debug)) return;
  const std::uint64_t ms = call_duration_ms(elapsed);
  log::emit(log::Level::Debug, kLogTarget, "",
            {{"op", op},
             {"bucket", bucket},
             {"target", target},
             {"bytes", bytes},
             {"outcome", ok ? "ok" : "error"},
             {"duration_ms", ms}});
}

// Limits are resolved once here, so the stored values are never absent or 0. Trimming the prefix
// lets the key functions join it to a path with exactly one slash.
S3WorkspaceBackend::S3WorkspaceBackend(S3BackendConfig config)
    : bucket_(config.bucket),
      prefix_(normalize_prefix(config.prefix)),
      max_read_bytes_(limit_or(config.max_read_bytes, kDefaultMaxReadBytes)),
      max_objects_scanned_(limit_or(config.max_objects_scanned, kDefaultMaxObjectsScanned)),
      max_grep_bytes_per_object_(limit_or(config.max_grep_bytes_per_object, kDefaultMaxGrepBytesPerObject)),
      search_concurrency_(limit_or(config.search_concurrency, kDefaultSearchConcurrency)),
      search_enabled_(config.search_enabled) {
  S3ClientSettings settings;
  settings.region = config.region.value_or("us-east-1");
  settings.endpoint = std::move(config.endpoint);
  settings.force_path_style = config.force_path_style;
  settings.access_key_id = std::move(config.access_key_id);
  settings.secret_access_key = std::move(config.secret_access_key);
  settings.session_token = std::move(config.session_token);
  client_ = std::make_shared<S3Client>(std::move(settings));
}

std::shared_ptr<S3WorkspaceBackend> S3WorkspaceBackend::create(S3BackendConfig config) {
  // The constructor is private, so std::make_shared cannot reach it. The object must be owned by a
  // shared pointer before its methods call shared_from_this.
  return std::shared_ptr<S3WorkspaceBackend>(new S3WorkspaceBackend(std::move(config)));
}

// With the prefix "team", "a/b.txt" becomes "team/a/b.txt"; with an empty prefix it stays as it
// is. The root gives the bare prefix, without a slash.
std::string S3WorkspaceBackend::key_for(const WorkspacePath& path) const {
  if (plain(path).is_root()) return prefix_;
  return prefix_.empty() ? path.as_str() : prefix_ + "/" + path.as_str();
}

// The trailing slash keeps siblings out: "docs/" does not match "docs-old/x", as "docs" would.
// Only the root of a workspace without a prefix gives an empty string, which lists the whole
// bucket.
std::string S3WorkspaceBackend::list_prefix_for(const WorkspacePath& path) const {
  if (plain(path).is_root()) return prefix_.empty() ? std::string() : prefix_ + "/";
  return prefix_.empty() ? path.as_str() + "/" : prefix_ + "/" + path.as_str() + "/";
}

boost::asio::awaitable<std::pair<std::string, std::string>> S3WorkspaceBackend::get_object_text(
    WorkspacePath path) {
  // The coroutine body starts only when awaited, so the caller must keep the backend alive until
  // then; from here on self does so across suspensions.
  auto self = shared_from_this();
  const std::string key = key_for(path);
  const auto start = std::chrono::steady_clock::now();
  S3GetObject object;
  try {
    object = co_await self->client_->get_object(self->bucket_, key);
  } catch (const S3CallError& e) {
    emit_s3_call_event("s3.get_object", self->bucket_, key, 0, false, since(start));
    // Only a 404 becomes NotFound; other call errors become Backend, so callers can tell a missing
    // file from a failed request.
    if (e.status() == 404) throw WorkspaceError::not_found(self->address(key));
    throw WorkspaceError::backend(
        fmt::format("Failed to read S3 object {}: {}", self->address(key), e.what()));
  }
  // A missing or negative length counts as 0 here for the log. The validation below throws in both
  // cases, so after it reported is the exact length sent by the store.
  const std::uint64_t reported = object.content_length && *object.content_length > 0
                                     ? static_cast<std::uint64_t>(*object.content_length)
                                     : 0;
  // The outcome covers the request alone: an object refused further down for its length, ETag or
  // encoding is still logged as ok.
  emit_s3_call_event("s3.get_object", self->bucket_, key, reported, true, since(start));
  // Dropping the body stream abandons the transfer: a refused body is never read.
  validate_content_length(object.content_length, self->max_read_bytes_, self->bucket_, key);
  // Checked before the body is read, since the ETag is the version that write_text_if_version
  // later needs.
  if (!object.etag) {
    throw WorkspaceError::backend(
        fmt::format("S3 object {} returned no ETag; cannot use compare-and-swap writes against this endpoint",
                    self->address(key)));
  }
  std::string body;
  // The length has passed the limit by now, so this reserves at most max_read_bytes_.
  body.reserve(reported);
  try {
    // The length was checked, not the body: one that runs past it is refused.
    while (auto chunk = co_await object.body->next()) {
      // The subtraction cannot wrap, because each accepted chunk leaves body.size() at or below
      // reported. With 10 reported and 8 read, a chunk of 2 fits and one of 3 is refused. The
      // error thrown here is caught below and leaves as Backend.
      if (chunk->size() > reported - body.size()) throw Error("the body is longer than its Content-Length");
      body += *chunk;
    }
  } catch (const std::exception& e) {
    throw WorkspaceError::backend(
        fmt::format("Failed to read S3 object body {}: {}", self->address(key), e.what()));
  }
  // Run on the whole body and not per chunk, because a multi-byte character may be split between
  // two chunks.
  const std::size_t valid = text::utf8_valid_up_to(body);
  if (valid != body.size()) {
    throw WorkspaceError::backend(fmt::format(
        "S3 object {} is not valid UTF-8: invalid utf-8 sequence from index {}", self->address(key), valid));
  }
  co_return std::pair<std::string, std::string>(std::move(body), std::move(*object.etag));
}

boost::asio::awaitable<std::pair<std::vector<std::pair<std::string, std::uint64_t>>, bool>>
S3WorkspaceBackend::list_recursive_under(WorkspacePath path, std::uint64_t max) {
  auto self = shared_from_this();
  const std::string list_prefix = list_prefix_for(path);
  std::vector<std::pair<std::string, std::uint64_t>> entries;
  std::optional<std::string> token;
  while (true) {
    const auto start = std::chrono::steady_clock::now();
    S3ListPage page;
    try {
      // Passing no delimiter makes the store return keys at every depth instead of grouping them
      // by directory.
      page = co_await self->client_->list_objects_v2(self->bucket_, list_prefix, std::nullopt, token);
    } catch (const std::exception& e) {
      emit_s3_call_event("s3.list_objects_v2_recursive", self->bucket_, list_prefix, 0, false, since(start));
      throw Error::standing_for(classify_list_error(self->bucket_, list_prefix, e));
    }
    emit_s3_call_event("s3.list_objects_v2_recursive", self->bucket_, list_prefix, page.objects.size(), true,
                       since(start));
    for (const auto& o : page.objects) {
      // Tested before the object is looked at, so true means that at least one more object
      // followed, even one that would have been skipped. With max 2, exactly two kept objects and
      // nothing after them give false; a max of 0 gives true at the first object.
      if (entries.size() >= max) co_return std::pair(std::move(entries), true);
      // Also drops an object whose key equals the list prefix, since its relative name would be
      // empty.
      if (!o.key || o.key->size() <= list_prefix.size() || !o.key->starts_with(list_prefix)) continue;
      const std::string_view rel = std::string_view(*o.key).substr(list_prefix.size());
      if (unreachable_listed(self->bucket_, *o.key, rel)) continue;
      const std::uint64_t size = o.size && *o.size > 0 ? static_cast<std::uint64_t>(*o.size) : 0;
      entries.emplace_back(std::string(rel), size);
    }
    // Truncation without a token ends the listing too: an empty token would request the first page
    // again and loop forever.
    if (!page.is_truncated || !page.next_continuation_token) break;
    token = std::move(page.next_continuation_token);
  }
  co_return std::pair(std::move(entries), false);
}

boost::asio::awaitable<std::string> S3WorkspaceBackend::read_text(WorkspacePath path) {
  auto self = shared_from_this();
  auto read = self->get_object_text(std::move(path));
  auto [text, etag] = co_await std::move(read);
  // A structured binding is not moved implicitly on return, so the explicit move avoids copying
  // the text.
  co_return std::move(text);
}

boost::asio::awaitable<std::pair<std::string, std::string>> S3WorkspaceBackend::read_text_with_version(
    WorkspacePath path) {
  auto self = shared_from_this();
  co_return co_await self->get_object_text(std::move(path));
}

boost::asio::awaitable<WorkspaceWriteOutcome> S3WorkspaceBackend::put(WorkspacePath path, std::string content,
                                                                      std::optional<std::string> if_match) {
  auto self = shared_from_this();
  const std::string key = key_for(path);
  // The outcome and the expected version are taken first, because content and if_match are moved
  // into the request and both results are needed after it.
  const WorkspaceWriteOutcome outcome = WorkspaceWriteOutcome::of(content);
  const bool conditional = if_match.has_value();
  const std::string expected = if_match.value_or("");
  const char* op = conditional ? "s3.put_object_if_match" : "s3.put_object";
  const auto start = std::chrono::steady_clock::now();
  try {
    co_await self->client_->put_object(self->bucket_, key, std::move(content), kContentType,
                                       std::move(if_match));
  } catch (const S3CallError& e) {
    emit_s3_call_event(op, self->bucket_, key, outcome.bytes_written, false, since(start));
    // A 412 means that the stored ETag no longer matches, which makes sense only if one was sent.
    // The current version is left empty, since it is not fetched here.
    if (conditional && e.status() == 412) {
      throw WorkspaceError::version_conflict({self->address(key), expected, std::nullopt});
    }
    throw WorkspaceError::backend(
        fmt::format("Failed to write S3 object {}: {}", self->address(key), e.what()));
  }
  emit_s3_call_event(op, self->bucket_, key, outcome.bytes_written, true, since(start));
  co_return outcome;
}

boost::asio::awaitable<WorkspaceWriteOutcome> S3WorkspaceBackend::write_text(WorkspacePath path,
                                                                             std::string content) {
  auto self = shared_from_this();
  // Without a version the put is unconditional and replaces an existing object whatever its ETag.
  co_return co_await self->put(std::move(path), std::move(content), std::nullopt);
}

boost::asio::awaitable<WorkspaceWriteOutcome> S3WorkspaceBackend::write_text_if_version(
    WorkspacePath path, std::string content, std::string expected_version) {
  auto self = shared_from_this();
  // put tests only whether a version is present, so an empty one would still be sent as a
  // condition; it is refused before any request.
  if (expected_version.empty()) {
    throw WorkspaceError::invalid_argument(
        "write_text_if_version requires a non-empty expected version (got empty); use write_text for "
        "unconditional writes");
  }
  co_return co_await self->put(std::move(path), std::move(content), std::move(expected_version));
}

boost::asio::awaitable<std::vector<WorkspaceDirEntry>> S3WorkspaceBackend::list_dir(WorkspacePath path) {
  auto self = shared_from_this();
  const std::string list_prefix = list_prefix_for(path);
  std::vector<WorkspaceDirEntry> entries;
  std::uint64_t seen = 0;
  std::optional<std::string> token;
  while (true) {
    const auto start = std::chrono::steady_clock::now();
    S3ListPage page;
    try {
      // The "/" delimiter makes the store fold deeper keys into one common prefix per
      // subdirectory, so only direct children come back.
      page = co_await self->client_->list_objects_v2(self->bucket_, list_prefix, std::string("/"), token);
    } catch (const std::exception& e) {
      emit_s3_call_event("s3.list_objects_v2", self->bucket_, list_prefix, 0, false, since(start));
      throw classify_list_error(self->bucket_, list_prefix, e);
    }
    emit_s3_call_event("s3.list_objects_v2", self->bucket_, list_prefix,
                       page.objects.size() + page.common_prefixes.size(), true, since(start));
    for (const auto& p : page.common_prefixes) {
      // Counted before the filters, so a directory that holds only skipped names or its own
      // placeholder object still counts as existing.
      ++seen;
      if (!p.starts_with(list_prefix)) continue;
      // For the list prefix "docs/", the common prefix "docs/img/" leaves "img/" and then "img".
      // One like "docs//" leaves nothing and is skipped below.
      std::string name = p.substr(list_prefix.size());
      while (!name.empty() && name.back() == '/') name.pop_back();
      if (name.empty() || unreachable_listed(self->bucket_, p, name)) continue;
      entries.push_back({std::move(name), 0, WorkspaceEntryKind::Directory});
    }
    for (const auto& o : page.objects) {
      ++seen;
      if (!o.key || *o.key == list_prefix) continue;
      if (auto name = strip_file_name(*o.key, list_prefix)) {
        if (unreachable_listed(self->bucket_, *o.key, *name)) continue;
        const std::uint64_t size = o.size && *o.size > 0 ? static_cast<std::uint64_t>(*o.size) : 0;
        entries.push_back({std::move(*name), size, WorkspaceEntryKind::File});
      }
    }
    if (!page.is_truncated || !page.next_continuation_token) break;
    token = std::move(page.next_continuation_token);
  }
  // The store keeps no directories of its own, so a path with nothing listed below it is reported
  // as not found. The root is exempt: an empty workspace gives an empty list.
  if (path.is_root() || seen > 0) co_return entries;
  std::string shown = list_prefix;
  while (!shown.empty() && shown.back() == '/') shown.pop_back();
  throw WorkspaceError::not_found(self->address(shown));
}

}  // namespace nyx::workspace::s3
