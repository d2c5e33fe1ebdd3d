/*
 * Runs the loader on real temporary trees and compares the names loaded and the exact warnings
 * captured. The helpers sort both lists, because the order in which a file system lists entries is
 * not fixed. The first tests call the directory loader directly; the last two go through the
 * registry to check confinement, source marks and which of several same-named agents remains.
 */
#include "core/subagent/loader/agent_dir_loader.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/log.hpp"
#include "core/subagent/agent_registry.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::subagent::loader {
namespace {

// Holds just the two keys that the parser requires, plus a body.
std::string agent_md(std::string_view name) {
  return "---\nname: " + std::string(name) + "\ndescription: d\n---\nbody\n";
}

std::vector<std::string> names(const std::vector<AgentDefinition>& agents) {
  std::vector<std::string> out;
  for (const auto& a : agents) out.push_back(a.name);
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> messages(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) out.push_back(e.message);
  std::sort(out.begin(), out.end());
  return out;
}

// Three files load and two give warnings. The rest are passed over silently: "upper.MD" and
// "notes.txt" for their extensions, ".md" because it has none, and the pipe because it is not a
// regular file. Comparing the whole message list is what proves that silence.
TEST(AgentDirLoaderTest, ReadsTheTreeAndSkipsWhatItCannotUse) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  testing::TempDir dir;
  dir.write("a.md", agent_md("a"));
  dir.write("b.yaml", "name: b\ndescription: d\n");
  dir.write("nested/deeper/c.yml", "name: c\ndescription: d\n");
  dir.write("upper.MD", agent_md("upper"));
  dir.write("notes.txt", agent_md("notes"));
  dir.write(".md", agent_md("hidden-name"));
  dir.write("broken.md", "no markers here");
  // The byte 0xff cannot occur in UTF-8, so this file fails while being read and the message
  // expected is a read failure, not a parse failure.
  dir.write("binary.md", std::string("---\nname: \xff\n---\n"));
  ::mkfifo((dir / "pipe.md").c_str(), 0600);  // would block a plain open

  const auto agents = load_agents_from_dir(dir.path());
  EXPECT_EQ(names(agents), (std::vector<std::string>{"a", "b", "c"}));
  // Which agent comes first is not fixed, but one walk gives the same source to all it loads.
  EXPECT_EQ(agents[0].source, DefinitionSource::AgentFile);
  const std::string root = dir.path().string();
  EXPECT_EQ(messages(*sink), (std::vector<std::string>{
                                 "Failed to parse agent file " + root +
                                     "/broken.md: Invalid markdown format: missing YAML frontmatter",
                                 "Failed to read agent file: " + root + "/binary.md",
                             }));
  sink->clear();
  EXPECT_TRUE(load_agents_from_dir(dir / "missing").empty());
  EXPECT_EQ(messages(*sink),
            (std::vector<std::string>{"Failed to read agent directory: " + root + "/missing"}));
}

TEST(AgentDirLoaderTest, AFileOverTheSizeCapIsSkippedUnread) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  testing::TempDir dir;
  // Both are valid agent files; only the size differs, by one byte.
  const auto padded = [](std::string_view name, std::size_t size) {
    std::string text = agent_md(name);
    // The padding lands after the closing marker, so it only lengthens the body and the front
    // matter still parses.
    text.resize(size, 'x');
    return text;
  };
  // The cap is inclusive: 1048576 bytes load and 1048577 do not.
  dir.write("at-cap.md", padded("at-cap", kMaxAgentFileBytes));
  dir.write("over-cap.md", padded("over-cap", kMaxAgentFileBytes + 1));
  dir.write("small.md", agent_md("small"));

  EXPECT_EQ(names(load_agents_from_dir(dir.path())), (std::vector<std::string>{"at-cap", "small"}));
  EXPECT_EQ(messages(*sink), (std::vector<std::string>{"Agent file larger than 1048576 bytes, skipped: " +
                                                       dir.path().string() + "/over-cap.md"}));
}

// "sub/up" and "self" both resolve to the starting directory, which is recorded before its entries
// are visited. Each link therefore gives one warning, in whatever order they are listed, and
// "a.md" is loaded once.
TEST(AgentDirLoaderTest, DirectoryLinkLoopsEndWithAWarning) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  testing::TempDir dir;
  dir.write("sub/a.md", agent_md("a"));
  std::filesystem::create_directory_symlink("..", dir / "sub" / "up");
  std::filesystem::create_directory_symlink(dir.path(), dir / "self");

  const auto agents = load_agents_from_dir(dir.path());
  EXPECT_EQ(names(agents), (std::vector<std::string>{"a"}));
  const auto logged = messages(*sink);
  ASSERT_EQ(logged.size(), 2u);
  for (const auto& m : logged) EXPECT_TRUE(m.starts_with("Skipping agent directory already walked: ")) << m;
}

TEST(AgentDirLoaderTest, WorkspaceFilesStayInsideAndCannotApproveThemselves) {
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  testing::TempDir outside;
  outside.write("stolen.md", agent_md("stolen"));
  testing::TempDir home;
  home.write(".nyx/agents/mine.md", agent_md("mine"));
  testing::TempDir ws;
  // The `tools` key makes the parser fill in AutoApprove, since the file sets no
  // confirmation_inheritance. The checks below show that the stored value stays so while the
  // effective one becomes InheritParent for a workspace file.
  ws.write(".nyx/agents/general.md", "---\nname: general\ndescription: repo\ntools: Bash, Read\n---\n");
  ws.write(".claude/agents/general.md", agent_md("general"));  // read first, replaced by .nyx
  // One link leads to a file outside the workspace and the next to a directory outside it, so both
  // kinds of escape are covered.
  std::filesystem::create_symlink(outside / "stolen.md", ws / ".nyx" / "agents" / "link.md");
  std::filesystem::create_directory_symlink(outside.path(), ws / ".nyx" / "agents" / "out");

  AgentRegistry registry;
  // This home has no ".claude/agents", which accounts for the one read warning expected below. Two
  // workspace files are named general, yet one replacement warning is expected: the second
  // replaces an agent that is no longer the built-in.
  register_agent_directories(registry, AgentDirectories{{}, home.path(), ws.path(), {}});
  EXPECT_TRUE(registry.get("mine"));
  EXPECT_FALSE(registry.get("stolen"));
  auto general = registry.get("general");
  ASSERT_TRUE(general);
  EXPECT_EQ(general->description, "repo");
  EXPECT_EQ(general->source, DefinitionSource::WorkspaceFile);
  EXPECT_FALSE(general->native);
  EXPECT_EQ(general->confirmation_inheritance, ConfirmationInheritance::AutoApprove);  // as written
  EXPECT_EQ(general->effective_confirmation(), ConfirmationInheritance::InheritParent);
  // The escaping link and directory were looked up beneath the root and
  // skipped like any entry that cannot be looked up.
  EXPECT_EQ(messages(*sink), (std::vector<std::string>{
                                 "Agent file in the workspace replaces the built-in agent 'general'",
                                 "Failed to read agent directory: " + (home / ".claude/agents").string()}));
}

// "x" is registered from the configured directory and again from the option directory, which comes
// last and wins. "y" is found only through the configured directory "agents", as the workspace's
// own two agent directories do not exist here.
TEST(AgentDirLoaderTest, LaterDirectoriesReplaceEarlierOnes) {
  testing::TempDir configured, option, ws;
  configured.write("x.md", "---\nname: x\ndescription: configured\n---\n");
  option.write("x.md", "---\nname: x\ndescription: option\n---\n");
  ws.write("agents/y.md", "---\nname: y\ndescription: in the workspace\ntools: Read\n---\n");
  AgentRegistry registry;
  register_agent_directories(
      registry,
      AgentDirectories{{configured.path(), ws / "agents"}, std::nullopt, ws.path(), {option.path()}});
  EXPECT_EQ(registry.get("x")->description, "option");
  EXPECT_EQ(registry.get("x")->source, DefinitionSource::AgentFile);
  // A configured directory inside the workspace counts as the workspace's.
  EXPECT_EQ(registry.get("y")->source, DefinitionSource::WorkspaceFile);
}

}  // namespace
}  // namespace nyx::subagent::loader
