// Runs the official JSON Schema Test Suite (draft 2020-12) against the validator.
// The suite lives beside the repository in shared/conformance/; its remote
// documents are served from the suite's remotes/ folder by a loader that only
// this test installs. Without the suite the test is skipped, unless
// NYX_REQUIRE_SCHEMA_SUITE is set (as CI does).

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "jsonschema/validator.hpp"

namespace nyx::jsonschema {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kRemoteBase = "http://localhost:1234/";

// Required cases that may fail, each with its reason. Keep it empty.
const std::map<std::string, std::string> kSkipped = {};

// Optional parts that do not apply: formats are annotations here, so format
// assertion tests expect what this validator deliberately does not do.
bool applies(const fs::path& relative) {
  std::string text = relative.generic_string();
  return text.rfind("optional/format/", 0) != 0 && text != "optional/format-assertion.json";
}

std::optional<fs::path> find_suite() {
  const char* source = std::getenv("NYX_SOURCE_DIR");
  fs::path dir = fs::absolute(source ? fs::path(source) : fs::current_path());
  // CI keeps shared/ beside the clone; a worktree sits further down.
  for (;; dir = dir.parent_path()) {
    fs::path candidate = dir / "shared" / "conformance" / "json-schema-test-suite";
    if (fs::is_directory(candidate / "tests" / "draft2020-12")) return candidate;
    if (dir == dir.parent_path()) return std::nullopt;
  }
}

// Set by CI, where the suite must be found.
bool suite_required() {
  const char* value = std::getenv("NYX_REQUIRE_SCHEMA_SUITE");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

json read_json(const fs::path& path) {
  std::ifstream in(path);
  return json::parse(in);
}

DocumentLoader remotes_loader(const fs::path& remotes) {
  return [remotes](const std::string& uri) -> std::optional<json> {
    if (uri.rfind(kRemoteBase, 0) != 0) return std::nullopt;
    std::string rest = uri.substr(kRemoteBase.size());
    if (rest.find("..") != std::string::npos) return std::nullopt;
    fs::path file = remotes / rest;
    if (!fs::is_regular_file(file)) return std::nullopt;
    return read_json(file);
  };
}

struct Tally {
  int passed = 0;
  int total = 0;
};

TEST(JsonSchemaTestSuite, Draft202012) {
  std::optional<fs::path> suite = find_suite();
  if (!suite) {
    // A fresh clone has no suite beside it; CI asks for it to be there.
    constexpr const char* kAbsent =
        "JSON Schema Test Suite not found: expected shared/conformance/json-schema-test-suite "
        "beside the repository (NYX_SOURCE_DIR/../shared)";
    if (suite_required()) FAIL() << kAbsent << "; NYX_REQUIRE_SCHEMA_SUITE is set";
    GTEST_SKIP() << kAbsent << "; set NYX_REQUIRE_SCHEMA_SUITE=1 to make this a failure";
  }
  fs::path tests_dir = *suite / "tests" / "draft2020-12";
  CompileOptions options{remotes_loader(*suite / "remotes")};
  bool verbose = std::getenv("NYX_SCHEMA_SUITE_VERBOSE") != nullptr;

  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(tests_dir))
    if (entry.is_regular_file() && entry.path().extension() == ".json") files.push_back(entry.path());
  std::sort(files.begin(), files.end());

  Tally required;
  Tally optional;
  for (const fs::path& file : files) {
    fs::path relative = fs::relative(file, tests_dir);
    bool is_optional = relative.generic_string().rfind("optional/", 0) == 0;
    if (is_optional && !applies(relative)) continue;
    Tally& tally = is_optional ? optional : required;
    for (const json& group : read_json(file)) {
      std::optional<Validator> validator;
      std::string compile_error;
      try {
        validator = Validator::compile(group.at("schema"), options);
      } catch (const SchemaError& e) {
        compile_error = e.what();
      }
      for (const json& test : group.at("tests")) {
        std::string name = relative.generic_string() + ": " + group.at("description").get<std::string>() +
                           ": " + test.at("description").get<std::string>();
        bool expected = test.at("valid").get<bool>();
        std::string failure;
        if (!validator) {
          failure = "schema not compiled: " + compile_error;
        } else {
          bool quick = validator->is_valid(test.at("data"));
          std::vector<Violation> violations = validator->validate(test.at("data"));
          if (quick != violations.empty()) {
            failure = "is_valid and validate disagree";
          } else if (quick != expected) {
            failure = expected ? "rejected: " + (violations.empty() ? "" : violations.front().message)
                               : "accepted an invalid instance";
          }
        }
        ++tally.total;
        if (failure.empty()) {
          ++tally.passed;
        } else if (!is_optional && !kSkipped.count(name)) {
          ADD_FAILURE() << name << ": " << failure;
        } else if (verbose) {
          std::cerr << "optional or skipped: " << name << ": " << failure << "\n";
        }
      }
    }
  }
  std::cout << "JSON-Schema-Test-Suite draft2020-12: " << required.passed << "/" << required.total
            << " required, " << optional.passed << "/" << optional.total << " optional" << std::endl;
  EXPECT_GT(required.total, 1000);
}

}  // namespace
}  // namespace nyx::jsonschema
