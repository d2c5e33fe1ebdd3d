/*
 * Speaks the S3 REST protocol for three operations: fetch an object, store one, list a prefix. The
 * constructor splits the endpoint into the parts from which each URL is later built and sets up an
 * HTTP client that signs what it sends. Every operation encodes its URL, adds the payload hash in
 * signed_request and sends. Stores and listings go through send_checked, which reads the whole
 * answer, while a fetch streams and returns with its body unread. Failures on the way, from
 * transport to unreadable XML, leave as S3CallError.
 */
#include "core/workspace/s3/s3_client.hpp"

#include <charconv>

#include <fmt/format.h>
#include <pugixml.hpp>

#include "base/encoding/sha256.hpp"
#include "net/error_body.hpp"
#include "net/http_client.hpp"
#include "net/transport_executor.hpp"

namespace nyx::workspace::s3 {

namespace {

// Answers that are read whole (listings, errors) are small; this bounds a
// misbehaving server.
constexpr std::size_t kMaxListBody = std::size_t{16} << 20;

// Spelled out as ASCII ranges because isalnum follows the locale and could let other bytes
// through, which would change the signed text.
bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

// Percent-encoding as SigV4 canonicalises it, so the text sent is already the
// canonical one (the HTTP library signs the path and query as they are).
std::string encode(std::string_view text, bool keep_slash) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that a byte above 0x7F formats as two hex digits and not as a negative number.
  // Multi-byte characters are encoded byte by byte: "é" becomes %C3%A9.
  for (unsigned char c : text) {
    if (unreserved(c) || (keep_slash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      // SigV4 demands upper-case hex. "a b/c" becomes "a%20b/c" when slashes are kept and
      // "a%20b%2Fc" when they are not.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::optional<std::int64_t> parse_int(std::string_view text) {
  std::int64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text has to be a number: "", "12x", " 12" and values too large for 64 bits all give
  // nullopt instead of a partial result.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// pugixml answers a missing child with an empty node, so an absent element yields "" and needs no
// check.
std::string child_text(const pugi::xml_node& node, const char* name) {
  return node.child(name).text().as_string();
}

// "HTTP 404: NoSuchKey: The specified key does not exist." from an S3 error
// document, or the status alone.
std::string service_error_text(std::uint16_t status, std::string_view body) {
  pugi::xml_document doc;
  // The cap limits how much is parsed. A document cut off inside its root element no longer
  // parses, and the message then falls back to the status.
  const std::string owned(body.substr(0, net::kMaxErrorBodyBytes));
  if (doc.load_buffer(owned.data(), owned.size())) {
    const pugi::xml_node error = doc.child("Error");
    if (error) {
      return fmt::format("service error: HTTP {}: {}: {}", status, child_text(error, "Code"),
                         child_text(error, "Message"));
    }
  }
  return fmt::format("service error: HTTP {}", status);
}

}  // namespace

// Elements are matched by their plain names, so the default namespace S3 declares on the root does
// not matter. A root without children is a valid, empty page.
S3ListPage parse_list_page(std::string_view xml) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(xml.data(), xml.size());
  if (!parsed) throw Error(std::string("invalid ListObjectsV2 response: ") + parsed.description());
  const pugi::xml_node root = doc.child("ListBucketResult");
  if (!root) throw Error("invalid ListObjectsV2 response: no ListBucketResult element");
  S3ListPage page;
  for (const pugi::xml_node& c : root.children("Contents")) {
    S3ListedObject o;
    // Key and Size stay unset when missing, and a malformed Size is unset too, so one odd entry
    // does not fail the page and the caller decides what to do with it.
    if (const auto key = c.child("Key")) o.key = key.text().as_string();
    if (const auto size = c.child("Size")) o.size = parse_int(size.text().as_string());
    page.objects.push_back(std::move(o));
  }
  for (const pugi::xml_node& p : root.children("CommonPrefixes")) {
    if (const auto prefix = p.child("Prefix")) page.common_prefixes.emplace_back(prefix.text().as_string());
  }
  // Anything but exactly "true", a missing element included, marks the last page.
  page.is_truncated = std::string_view(root.child("IsTruncated").text().as_string()) == "true";
  if (const auto token = root.child("NextContinuationToken")) {
    page.next_continuation_token = token.text().as_string();
  }
  return page;
}

// Shared by the client and its running calls. The settings and URL parts are written in the
// constructor only, which lets concurrent calls read them without a lock.
struct S3Client::Impl {
  S3ClientSettings settings;
  std::string scheme;     // "https"
  std::string authority;  // host[:port]
  std::string base_path;  // "" or "/path" of a custom endpoint
  // Optional because Impl is created before the options are known; the constructor fills it as its
  // last step.
  std::optional<net::HttpClient> http;

  // For bucket "b" and key "p/a.txt", path style gives host/b/p/a.txt and host style gives
  // b.host/p/a.txt. An empty key addresses the bucket: path style then ends in /b, and host style
  // gets a bare "/" so that a query can follow. Slashes in the key stay as they are.
  std::string url(const std::string& bucket, const std::string& key) const {
    const std::string path = key.empty() ? std::string() : "/" + encode(key, true);
    if (settings.force_path_style) {
      return scheme + "://" + authority + base_path + "/" + encode(bucket, false) + path;
    }
    return scheme + "://" + bucket + "." + authority + base_path + (path.empty() ? "/" : path);
  }
};

S3Client::S3Client(S3ClientSettings settings) : impl_(std::make_shared<Impl>()) {
  impl_->settings = std::move(settings);
  // Trailing slashes are removed because url() adds its own and would otherwise produce a double
  // one.
  std::string endpoint =
      impl_->settings.endpoint.value_or(fmt::format("https://s3.{}.amazonaws.com", impl_->settings.region));
  while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
  const std::size_t scheme_end = endpoint.find("://");
  if (scheme_end == std::string::npos) {
    impl_->scheme = "https";
  } else {
    impl_->scheme = endpoint.substr(0, scheme_end);
    endpoint.erase(0, scheme_end + 3);
  }
  // "host:9000/store" splits into authority "host:9000" and base path "/store". Without a slash
  // substr takes everything and the base path stays empty.
  const std::size_t slash = endpoint.find('/');
  impl_->authority = endpoint.substr(0, slash);
  if (slash != std::string::npos) impl_->base_path = endpoint.substr(slash);

  net::HttpClientOptions options;
  // The region is part of the signature even with a custom endpoint, so it has to be one that
  // endpoint accepts.
  options.aws_sigv4 = net::AwsSigV4{"aws:amz:" + impl_->settings.region + ":s3",
                                    impl_->settings.access_key_id, impl_->settings.secret_access_key};
  if (impl_->settings.session_token) {
    options.default_headers.add("x-amz-security-token", *impl_->settings.session_token);
  }
  options.max_body_bytes = kMaxListBody;
  // A key is a name, not a path: "a/../b" is its own object, never "b".
  options.path_as_is = true;
  impl_->http.emplace(net::transport_executor(), std::move(options));
}

S3Client::~S3Client() = default;

std::string S3Client::object_url(const std::string& bucket, const std::string& key) const {
  return impl_->url(bucket, key);
}

namespace {

net::HttpRequest signed_request(std::string method, std::string url, std::string body) {
  net::HttpRequest request(std::move(method), std::move(url));
  // S3 wants the payload's hash among the signed headers.
  request.headers.add("x-amz-content-sha256", encoding::sha256_hex(body));
  // Moved only after hashing, since the hash needs the body intact. A body changed later would no
  // longer match the signed hash.
  request.body = std::move(body);
  return request;
}

[[noreturn]] void throw_transport(const std::exception& e) { throw S3CallError(std::nullopt, e.what()); }

// Sends a whole-body request; transport failures and non-2xx answers become
// S3CallError.
boost::asio::awaitable<net::HttpResponse> send_checked(std::shared_ptr<S3Client::Impl> impl,
                                                       net::HttpRequest request) {
  net::HttpResponse response;
  try {
    response = co_await impl->http->send(std::move(request));
  } catch (const std::exception& e) {
    throw_transport(e);
  }
  // Stands outside the try block: thrown inside, this error would be caught there and lose its
  // status. Redirects count as failures too.
  if (response.status < 200 || response.status > 299) {
    throw S3CallError(response.status, service_error_text(response.status, response.body));
  }
  co_return response;
}

boost::asio::awaitable<S3GetObject> get_impl(std::shared_ptr<S3Client::Impl> impl, std::string bucket,
                                             std::string key) {
  // With an empty key the URL would be the bucket's, and the GET would be answered with a listing.
  if (key.empty()) throw S3CallError(std::nullopt, "the object key is empty");
  auto request = signed_request("GET", impl->url(bucket, key), {});
  net::StreamedHttpResponse response;
  try {
    response = co_await impl->http->send_streaming(std::move(request));
  } catch (const std::exception& e) {
    throw_transport(e);
  }
  if (response.status < 200 || response.status > 299) {
    std::string body;
    try {
      // If the error body cannot be read, the status still matters more than the text, so the
      // failure is swallowed and the message carries the status alone.
      body = co_await net::read_error_body(std::move(response.body));
    } catch (const std::exception&) {
    }
    throw S3CallError(response.status, service_error_text(response.status, body));
  }
  S3GetObject out;
  // An absent length is passed on as unset for the caller to judge, but one that is present and
  // not a number fails the call.
  if (auto length = response.headers.get("content-length")) {
    out.content_length = parse_int(*length);
    if (!out.content_length) {
      throw S3CallError(response.status, "invalid Content-Length header: " + *length);
    }
  }
  out.etag = response.headers.get("etag");
  out.body = std::make_shared<net::HttpBodyStream>(std::move(response.body));
  co_return out;
}

boost::asio::awaitable<void> put_impl(std::shared_ptr<S3Client::Impl> impl, std::string bucket,
                                      std::string key, std::string body, std::string content_type,
                                      std::optional<std::string> if_match) {
  // A PUT on the bucket's own URL asks S3 to create a bucket, so an empty key must not get that
  // far.
  if (key.empty()) throw S3CallError(std::nullopt, "the object key is empty");
  auto request = signed_request("PUT", impl->url(bucket, key), std::move(body));
  request.headers.add("Content-Type", content_type);
  // Makes the write conditional: the server stores the body only while the object's ETag still
  // equals this value, and answers 412 otherwise, which arrives as an S3CallError with that
  // status.
  if (if_match) request.headers.add("If-Match", *if_match);
  auto send = send_checked(impl, std::move(request));
  // The answer is dropped along with the new ETag, so a caller that wants the next version has to
  // read the object again.
  co_await std::move(send);
}

boost::asio::awaitable<S3ListPage> list_impl(std::shared_ptr<S3Client::Impl> impl, std::string bucket,
                                             std::string prefix, std::optional<std::string> delimiter,
                                             std::optional<std::string> token) {
  // Parameters in canonical (sorted) order.
  std::string query = "?";
  // Slashes are encoded in query values. Prefix "t/x/" with delimiter "/" gives
  // "?delimiter=%2F&list-type=2&prefix=t%2Fx%2F". A new parameter must go in at its sorted place
  // or the signature will not match.
  if (token) query += "continuation-token=" + encode(*token, false) + "&";
  if (delimiter) query += "delimiter=" + encode(*delimiter, false) + "&";
  query += "list-type=2&prefix=" + encode(prefix, false);
  auto request = signed_request("GET", impl->url(bucket, "") + query, {});
  auto send = send_checked(impl, std::move(request));
  const net::HttpResponse response = co_await std::move(send);
  try {
    co_return parse_list_page(response.body);
  } catch (const std::exception& e) {
    // Here the status is a 2xx, so a status on the error does not by itself mean that the service
    // refused the call.
    throw S3CallError(response.status, e.what());
  }
}

}  // namespace

// Not a coroutine itself: it passes a share of impl_ along, so a call under way outlives the
// client object. Nothing runs before the result is awaited, so even the empty-key error appears
// there.
boost::asio::awaitable<S3GetObject> S3Client::get_object(std::string bucket, std::string key) {
  return get_impl(impl_, std::move(bucket), std::move(key));
}

boost::asio::awaitable<void> S3Client::put_object(std::string bucket, std::string key, std::string body,
                                                  std::string content_type,
                                                  std::optional<std::string> if_match) {
  return put_impl(impl_, std::move(bucket), std::move(key), std::move(body), std::move(content_type),
                  std::move(if_match));
}

boost::asio::awaitable<S3ListPage> S3Client::list_objects_v2(std::string bucket, std::string prefix,
                                                             std::optional<std::string> delimiter,
                                                             std::optional<std::string> continuation_token) {
  return list_impl(impl_, std::move(bucket), std::move(prefix), std::move(delimiter),
                   std::move(continuation_token));
}

}  // namespace nyx::workspace::s3
