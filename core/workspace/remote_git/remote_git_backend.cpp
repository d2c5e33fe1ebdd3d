/*
 * Turns git operations into JSON POSTs to a server and turns the answers back into workspace
 * types. create() checks the configuration, builds the HTTP client and puts what a call needs into
 * Shared; the operations then copy that pointer and run one of three exchanges. post_json_impl and
 * post_unit_impl judge the status once the head is in, while post_streamed_impl collects the body
 * under a byte cap first. All three go through send() and report an event through
 * emit_remote_git_event. Failures leave as Error with the operation's name, or as whatever
 * map_error_response makes of the status.
 */
#include "core/workspace/remote_git/remote_git_backend.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "base/fs/os_error.hpp"
#include "base/fs/read_file.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"
#include "base/json/writer.hpp"
#include "base/log.hpp"
#include "base/text/char_boundary.hpp"
#include "base/text/lossy_decode.hpp"
#include "core/workspace/remote_git/remote_git_error.hpp"
#include "net/client_identity.hpp"
#include "net/error_body.hpp"
#include "net/http_client.hpp"
#include "net/transport_executor.hpp"

namespace nyx::workspace::remote_git {

namespace {

// Passed to the log calls here as the target; log filters and tests match on this exact text, so
// it does not follow the C++ namespace.
constexpr std::string_view kLogTarget = "nyx_code_core::workspace::remote_git";

using Clock = std::chrono::steady_clock;

// Only 2xx counts: a 304 or a 302 that reaches this code is handled as an error answer.
bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

// The operating system's reason from a read_file failure.
std::string os_reason(const Error& e) { return e.chain().back(); }

// PEM files are small: a larger one is refused unread, and a FIFO or device
// named by the host never blocks the thread that builds the session.
constexpr std::size_t kMaxPemBytes = 1 << 20;

// Throws a two-level Error: the outer text names the path, the inner one holds the bare reason.
// os_reason() takes the last of the chain, so create() can put its own wording and the path in
// front without naming the path twice.
std::string read_pem_file(const std::string& path) {
  // O_NONBLOCK lets the open of a FIFO return although no writer has it open, and O_NOCTTY keeps a
  // terminal device from becoming the controlling terminal. The kind of file is known only after
  // the open, so both flags must be set here.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) throw Error("Failed to read " + path, Error(fs::os_error_text(errno)));
  // Declared right after the descriptor is known to be valid, so the throws below and a failure
  // inside read_file close it too.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // The check is made on the open descriptor, not on the path, so the file examined is the very
  // one that is read even if the path is replaced in between.
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw Error("Failed to read " + path, Error(fs::os_error_text(errno)));
  if (!S_ISREG(st.st_mode)) throw Error("Failed to read " + path, Error("not a regular file"));
  // Reached for regular files only. The limit of 1 << 20 is 1048576 bytes, and a file of one byte
  // more is an error rather than a shortened result.
  return fs::read_file(fd, path, kMaxPemBytes);
}

}  // namespace

// What a call needs while it is suspended. create() fills it before the backend is handed out and
// nothing here writes to it later, which is why concurrent calls need no lock. Coroutines hold it
// by shared_ptr, so it lives until the last of them ends.
struct RemoteGitBackend::Shared {
  std::string base_url;
  std::string repo_id;
  std::optional<std::string> bearer_token;
  // Optional so that Shared can exist before the client does: create() builds the client in place
  // and can wrap a failure in its own message. It is set in any Shared that reaches a call, and
  // send() dereferences it unchecked.
  std::optional<net::HttpClient> client;

  // Builds the request for one operation. `op` is the path below git/ and may hold a slash:
  // "stashes/create" for repository r1 gives /v1/repos/r1/git/stashes/create. base_url must
  // already be without trailing slashes, or the path would hold a double one.
  net::HttpRequest request(const std::string& op, std::string body) const {
    net::HttpRequest r("POST", base_url + "/v1/repos/" + repo_id + "/git/" + op, std::move(body));
    r.headers.add("Content-Type", "application/json");
    // An empty token counts as none, as in create(): the header is left out rather than sent as a
    // bare "Bearer ".
    if (bearer_token && !bearer_token->empty()) r.headers.add("Authorization", "Bearer " + *bearer_token);
    return r;
  }
};

// Drops the backend's own reference to Shared. A call that has already copied the pointer keeps
// the client alive and can finish.
RemoteGitBackend::~RemoteGitBackend() = default;

// Validates first and builds afterwards, so a bad configuration throws before any client exists.
// It blocks the calling thread while the PEM files are read. `config` is taken by value and its
// strings are moved out near the end, so later code must not read them again.
std::shared_ptr<RemoteGitBackend> RemoteGitBackend::create(RemoteGitBackendConfig config,
                                                           RemoteGitTrust trust) {
  // Either a non-empty token or a client certificate silences the warning. The certificate alone
  // is looked at, because a key without one is refused further down.
  const bool no_token = !config.bearer_token || config.bearer_token->empty();
  if (no_token && !config.client_cert_pem) {
    NYX_LOG(
        Warn, kLogTarget,
        "RemoteGitBackend constructed without bearer token or mTLS; this is only safe on a trusted localhost "
        "gitserver");
  }
  net::HttpClientOptions options;
  // No proxy at all: the client never reads the proxy variables, and none is configured.
  options.proxy = {};
  // Set on the client, so it applies to the operations alike; a single call cannot choose its own.
  options.timeout = config.request_timeout.value_or(kDefaultRequestTimeout);
  options.extra_ca_pem = std::move(trust.extra_ca_pem);

  // The two halves are checked in both directions, each with its own message. After these checks,
  // a set client_cert_pem means client_key_pem is set too, which the dereference of the key path
  // below relies on.
  if (config.client_cert_pem && !config.client_key_pem) {
    throw Error("client_cert_pem was set without client_key_pem; both must be provided for mTLS");
  }
  if (config.client_key_pem && !config.client_cert_pem) {
    throw Error("client_key_pem was set without client_cert_pem; both must be provided for mTLS");
  }
  // Certificate and key are read in separate try blocks so that the message names the setting
  // whose file failed. The certificate comes first, so with both files missing only its error is
  // seen.
  if (config.client_cert_pem) {
    std::string pem;
    try {
      pem = read_pem_file(*config.client_cert_pem);
    } catch (const Error& e) {
      throw Error(fmt::format("failed to read mTLS client_cert_pem at {}: {}", *config.client_cert_pem,
                              os_reason(e)));
    }
    std::string key;
    try {
      key = read_pem_file(*config.client_key_pem);
    } catch (const Error& e) {
      throw Error(
          fmt::format("failed to read mTLS client_key_pem at {}: {}", *config.client_key_pem, os_reason(e)));
    }
    // The END line of the certificate and the BEGIN line of the key must not share a line, or the
    // joined text is no longer valid PEM. An empty certificate file gets no line feed and is left
    // for the validation to judge.
    if (!pem.empty() && pem.back() != '\n') pem += '\n';
    pem += key;
    try {
      // Validated before the client is built, so that a bad or mismatched pair is reported with
      // both paths instead of as a general client failure.
      net::validate_client_identity_pem(pem);
    } catch (const std::exception& e) {
      throw Error(fmt::format("failed to parse mTLS PEM material (cert={}, key={}): {}",
                              *config.client_cert_pem, *config.client_key_pem, e.what()));
    }
    options.client_identity_pem = std::move(pem);
  }

  auto shared = std::make_shared<Shared>();
  try {
    // `options` is moved from here, so every setting must have been made above.
    shared->client.emplace(net::transport_executor(), std::move(options));
  } catch (const std::exception& e) {
    throw Error(std::string("failed to build remote git HTTP client: ") + e.what());
  }
  // Trailing slashes are removed because request() adds its own: a base ending in "/api//" becomes
  // "/api", and the path goes on with "/v1/repos/". An empty base stays empty.
  std::string base = std::move(config.base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Copied here and moved into the backend below; the same holds for repo_id. Swapping the two
  // steps would leave Shared with an emptied string.
  shared->base_url = base;
  shared->repo_id = config.repo_id;
  shared->bearer_token = std::move(config.bearer_token);

  // The constructor is private, so std::make_shared cannot call it; this static member can.
  std::shared_ptr<RemoteGitBackend> backend(new RemoteGitBackend());
  backend->base_url_ = std::move(base);
  backend->repo_id_ = std::move(config.repo_id);
  // An unset limit takes the default, but an explicit 0 is kept: diff() then returns only its
  // truncation marker for a non-empty diff.
  backend->max_diff_bytes_ = config.max_diff_bytes.value_or(kDefaultMaxDiffBytes);
  backend->max_log_entries_ = config.max_log_entries.value_or(kDefaultMaxLogEntries);
  backend->shared_ = std::move(shared);
  return backend;
}

namespace {

// Sends the request; the answer's head has arrived when this returns.
boost::asio::awaitable<std::pair<net::StreamedHttpResponse, Clock::time_point>> send(
    std::shared_ptr<RemoteGitBackend::Shared> s, std::string op, std::string body) {
  // Taken before the request is built and sent, so the durations reported from it include
  // connecting. It is returned with the response because the callers report the event once they
  // know the status.
  const auto start = Clock::now();
  try {
    auto response = co_await s->client->send_streaming(s->request(op, std::move(body)));
    co_return std::pair(std::move(response), start);
  } catch (const std::exception& e) {
    // No answer came, so status 0 stands in for one. The callers' own events are not reached after
    // this throw, so the call is still reported once.
    emit_remote_git_event(op, s->repo_id, 0, false, Clock::now() - start, 0);
    throw Error(fmt::format("remote git call '{}' transport error: {}", op, e.what()));
  }
}

// The body of an error answer as text; empty when it cannot be read.
boost::asio::awaitable<std::string> error_text(net::HttpBodyStream body) {
  try {
    co_return text::from_utf8_lossy(co_await net::read_error_body(std::move(body)));
  } catch (const std::exception&) {
    co_return std::string();
  }
}

// The parameters are taken by value because a coroutine keeps them in its frame across
// suspensions; references to a caller's temporaries could dangle.
boost::asio::awaitable<json::Value> post_json_impl(std::shared_ptr<RemoteGitBackend::Shared> s,
                                                   std::string op, std::string request) {
  auto [response, start] = co_await send(s, op, std::move(request));
  // Reported when the head is in and before the body is read, so the duration leaves the download
  // out and the byte count is 0.
  emit_remote_git_event(op, s->repo_id, response.status, success(response.status), Clock::now() - start, 0);
  if (!success(response.status)) {
    // The text must be read before the mapping, which takes code and message from it. A body that
    // fails to arrive becomes an empty string, so the caller still gets the error for the status
    // and not one about the body.
    const std::string text = co_await error_text(std::move(response.body));
    std::rethrow_exception(map_error_response(op, response.status, text));
  }
  // One try covers both the download and the parse, so a connection lost in the middle of the body
  // is also reported as a decode error.
  try {
    const std::string body = co_await response.body.read_all();
    co_return json::parse(body);
  } catch (const std::exception& e) {
    throw Error(fmt::format("remote git '{}' response body decode error: {}", op, e.what()));
  }
}

// For operations whose answer carries nothing of use: on success the body is left unread and the
// status alone decides.
boost::asio::awaitable<void> post_unit_impl(std::shared_ptr<RemoteGitBackend::Shared> s, std::string op,
                                            std::string request) {
  auto [response, start] = co_await send(s, op, std::move(request));
  emit_remote_git_event(op, s->repo_id, response.status, success(response.status), Clock::now() - start, 0);
  if (!success(response.status)) {
    const std::string text = co_await error_text(std::move(response.body));
    std::rethrow_exception(map_error_response(op, response.status, text));
  }
}

// Returns the raw body, never more than `cap` bytes of it. The cap is tested twice, against the
// declared length and against what really arrives, and it applies whatever the status is: an error
// answer above the cap gives the cap message, not the mapped one.
boost::asio::awaitable<std::string> post_streamed_impl(std::shared_ptr<RemoteGitBackend::Shared> s,
                                                       std::string op, std::string request,
                                                       std::uint64_t cap) {
  auto [response, start] = co_await send(s, op, std::move(request));
  if (auto declared = response.headers.get("content-length")) {
    std::uint64_t length = 0;
    const auto [end, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
    // The whole header value must be a number. One with stray characters or too large for 64 bits
    // is ignored here, and the count in the loop below decides instead. A length equal to the cap
    // passes.
    if (ec == std::errc() && end == declared->data() + declared->size() && length > cap) {
      // The byte field carries the declared length, although none of the body has been read.
      emit_remote_git_event(op, s->repo_id, response.status, false, Clock::now() - start, length);
      throw Error(fmt::format(
          "remote git '{}' Content-Length {} exceeds client cap {} bytes; refusing to download. Raise "
          "max_diff_bytes if the body is legitimate.",
          op, length, cap));
    }
  }
  std::string buffer;
  while (true) {
    std::optional<std::string> chunk;
    try {
      chunk = co_await response.body.next();
    } catch (const std::exception& e) {
      throw Error(fmt::format("remote git '{}' stream error: {}", op, e.what()));
    }
    if (!chunk) break;
    const std::uint64_t have = buffer.size();
    const std::uint64_t more = chunk->size();
    // The sum stops at the largest value instead of wrapping round, since a wrapped total would
    // look small and pass the test. Normally it is plain addition: 40000 held and 40000 more give
    // 80000.
    const std::uint64_t total = more > std::numeric_limits<std::uint64_t>::max() - have
                                    ? std::numeric_limits<std::uint64_t>::max()
                                    : have + more;
    // Tested before the chunk is appended, so the buffer never grows past the cap. The event
    // counts only what was kept, without the refused chunk.
    if (total > cap) {
      emit_remote_git_event(op, s->repo_id, response.status, false, Clock::now() - start, have);
      throw Error(fmt::format(
          "remote git '{}' response body exceeded client cap {} bytes mid-stream; aborting", op, cap));
    }
    buffer += *chunk;
  }
  // Reported after the last chunk, so unlike the other exchanges this duration includes the
  // download and the byte count is the real body size.
  emit_remote_git_event(op, s->repo_id, response.status, success(response.status), Clock::now() - start,
                        buffer.size());
  if (!success(response.status)) {
    std::rethrow_exception(map_error_response(op, response.status, text::from_utf8_lossy(buffer)));
  }
  co_return buffer;
}

// ---- records ----

template <class T>
auto decode(const std::string& op, const json::Value& v) {
  // The result is whatever T::from_json returns, which need not be T: StatusResp yields a
  // WorkspaceGitStatus. Any failure is rewrapped so that the message names the operation.
  try {
    return T::from_json(v);
  } catch (const std::exception& e) {
    throw Error(fmt::format("remote git '{}' response body decode error: {}", op, e.what()));
  }
}

// A missing member reads as false, so an answer that says nothing means there is no repository.
struct ExistsResp {
  bool is_repository = false;
  static constexpr std::string_view kFields[] = {"is_repository"};
  static ExistsResp from_json(const json::Value& v) {
    json::RecordReader r(v, "struct ExistsResp", kFields);
    return {r.defaulted<bool>("is_repository", false)};
  }
};

// Holds no data: it only reads the document straight into WorkspaceGitStatus. Branch and commit
// must be present; the flags and the count fall back to false and 0, so a server may leave them
// out for a clean checkout.
struct StatusResp {
  static constexpr std::string_view kFields[] = {"branch", "commit", "is_worktree", "is_dirty",
                                                 "dirty_count"};
  static WorkspaceGitStatus from_json(const json::Value& v) {
    json::RecordReader r(v, "struct StatusResp", kFields);
    WorkspaceGitStatus s;
    s.branch = r.required<std::string>("branch");
    s.commit = r.required<std::string>("commit");
    s.is_worktree = r.defaulted<bool>("is_worktree", false);
    s.is_dirty = r.defaulted<bool>("is_dirty", false);
    s.dirty_count = r.defaulted<std::uint64_t>("dirty_count", 0);
    return s;
  }
};

// Wraps the workspace type to give it a from_json, which lets a list of them be read as a vector;
// read_list() then unwraps `value`. The values fill the inner struct by position, so their order
// must follow its members.
struct CommitDto {
  WorkspaceGitCommit value;
  static constexpr std::string_view kFields[] = {"id", "message", "author", "date"};
  static CommitDto from_json(const json::Value& v) {
    json::RecordReader r(v, "struct CommitDto", kFields);
    return {{r.required<std::string>("id"), r.required<std::string>("message"),
             r.required<std::string>("author"), r.required<std::string>("date")}};
  }
};

struct BranchDto {
  WorkspaceGitBranch value;
  static constexpr std::string_view kFields[] = {"name", "is_current"};
  static BranchDto from_json(const json::Value& v) {
    json::RecordReader r(v, "struct BranchDto", kFields);
    return {{r.required<std::string>("name"), r.defaulted<bool>("is_current", false)}};
  }
};

// A remote without a direction counts as "fetch". Name and url have no fallback, and lacking one
// fails the whole list.
struct RemoteDto {
  WorkspaceGitRemote value;
  static constexpr std::string_view kFields[] = {"name", "url", "direction"};
  static RemoteDto from_json(const json::Value& v) {
    json::RecordReader r(v, "struct RemoteDto", kFields);
    return {{r.required<std::string>("name"), r.required<std::string>("url"),
             r.defaulted<std::string>("direction", "fetch")}};
  }
};

// The index is required because it identifies the stash, and a default of 0 would pass for a real
// one. The message may be missing and is then empty.
struct StashDto {
  WorkspaceGitStash value;
  static constexpr std::string_view kFields[] = {"index", "message"};
  static StashDto from_json(const json::Value& v) {
    json::RecordReader r(v, "struct StashDto", kFields);
    return {{r.required<std::uint64_t>("index"), r.defaulted<std::string>("message", "")}};
  }
};

// A response document of one list member.
template <class Dto, class Out>
std::vector<Out> read_list(const std::string& op, const json::Value& v, std::string_view record,
                           const std::string_view (&fields)[1]) {
  // The elements are decoded inside the try too, so one bad element fails the whole list and no
  // partial result is returned. The array parameter has exactly one entry, so a document with two
  // fields, such as the diff answer, does not compile here.
  try {
    json::RecordReader r(v, record, fields);
    std::vector<Out> out;
    for (auto& d : r.required<std::vector<Dto>>(fields[0])) out.push_back(std::move(d.value));
    return out;
  } catch (const std::exception& e) {
    throw Error(fmt::format("remote git '{}' response body decode error: {}", op, e.what()));
  }
}

// Field names by answer document. The one-name arrays of the lists go to read_list(), which uses
// the name both as the set of known fields and as the member to read; the checkout and diff
// answers are read in their own methods.
constexpr std::string_view kLogFields[] = {"commits"};
constexpr std::string_view kBranchesFields[] = {"branches"};
constexpr std::string_view kRemotesFields[] = {"remotes"};
constexpr std::string_view kStashesFields[] = {"stashes"};
constexpr std::string_view kCheckoutFields[] = {"stdout"};
constexpr std::string_view kDiffFields[] = {"diff", "truncated"};

// OrderedValue writes members in the order they were assigned, so the order of the assignments in
// the methods below is the order on the wire.
std::string compact(const json::OrderedValue& v) { return json::to_string(v); }

}  // namespace

// Not a coroutine itself: shared_ is copied at the call, so the returned awaitable no longer
// depends on the backend. The overrides below read their members only when they first run, so for
// them the backend must live until then.
boost::asio::awaitable<json::Value> RemoteGitBackend::post_json(std::string op, std::string request) {
  return post_json_impl(shared_, std::move(op), std::move(request));
}

boost::asio::awaitable<void> RemoteGitBackend::post_unit(std::string op, std::string request) {
  return post_unit_impl(shared_, std::move(op), std::move(request));
}

boost::asio::awaitable<std::string> RemoteGitBackend::post_streamed(std::string op, std::string request,
                                                                    std::uint64_t cap) {
  return post_streamed_impl(shared_, std::move(op), std::move(request), cap);
}

// An operation without parameters sends the JSON text null as its body. The local copy of shared_
// is what keeps the client alive once the coroutine is suspended.
boost::asio::awaitable<bool> RemoteGitBackend::is_repository() {
  auto s = shared_;
  const json::Value v = co_await post_json_impl(s, "exists", "null");
  co_return decode<ExistsResp>("exists", v).is_repository;
}

boost::asio::awaitable<WorkspaceGitStatus> RemoteGitBackend::status() {
  auto s = shared_;
  const json::Value v = co_await post_json_impl(s, "status", "null");
  co_return decode<StatusResp>("status", v);
}

boost::asio::awaitable<std::vector<WorkspaceGitCommit>> RemoteGitBackend::log(std::uint64_t max_count) {
  auto s = shared_;
  json::OrderedValue req = json::OrderedValue::object();
  // The caller's wish is only ever lowered: with a limit of 200, 1000 is sent as 200 and 1 stays
  // 1.
  req["max_count"] = std::min(max_count, max_log_entries_);
  const json::Value v = co_await post_json_impl(s, "log", compact(req));
  co_return read_list<CommitDto, WorkspaceGitCommit>("log", v, "struct LogResp", kLogFields);
}

boost::asio::awaitable<std::vector<WorkspaceGitBranch>> RemoteGitBackend::list_branches() {
  auto s = shared_;
  const json::Value v = co_await post_json_impl(s, "branches", "null");
  co_return read_list<BranchDto, WorkspaceGitBranch>("branches", v, "struct BranchesResp", kBranchesFields);
}

boost::asio::awaitable<void> RemoteGitBackend::create_branch(WorkspaceGitCreateBranchRequest request) {
  auto s = shared_;
  json::OrderedValue req = json::OrderedValue::object();
  req["name"] = request.name;
  req["base"] = request.base;
  co_await post_unit_impl(s, "branches/create", compact(req));
}

boost::asio::awaitable<std::string> RemoteGitBackend::checkout(std::string reference, bool force) {
  auto s = shared_;
  json::OrderedValue req = json::OrderedValue::object();
  // The argument goes out under the member name "refspec", which is the server's word for it.
  req["refspec"] = reference;
  req["force"] = force;
  const json::Value v = co_await post_json_impl(s, "checkout", compact(req));
  try {
    json::RecordReader r(v, "struct CheckoutResp", kCheckoutFields);
    // The server's output text is optional: a successful checkout without it gives an empty
    // string.
    co_return r.defaulted<std::string>("stdout", "");
  } catch (const std::exception& e) {
    throw Error(fmt::format("remote git 'checkout' response body decode error: {}", e.what()));
  }
}

boost::asio::awaitable<std::string> RemoteGitBackend::diff(std::optional<std::string> target) {
  auto s = shared_;
  // Copied before the first suspension, so the rest of the method does not touch the backend
  // again.
  const std::uint64_t limit = max_diff_bytes_;
  // Room for the body as it travels, since JSON escapes make it longer than the diff it holds. The
  // cap is four times the limit and at least 65536: 100 gives 65536, 20000 gives 80000. A limit
  // whose quadruple would overflow gives the largest value.
  const std::uint64_t cap = std::max<std::uint64_t>(limit > std::numeric_limits<std::uint64_t>::max() / 4
                                                        ? std::numeric_limits<std::uint64_t>::max()
                                                        : limit * 4,
                                                    65536);
  json::OrderedValue req = json::OrderedValue::object();
  // An absent target is sent as an explicit null, whereas stash() leaves an absent message out
  // altogether.
  req["target"] = target ? json::OrderedValue(*target) : json::OrderedValue(nullptr);
  const std::string body = co_await post_streamed_impl(s, "diff", compact(req), cap);
  std::string diff;
  bool truncated = false;
  try {
    const json::Value v = json::parse(body);
    json::RecordReader r(v, "struct DiffResp", kDiffFields);
    diff = r.required<std::string>("diff");
    truncated = r.defaulted<bool>("truncated", false);
  } catch (const std::exception& e) {
    throw Error(fmt::format("remote git 'diff' response body decode error: {}", e.what()));
  }
  // Compares the decoded diff, not the body, with the limit. The cap above bounds what is
  // downloaded; this bounds what is handed on.
  if (diff.size() > limit) {
    NYX_LOG(Debug, kLogTarget,
            fmt::format(
                "remote git diff body {} bytes exceeds max_diff_bytes {} — client-side display truncation",
                diff.size(), limit));
    // Steps back to the start of a UTF-8 character so that none is split. With limit 10 and nine
    // ASCII bytes followed by a two-byte character, offset 10 lies inside it and the cut moves to
    // 9. The marker is added afterwards, so the result may be longer than the limit.
    std::size_t cut = static_cast<std::size_t>(limit);
    while (cut > 0 && !text::is_char_boundary(diff, cut)) --cut;
    diff.resize(cut);
    diff += "\n... [truncated by client max_diff_bytes]\n";
    co_return diff;
  }
  // Reached only when the client cut nothing, so a diff carries one marker at most, and the
  // client's wins when both would apply.
  if (truncated) diff += "\n... [truncated by gitserver]\n";
  co_return diff;
}

boost::asio::awaitable<std::vector<WorkspaceGitRemote>> RemoteGitBackend::list_remotes() {
  auto s = shared_;
  const json::Value v = co_await post_json_impl(s, "remotes", "null");
  co_return read_list<RemoteDto, WorkspaceGitRemote>("remotes", v, "struct RemotesResp", kRemotesFields);
}

boost::asio::awaitable<std::vector<WorkspaceGitStash>> RemoteGitBackend::list_stashes() {
  auto s = shared_;
  const json::Value v = co_await post_json_impl(s, "stashes", "null");
  co_return read_list<StashDto, WorkspaceGitStash>("stashes", v, "struct StashesResp", kStashesFields);
}

boost::asio::awaitable<void> RemoteGitBackend::stash(std::optional<std::string> message,
                                                     bool include_untracked) {
  auto s = shared_;
  json::OrderedValue req = json::OrderedValue::object();
  // Without a message the member is not sent at all, which leaves the wording to the server.
  if (message) req["message"] = *message;
  req["include_untracked"] = include_untracked;
  co_await post_unit_impl(s, "stashes/create", compact(req));
}

}  // namespace nyx::workspace::remote_git
