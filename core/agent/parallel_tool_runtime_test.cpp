/*
 * Checks which turns may run as a parallel write batch, using a real temporary directory with
 * symbolic links so that the workspace's own resolver decides when two paths mean one file. Only
 * the two predicates are called; no tool runs and no batch is executed.
 */
#include "core/agent/parallel_tool_runtime.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::agent {
namespace {

using json::Value;

// The static counter gives each call its own id, "call-1", "call-2" and so on.
llm::ToolCall write_call(std::string name, Value args) {
  static int n = 0;
  return llm::ToolCall{"call-" + std::to_string(++n), std::move(name), std::move(args)};
}

llm::ToolCall write_to(std::string path) {
  return write_call("write_file", Value{{"path", std::move(path)}});
}

// A workspace with a file, a link to it, a linked directory and a link that
// leads nowhere; paths are compared as that workspace resolves them.
struct BatchWorkspace {
  // Declared before the services, so it is destroyed after them and the directory outlives what
  // was built on it.
  testing::TempDir dir{"nyx-batch"};
  std::shared_ptr<const workspace::WorkspaceServices> services;
  BatchWorkspace() {
    dir.write("a.txt", "a");
    dir.write("x/a.txt", "xa");
    // A relative link target is read from the link's own directory, so link.txt means the a.txt
    // beside it and dirlink means x. The target missing.txt is never created, which is what makes
    // dangling.txt lead nowhere.
    std::filesystem::create_symlink("a.txt", dir / "link.txt");
    std::filesystem::create_symlink("x", dir / "dirlink");
    std::filesystem::create_symlink("missing.txt", dir / "dangling.txt");
    std::filesystem::create_symlink("/etc/hostname", dir / "outside.txt");
    services = workspace::WorkspaceServices::local(dir.path());
  }
  std::string absolute(const std::string& relative) const {
    // Only the directory is made canonical. The relative part is appended as it stands, so
    // "x/../a.txt" keeps its parent step for the resolver to work out.
    return (std::filesystem::canonical(dir.path()) / relative).string();
  }
};

TEST(ParallelWriteBatch, WhichTurnsQualify) {
  BatchWorkspace ws;
  struct Case {
    const char* what;
    std::vector<llm::ToolCall> calls;
    bool batch;
  };
  // Most refused rows pair a harmless write with one that breaks a rule, so the refusal can be put
  // down to that one. Files need not exist: b.txt is never created and still qualifies. Through
  // the linked directory, dirlink/b.txt becomes x/b.txt, which differs from x/a.txt and may run
  // beside it, whereas dirlink/new.txt and x/new.txt are one file and may not.
  const std::vector<Case> cases = {
      {"two files", {write_to("a.txt"), write_to("b.txt")}, true},
      {"every safe write name",
       {write_call("edit_file", Value{{"path", "1"}}), write_call("write_file", Value{{"path", "2"}}),
        write_call("create_file", Value{{"path", "3"}}), write_call("append_to_file", Value{{"path", "4"}}),
        write_call("replace_in_file", Value{{"path", "5"}})},
       true},
      {"one call", {write_to("a.txt")}, false},
      {"no calls", {}, false},
      {"same path", {write_to("a.txt"), write_to("a.txt")}, false},
      {"dot slash names the same file", {write_to("a.txt"), write_to("./a.txt")}, false},
      {"double slash and dot step", {write_to("d/a.txt"), write_to("d//./a.txt")}, false},
      {"parent step", {write_to("d/a.txt"), write_to("d/e/../a.txt")}, false},
      {"absolute and relative, one file", {write_to(ws.absolute("a.txt")), write_to("a.txt")}, false},
      {"absolute paths normalised",
       {write_to(ws.absolute("a.txt")), write_to(ws.absolute("x/../a.txt"))},
       false},
      {"different absolute files", {write_to(ws.absolute("a.txt")), write_to(ws.absolute("b.txt"))}, true},
      {"a link to the file", {write_to("a.txt"), write_to("link.txt")}, false},
      {"through a linked directory", {write_to("x/a.txt"), write_to("dirlink/a.txt")}, false},
      {"a new file through a linked directory", {write_to("x/new.txt"), write_to("dirlink/new.txt")}, false},
      {"beside each other through a link", {write_to("x/a.txt"), write_to("dirlink/b.txt")}, true},
      {"a link that leads nowhere", {write_to("dangling.txt"), write_to("b.txt")}, false},
      {"a link out of the workspace", {write_to("outside.txt"), write_to("b.txt")}, false},
      {"climbs above the workspace", {write_to("../a.txt"), write_to("b.txt")}, false},
      {"outside the workspace", {write_to("/etc/a.txt"), write_to("b.txt")}, false},
      {"different files after normalising", {write_to("./d/a.txt"), write_to("d/b.txt")}, true},
      {"other tool", {write_to("a.txt"), write_call("bash", Value{{"path", "b.txt"}})}, false},
      {"name differs in case",
       {write_to("a.txt"), write_call("Write_File", Value{{"path", "b.txt"}})},
       false},
      {"no path member", {write_to("a.txt"), write_call("write_file", Value{{"file", "b.txt"}})}, false},
      {"numeric path", {write_to("a.txt"), write_call("write_file", Value{{"path", 7}})}, false},
      {"arguments not an object",
       {write_to("a.txt"), write_call("write_file", Value::array({"b.txt"}))},
       false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(can_run_parallel_write_batch(c.calls, ws.services->path_resolver.get()), c.batch) << c.what;
  // Without a workspace nothing can be compared.
  EXPECT_FALSE(can_run_parallel_write_batch(std::vector{write_to("a.txt"), write_to("b.txt")}, nullptr));
}

// The whole name has to match: a shorter name, another case or a trailing space is enough to
// refuse it.
TEST(ParallelWriteBatch, SafeWriteNamesAreExact) {
  EXPECT_TRUE(is_parallel_safe_write("write_file"));
  EXPECT_FALSE(is_parallel_safe_write("write"));
  EXPECT_FALSE(is_parallel_safe_write("WRITE_FILE"));
  EXPECT_FALSE(is_parallel_safe_write("write_file "));
}

}  // namespace
}  // namespace nyx::agent
