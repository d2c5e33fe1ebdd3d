/*
 * Runs Node scripts as an S3 server and as an S3 client for tests. The constructor starts the
 * server with a data directory and the path of a ready file, waits until that file exists, and
 * takes the port from its JSON. run_s3_sdk_client() is independent of the class: it needs just an
 * endpoint and runs to completion.
 */
#include "testing/s3_test_server.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "async/process.hpp"
#include "base/error.hpp"
#include "base/json/parser.hpp"
#include "testing/command.hpp"
#include "testing/eventually.hpp"

namespace nyx::testing {

namespace {

// Found from this source file's path as given to the compiler, so the source tree must be present
// when the tests run.
const std::filesystem::path kScripts = std::filesystem::path(__FILE__).parent_path() / "s3";

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

struct S3TestServer::Process {
  async::Child child;
};

S3TestServer::S3TestServer(const async::Executor& executor, std::vector<std::string> buckets,
                           std::optional<std::string> session_token)
    : dir_("nyx-s3") {
  const auto data = dir_.path() / "data";
  std::filesystem::create_directories(data);
  const auto ready = dir_.path() / "ready.json";
  async::ProcessOptions options;
  // s3rver's continuation tokens are DES-encrypted, which OpenSSL 3 keeps in its legacy provider.
  options.argv = {"node", "--openssl-legacy-provider", (kScripts / "s3_server.mjs").string(), data.string(),
                  ready.string()};
  if (session_token) {
    options.argv.push_back("--session-token");
    options.argv.push_back(*session_token);
  }
  // The bucket names follow the optional flag as plain arguments; they are moved out, as the
  // vector is this constructor's own copy.
  for (auto& b : buckets) options.argv.push_back(std::move(b));
  options.env["NODE_NO_WARNINGS"] = "1";
  process_ = std::make_unique<Process>(Process{async::Child::spawn(executor, options)});
  // Without this wait the port would be read before the server had reported one.
  if (!eventually([&] { return std::filesystem::exists(ready); })) {
    throw Error("the S3 test server did not start");
  }
  port_ = static_cast<std::uint16_t>(json::parse(read_all(ready))["port"].get<std::uint64_t>());
}

// Defined here because unique_ptr needs the complete Process type to delete it. Members go in
// reverse order, so process_ is destroyed before the directory the server works in.
S3TestServer::~S3TestServer() = default;

std::string S3TestServer::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string run_s3_sdk_client(const std::string& endpoint, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"node", (kScripts / "sdk_client.mjs").string(), endpoint};
  argv.insert(argv.end(), args.begin(), args.end());
  CommandResult r = run_command(argv, {.env = {{"NODE_NO_WARNINGS", "1"}}});
  if (r.exit_code != 0) throw Error("the S3 SDK client failed: " + r.err);
  return r.out;
}

}  // namespace nyx::testing
