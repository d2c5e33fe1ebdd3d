/*
 * Tests the tool and schedule loaders first on their own, then through AgentDir::load. A test
 * writes small files into a temporary folder, loads them, and compares whole values or exact error
 * messages. The error helpers turn a thrown Context error into a string, so that a load that
 * wrongly succeeds shows up as a plain mismatch. The order in which faults are reported is part of
 * what is checked, so several tests plant two faults at once. Expected system texts are those of
 * Linux.
 */
#include "core/config/agent_dir.hpp"

#include <gtest/gtest.h>

#include "core/error/code_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::config {
namespace {

namespace stdfs = std::filesystem;
using nyx::testing::TempDir;

// The Context message of the failure of `f`, or "(no error)".
template <class F>
std::string context_error(F f) {
  // Exceptions other than CodeError are not caught here and go on to the test framework.
  try {
    f();
  } catch (const error::CodeError& e) {
    // Marks an error of another kind, so that its text can't be mistaken for the expected Context
    // message.
    if (e.kind() != error::CodeError::Kind::Context) return "(not a Context error) " + e.message();
    return e.get_if<error::CodeError::Context>()->message;
  }
  return "(no error)";
}

// Drops the loaded tools, as the message alone matters; a load without a fault gives "(no error)".
std::string tools_error(const TempDir& dir) {
  return context_error([&] { load_tools(dir.path() / "tools"); });
}

std::string schedules_error(const TempDir& dir) {
  return context_error([&] { load_schedules(dir.path() / "schedules"); });
}

// Throws std::bad_variant_access when the tool is of the other kind, which fails the test that
// asked.
const ScriptToolSpec& script(const ToolSpec& tool) { return std::get<ScriptToolSpec>(tool.value); }

// The "tools" folder is never created here, and that is not an error.
TEST(LoadTools, MissingFolderGivesNoTools) {
  TempDir dir;
  EXPECT_TRUE(load_tools(dir.path() / "tools").empty());
}

// One broken file per case. The messages show the stages in turn: front matter, `kind`, the fields
// of that kind, then the script path and limits.
TEST(LoadTools, RefusedFiles) {
  struct Case {
    const char* name;
    const char* text;
    std::string message;  // "{f}" stands for the file
  };
  const Case cases[] = {
      {"no front matter", "kind: script\n", "tool {f} has no YAML frontmatter (need `kind:`)"},
      {"front matter not closed", "---\nkind: script\n", "tool {f} has no YAML frontmatter (need `kind:`)"},
      {"not a mapping", "---\n- kind\n---\n",
       "tool {f} frontmatter: invalid type: sequence, expected a mapping"},
      {"YAML syntax", "---\nkind: [mcp\n---\n",
       "tool {f} frontmatter: end of sequence flow not found at line 1 column 1"},
      {"no kind", "---\nname: x\n---\n", "tool {f} frontmatter: missing field `kind`"},
      {"kind not text", "---\nkind: 5\n---\n",
       "tool {f} frontmatter: invalid type: integer `5`, expected a string"},
      {"kind twice", "---\nkind: mcp\nkind: script\n---\n",
       "tool {f} frontmatter: duplicate key `kind` at line 2 column 1"},
      {"kind in capitals", "---\nkind: MCP\nname: x\n---\n",
       "tool {f} has unsupported kind `MCP` (supported: `mcp`, `script`)"},
      {"mcp without transport", "---\nkind: mcp\nname: web\n---\n",
       "tool {f} (kind=mcp) is not a valid MCP server config: missing field `transport`"},
      {"mcp transport of the wrong type", "---\nkind: mcp\nname: web\ntransport: 5\n---\n",
       "tool {f} (kind=mcp) is not a valid MCP server config: transport must be a string or object"},
      {"mcp without name", "---\nkind: mcp\ntransport: stdio\ncommand: srv\n---\n",
       "tool {f} (kind=mcp) is not a valid MCP server config: missing field `name`"},
      {"script without path", "---\nkind: script\nname: x\n---\n",
       "tool {f} (kind=script) frontmatter: missing field `path`"},
      {"script name twice", "---\nkind: script\npath: a.js\nname: x\nname: y\n---\n",
       "tool {f} (kind=script) frontmatter: duplicate key `name` at line 4 column 1"},
      {"script name not text", "---\nkind: script\npath: a.js\nname: 123\n---\n",
       "tool {f} (kind=script) frontmatter: invalid type: integer `123`, expected a string"},
      {"negative limit", "---\nkind: script\npath: a.js\nlimits:\n  timeoutMs: -1\n---\n",
       "tool {f} (kind=script) frontmatter: invalid value: integer `-1`, expected u64"},
      {"TypeScript path", "---\nkind: script\npath: tools/run.ts\n---\n",
       "tool {f} (kind=script) path `tools/run.ts` must point to a .js or .mjs file"},
      {"capital extension", "---\nkind: script\npath: run.JS\n---\n",
       "tool {f} (kind=script) path `run.JS` must point to a .js or .mjs file"},
      {"absolute path", "---\nkind: script\npath: /etc/run.js\n---\n",
       "tool {f} (kind=script): script path must be relative to the workspace"},
      {"drive letter", "---\nkind: script\npath: 'C:\\tools\\run.js'\n---\n",
       "tool {f} (kind=script): script path must be relative to the workspace"},
      {"parent segment", "---\nkind: script\npath: scripts/../../run.js\n---\n",
       "tool {f} (kind=script): script path must not contain parent directory traversal"},
      {"parent segment with backslashes", "---\nkind: script\npath: '..\\run.mjs'\n---\n",
       "tool {f} (kind=script): script path must not contain parent directory traversal"},
      {"timeout of 0", "---\nkind: script\npath: a.js\nlimits: {timeoutMs: 0}\n---\n",
       "tool {f} (kind=script): limit timeoutMs=0 is out of range [1, 600000]"},
      {"too many tool calls", "---\nkind: script\npath: a.js\nlimits: {maxToolCalls: 1001}\n---\n",
       "tool {f} (kind=script): limit maxToolCalls=1001 is out of range [1, 1000]"},
      {"output too large", "---\nkind: script\npath: a.js\nlimits: {maxOutputBytes: 16777217}\n---\n",
       "tool {f} (kind=script): limit maxOutputBytes=16777217 is out of range [1, 16777216]"},
      {"first limit in key order",
       "---\nkind: script\npath: a.js\nlimits: {maxOutputBytes: 0, maxToolCalls: 0}\n---\n",
       "tool {f} (kind=script): limit maxToolCalls=0 is out of range [1, 1000]"},
      {"not UTF-8", "---\nkind: script\npath: \xff.js\n---\n",
       "read {f}: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case, so that the file of an earlier case can't be the one reported.
    TempDir dir;
    const stdfs::path file = dir.write("tools/t.md", c.text);
    std::string expected = c.message;
    // Every message above holds "{f}" once; without it find would give npos and replace would
    // throw.
    expected.replace(expected.find("{f}"), 3, file.string());
    EXPECT_EQ(tools_error(dir), expected);
  }
}

// Covers the values a script tool falls back on: the name from the file, the description from the
// body, and unset limits.
TEST(LoadTools, ScriptTools) {
  TempDir dir;
  // Has neither name nor description, so it becomes "fetch_page" with the trimmed body as its
  // description.
  dir.write("tools/fetch_page.md",
            "---\nkind: script\npath: scripts/fetch.mjs\n---\n\n  Fetches a page and returns its text.\n\n");
  // A CRLF file whose limits sit exactly on the ends of their ranges, which are therefore
  // inclusive. An unknown limit and a repeated unknown key are both let through, whereas a
  // repeated `kind` or `name` is refused.
  dir.write("tools/lint.md",
            "---\r\nkind: script\r\nname: ''\r\npath: tools/lint.js\r\ndescription: '  Runs the linter. '\r\n"
            "allowed_tools: [bash, read]\r\nlimits:\r\n  timeoutMs: 600000\r\n  maxToolCalls: 1\r\n"
            "  maxOutputBytes: 16777216\r\n  unknown: 3\r\nextra: 1\r\nextra: 2\r\n---\r\nBody text.\r\n");
  dir.write("tools/notes.txt", "not a tool");
  // The description is only spaces and the body is empty, so the description ends up empty; `~` is
  // YAML's null and counts as no tool list.
  dir.write("tools/blank.md", "---\nkind: script\npath: b.js\ndescription: '   '\nallowed_tools: ~\n---\n");
  dir.write("tools/none.md", "---\nkind: script\npath: n.js\nallowed_tools: []\n---\nCalls nothing.\n");

  const auto tools = load_tools(dir.path() / "tools");
  // Four of the five files count; "notes.txt" lacks the extension.
  ASSERT_EQ(tools.size(), 4u);
  // The results follow the byte order of the file names: blank, fetch_page, lint, none.
  EXPECT_EQ(script(tools[0]), (ScriptToolSpec{"blank", "", "b.js", {}, {}}));
  EXPECT_EQ(
      script(tools[1]),
      (ScriptToolSpec{"fetch_page", "Fetches a page and returns its text.", "scripts/fetch.mjs", {}, {}}));
  // The empty name is kept instead of falling back on "lint", and the front matter's description
  // wins over "Body text.".
  EXPECT_EQ(script(tools[2]), (ScriptToolSpec{"",
                                              "Runs the linter.",
                                              "tools/lint.js",
                                              std::vector<std::string>{"bash", "read"},
                                              {600000, 1, 16777216}}));
  // A declared empty list allows nothing, unlike no list at all.
  EXPECT_EQ(script(tools[3]),
            (ScriptToolSpec{"none", "Calls nothing.", "n.js", std::vector<std::string>{}, {}}));
}

// An MCP tool takes its settings from the front matter alone; the body has no place in the result.
TEST(LoadTools, McpTool) {
  TempDir dir;
  dir.write("tools/search.md",
            "---\nkind: mcp\nname: search\ntransport: stdio\ncommand: npx\nargs: [-y, server]\n"
            "enabled: false\ntoolTimeoutSecs: 5\n---\nIgnored body.\n");
  const auto tools = load_tools(dir.path() / "tools");
  ASSERT_EQ(tools.size(), 1u);
  // Starts from default values and sets the fields the file names, so the comparison also proves
  // that the others keep their defaults.
  mcp::McpServerConfig expected;
  expected.name = "search";
  expected.transport = {mcp::McpTransportConfig::Stdio{"npx", {"-y", "server"}}};
  expected.enabled = false;
  expected.tool_timeout_secs = 5;
  EXPECT_EQ(std::get<mcp::McpServerConfig>(tools[0].value), expected);
  // name() gives the server's own name, the one that the duplicate check compares.
  EXPECT_EQ(tools[0].name(), "search");
}

// MCP servers and script tools share one set of names, and the later file in name order is the one
// blamed.
TEST(LoadTools, DuplicateNamesAcrossKinds) {
  TempDir named;
  named.write("tools/a.md", "---\nkind: mcp\nname: web\ntransport: http\nurl: http://127.0.0.1:9/\n---\n");
  const auto second = named.write("tools/b.md", "---\nkind: script\nname: web\npath: web.js\n---\n");
  EXPECT_EQ(tools_error(named), "duplicate tool name `web` in " + second.string());

  // A script named after its file clashes with a server of that name.
  TempDir by_file;
  // This file has no clash in its front matter alone: the second tool is called "z" because its
  // file is "z.md".
  by_file.write("tools/a.md", "---\nkind: mcp\nname: z\ntransport: stdio\ncommand: srv\n---\n");
  const auto later = by_file.write("tools/z.md", "---\nkind: script\npath: z.js\n---\n");
  EXPECT_EQ(tools_error(by_file), "duplicate tool name `z` in " + later.string());

  // Names are compared with their case, so "Web" and "web" can live side by side.
  TempDir exact;
  exact.write("tools/a.md", "---\nkind: script\nname: Web\npath: a.js\n---\n");
  exact.write("tools/b.md", "---\nkind: script\nname: web\npath: b.js\n---\n");
  EXPECT_EQ(load_tools(exact.path() / "tools").size(), 2u);
}

// "b.md" is written first and is broken too, yet "a.md" is reported, since files are loaded in
// name order and not in order of creation.
TEST(LoadTools, FirstBadFileInNameOrderIsReported) {
  TempDir dir;
  dir.write("tools/b.md", "no front matter");
  const auto first = dir.write("tools/a.md", "---\nkind: other\n---\n");
  EXPECT_EQ(tools_error(dir),
            "tool " + first.string() + " has unsupported kind `other` (supported: `mcp`, `script`)");

  // A folder called "sub.md" passes the listing, which looks at names alone, and fails when it is
  // read.
  TempDir folder;
  stdfs::create_directories(folder.path() / "tools" / "sub.md");
  EXPECT_EQ(tools_error(folder),
            "read " + (folder.path() / "tools" / "sub.md").string() + ": Is a directory (os error 21)");
}

// Checks writing through a Writer, through a JSON value, and reading that value back.
TEST(ScriptToolLimits, JsonForm) {
  // The middle limit is left unset to show that it is omitted from the output rather than written
  // as null.
  const ScriptToolLimits some{5000, std::nullopt, 10};
  std::string text;
  json::Writer w(text);
  some.to_json(w);
  EXPECT_EQ(text, R"({"timeoutMs":5000,"maxOutputBytes":10})");
  // With no limit set the result is an empty object.
  EXPECT_EQ(json::to_string(ScriptToolLimits{}.to_value()), "{}");
  EXPECT_EQ(ScriptToolLimits::from_json(some.to_value()), some);
}

// Four schedules that differ in where the name comes from, in line endings and in how the front
// matter closes.
TEST(LoadSchedules, Files) {
  TempDir dir;
  dir.write("schedules/daily.md", "---\ncron: '0 9 * * *'\n---\n\nSummarise the inbox.\n\n");
  // The leading line break is skipped before the opening hyphens, and the name "monthly" replaces
  // "off".
  dir.write("schedules/off.md",
            "\r\n---\r\ncron: 0 0 1 * *\r\nname: monthly\r\nenabled: false\r\n---\r\nReport.\r\n");
  // Ends right at the closing hyphens, which gives an empty prompt; the empty name is kept as
  // written.
  dir.write("schedules/quiet.md", "---\ncron: '*/5 * * * *'\nname: ''\nenabled: true\n---");
  // "x" is no cron expression but loads all the same, and so does a name that another schedule
  // already has.
  dir.write("schedules/twin.md", "---\ncron: x\nname: monthly\n---\nAgain.");
  dir.write("schedules/readme.txt", "ignored");

  const auto schedules = load_schedules(dir.path() / "schedules");
  // In file name order, with `enabled` true for "daily" and "twin", which do not mention it.
  const std::vector<ScheduleSpec> expected = {
      {"daily", "0 9 * * *", "Summarise the inbox.", true},
      {"monthly", "0 0 1 * *", "Report.", false},
      {"", "*/5 * * * *", "", true},
      {"monthly", "x", "Again.", true},
  };
  EXPECT_EQ(schedules, expected);
}

// Each case breaks a single file, and the message has to name that file.
TEST(LoadSchedules, RefusedFiles) {
  struct Case {
    const char* text;
    std::string message;
  };
  // The second case has two hyphen lines with nothing between them, which does not count as front
  // matter. `yes` and `on` arrive as strings and not as booleans, so `enabled` refuses them.
  const Case cases[] = {
      {"cron: '* * * * *'\n", "schedule {f} has no YAML frontmatter (need `cron:`)"},
      {"---\n---\nPrompt.", "schedule {f} has no YAML frontmatter (need `cron:`)"},
      {"---\nname: x\n---\nPrompt.", "schedule {f} frontmatter: missing field `cron`"},
      {"---\ncron: 5\n---\n", "schedule {f} frontmatter: invalid type: integer `5`, expected a string"},
      {"---\ncron: x\nenabled: yes\n---\n",
       R"(schedule {f} frontmatter: invalid type: string "yes", expected a boolean)"},
      {"---\ncron: x\nenabled: on\n---\n",
       R"(schedule {f} frontmatter: invalid type: string "on", expected a boolean)"},
      {"---\ncron: x\ncron: y\n---\n", "schedule {f} frontmatter: duplicate key `cron` at line 2 column 1"},
      {"---\nplain text\n---\n",
       R"(schedule {f} frontmatter: invalid type: string "plain text", expected a mapping)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TempDir dir;
    const auto file = dir.write("schedules/s.md", c.text);
    std::string expected = c.message;
    // Puts the real path in place of "{f}", as the temporary folder's name is not known
    // beforehand.
    expected.replace(expected.find("{f}"), 3, file.string());
    EXPECT_EQ(schedules_error(dir), expected);
  }
}

// Suits failures of kind Context; an error of kind Config comes back with the "(not a Context
// error)" prefix.
std::string dir_load_error(const stdfs::path& path) {
  return context_error([&] { AgentDir::load(path); });
}

// Works through the first two checks of the load: the directory, then the instructions.
TEST(AgentDirLoad, DirectoryAndInstructionsFaults) {
  TempDir dir;
  const auto file = dir.write("plain.txt", "x");
  // A plain file and a path that does not exist get the same message.
  EXPECT_EQ(dir_load_error(file), "agent directory not found: " + file.string());
  EXPECT_EQ(dir_load_error(dir.path() / "missing"),
            "agent directory not found: " + (dir.path() / "missing").string());

  // Checked before the tool files.
  dir.write("tools/bad.md", "no front matter");
  // "tools/bad.md" is broken as well, but the missing instructions are reported.
  EXPECT_EQ(dir_load_error(dir.path()),
            "agent dir " + dir.path().string() +
                " is missing required instructions.md: No such file or directory (os error 2)");
  // The wording stays "is missing" when the entry exists but can't be read as a file; the cause at
  // the end tells the cases apart.
  stdfs::create_directory(dir.path() / "instructions.md");
  EXPECT_EQ(dir_load_error(dir.path()),
            "agent dir " + dir.path().string() +
                " is missing required instructions.md: Is a directory (os error 21)");

  TempDir latin1;
  // 0xE9 opens a three-byte character in UTF-8, and here the text ends right after it.
  latin1.write("instructions.md", "caf\xe9");
  EXPECT_EQ(dir_load_error(latin1.path()),
            "agent dir " + latin1.path().string() +
                " is missing required instructions.md: stream did not contain valid UTF-8");
}

// The smallest directory that loads: everything apart from the role keeps its default or stays
// empty.
TEST(AgentDirLoad, OnlyInstructions) {
  TempDir dir;
  // U+3000 is the ideographic space, so trimming has to cover Unicode white space and not just
  // ASCII.
  dir.write("instructions.md", "\n\u3000 You review pull requests.\n\n");
  const AgentDir loaded = AgentDir::load(dir.path());
  EXPECT_EQ(loaded.root, dir.path());
  prompts::SystemPromptSlots expected;
  expected.role = "You review pull requests.";
  EXPECT_EQ(loaded.prompt_slots, expected);
  EXPECT_EQ(loaded.config, CodeConfig{});
  EXPECT_TRUE(loaded.schedules.empty());
  EXPECT_TRUE(loaded.tools.empty());

  // Instructions made of white space alone count as present and give an empty role.
  TempDir blank;
  blank.write("instructions.md", " \r\n\t");
  EXPECT_EQ(AgentDir::load(blank.path()).prompt_slots.role, "");
}

// Loads instructions, schedules and tools together, next to entries that the loader has no use
// for.
TEST(AgentDirLoad, WholeDirectory) {
  TempDir dir;
  dir.write("instructions.md", "Keep the docs current.\n");
  dir.write("schedules/nightly.md", "---\ncron: '0 2 * * *'\n---\nCheck links.\n");
  dir.write("schedules/paused.md", "---\ncron: '0 3 * * *'\nenabled: false\n---\nRebuild.\n");
  // Gives the transport as an object with a `type`, where other tests here use a plain string.
  dir.write("tools/docs.md",
            "---\nkind: mcp\nname: docs\ntransport: {type: http, url: 'http://127.0.0.1:8/'}\n---\n");
  dir.write("tools/links.md", "---\nkind: script\npath: scripts/links.js\n---\nLists broken links.\n");
  // A Markdown file outside "tools" and "schedules" is not picked up.
  dir.write("notes/ignored.md", "anything");
  dir.write("README", "anything");

  // A relative root stays relative.
  const stdfs::path relative = stdfs::relative(dir.path(), stdfs::current_path());
  // Guards the premise of the test: with an absolute path the check of the root below would prove
  // nothing.
  ASSERT_TRUE(relative.is_relative());
  const AgentDir loaded = AgentDir::load(relative);
  EXPECT_EQ(loaded.root, relative);
  EXPECT_EQ(loaded.prompt_slots.role, "Keep the docs current.");
  ASSERT_EQ(loaded.schedules.size(), 2u);
  EXPECT_EQ(loaded.schedules[0].name, "nightly");
  // Index 1 is "paused": a disabled schedule stays in the list with its flag off.
  EXPECT_FALSE(loaded.schedules[1].enabled);
  ASSERT_EQ(loaded.tools.size(), 2u);
  // "docs.md" sorts before "links.md", so the MCP tool comes first.
  EXPECT_EQ(loaded.tools[0].name(), "docs");
  EXPECT_EQ(script(loaded.tools[1]).description, "Lists broken links.");
}

// Both folders hold a broken file, and the schedule's message has to win.
TEST(AgentDirLoad, ScheduleFaultsComeBeforeToolFaults) {
  TempDir dir;
  dir.write("instructions.md", "x");
  dir.write("tools/a.md", "no front matter");
  const auto schedule = dir.write("schedules/a.md", "no front matter");
  EXPECT_EQ(dir_load_error(dir.path()),
            "schedule " + schedule.string() + " has no YAML frontmatter (need `cron:`)");
}

// Checks that settings from "agent.qon" reach the config and that the "skills" folder adds to the
// listed folders instead of replacing them.
TEST(AgentDirLoad, ConfigurationAndSkills) {
  TempDir dir;
  dir.write("instructions.md", "x");
  // One listed folder is relative and one absolute; both are expected back exactly as written.
  dir.write("agent.qon", "max_tool_rounds = 12\nskills = [\"shared/skills\", \"/opt/skills\"]\n");
  stdfs::create_directory(dir.path() / "skills");

  // The skills folder comes after the listed ones and keeps a relative root relative.
  const stdfs::path relative = stdfs::relative(dir.path(), stdfs::current_path());
  const AgentDir loaded = AgentDir::load(relative);
  EXPECT_EQ(loaded.config.max_tool_rounds, 12u);
  EXPECT_EQ(loaded.config.skill_dirs,
            (std::vector<stdfs::path>{"shared/skills", "/opt/skills", relative / "skills"}));
}

TEST(AgentDirLoad, WithoutAgentQon) {
  // Start values, with the skills folder as the only skill folder.
  TempDir dir;
  // The "skills" folder counts even though no configuration file mentions it.
  dir.write("instructions.md", "x");
  stdfs::create_directory(dir.path() / "skills");
  CodeConfig expected;
  expected.skill_dirs = {dir.path() / "skills"};
  EXPECT_EQ(AgentDir::load(dir.path()).config, expected);

  // A folder named agent.qon is no configuration file, and a file named
  // skills is no skills folder.
  TempDir folders;
  folders.write("instructions.md", "x");
  // Writing a file below "agent.qon" turns that name into a folder.
  folders.write("agent.qon/max_tool_rounds", "1");
  folders.write("skills", "not a folder");
  // Equal to a default config, so neither entry left a trace or raised an error.
  EXPECT_EQ(AgentDir::load(folders.path()).config, CodeConfig{});
}

// A configuration file that can't be parsed stops the load with an error of kind Config.
TEST(AgentDirLoad, BrokenAgentQon) {
  TempDir dir;
  dir.write("instructions.md", "x");
  // The stray bracket is the tenth character of the second line, which is the position the message
  // gives.
  const auto qon = dir.write("agent.qon", "max_tool_rounds = 3\nskills = ]\n");
  // Checked before the schedule and tool files.
  dir.write("schedules/a.md", "no front matter");
  dir.write("tools/a.md", "no front matter");
  // Caught by hand because context_error is made for errors of kind Context.
  try {
    AgentDir::load(dir.path());
    ADD_FAILURE() << "loaded";
  } catch (const error::CodeError& e) {
    // The loader's error passes through AgentDir::load without being wrapped as a Context error.
    EXPECT_EQ(e.kind(), error::CodeError::Kind::Config);
    EXPECT_EQ(e.message(), "Config error: Failed to parse QON config " + qon.string() +
                               ": Config error: Failed to parse QON: Parse error at line 2, column 10: "
                               "Unexpected token in value position: RightBracket");
  }

  // The instructions are checked first.
  stdfs::remove(dir.path() / "instructions.md");
  // "agent.qon" is still broken at this point, so the message shows that the instructions are read
  // before it.
  EXPECT_EQ(dir_load_error(dir.path()),
            "agent dir " + dir.path().string() +
                " is missing required instructions.md: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace nyx::config
