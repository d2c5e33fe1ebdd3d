#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/error.hpp"

namespace nyx::net {
class HttpBodyStream;
}

namespace nyx::workspace::s3 {

// A failed S3 call. `status` is set when the server answered (a service
// error, or an answer that could not be read); absent when the request could
// not be built, sent or answered.
class S3CallError : public Error {
 public:
  S3CallError(std::optional<std::uint16_t> status, std::string message)
      : Error(std::move(message)), status_(status) {}
  std::optional<std::uint16_t> status() const { return status_; }

 private:
  std::optional<std::uint16_t> status_;
};

struct S3ClientSettings {
  std::string region;
  std::optional<std::string> endpoint;
  bool force_path_style = false;
  std::string access_key_id;
  std::string secret_access_key;
  std::optional<std::string> session_token;
};

struct S3GetObject {
  std::optional<std::int64_t> content_length;
  std::optional<std::string> etag;
  std::shared_ptr<net::HttpBodyStream> body;  // not yet read
};

struct S3ListedObject {
  std::optional<std::string> key;
  std::optional<std::int64_t> size;
};

struct S3ListPage {
  std::vector<S3ListedObject> objects;
  std::vector<std::string> common_prefixes;
  bool is_truncated = false;
  std::optional<std::string> next_continuation_token;
};

// Reads ListObjectsV2 answer XML. Throws nyx::Error when it is not one.
S3ListPage parse_list_page(std::string_view xml);

// The three S3 calls the workspace makes, over the project's HTTP client,
// signed with the HTTP library's AWS Signature Version 4. One connection pool
// per client; safe for concurrent use. Throws S3CallError.
class S3Client {
 public:
  explicit S3Client(S3ClientSettings settings);
  ~S3Client();

  // Returns once the answer's head has arrived; the body stays unread.
  boost::asio::awaitable<S3GetObject> get_object(std::string bucket, std::string key);
  boost::asio::awaitable<void> put_object(std::string bucket, std::string key, std::string body,
                                          std::string content_type, std::optional<std::string> if_match);
  boost::asio::awaitable<S3ListPage> list_objects_v2(std::string bucket, std::string prefix,
                                                     std::optional<std::string> delimiter,
                                                     std::optional<std::string> continuation_token);

  // The URL of an object (or, with an empty key, of the bucket).
  std::string object_url(const std::string& bucket, const std::string& key) const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace nyx::workspace::s3
