#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "async/task.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::testing {

// A local S3 endpoint: the npm package s3rver behind the loopback front of
// testing/s3/s3_server.mjs (SigV4 verification with the key pair
// S3RVER / S3RVER, and If-Match on PUT), started as a Node process with a
// temporary directory and killed when the object goes.
class S3TestServer {
 public:
  static constexpr const char* kAccessKeyId = "S3RVER";
  static constexpr const char* kSecretAccessKey = "S3RVER";

  // The buckets exist from the start. With a session token, requests must
  // carry it (signed).
  S3TestServer(const async::Executor& executor, std::vector<std::string> buckets,
               std::optional<std::string> session_token = std::nullopt);
  ~S3TestServer();
  S3TestServer(const S3TestServer&) = delete;
  S3TestServer& operator=(const S3TestServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT"
  std::string endpoint() const;

 private:
  struct Process;
  TempDir dir_;
  std::unique_ptr<Process> process_;
  std::uint16_t port_ = 0;
};

// Runs testing/s3/sdk_client.mjs (the AWS SDK for JavaScript against
// `endpoint`) with `args`; returns its standard output, throws with its
// errors when it fails.
std::string run_s3_sdk_client(const std::string& endpoint, const std::vector<std::string>& args);

}  // namespace nyx::testing
