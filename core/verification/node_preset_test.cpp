/*
 * Builds small projects in temporary directories and compares the presets derived from them with
 * expected command lines, ids and flags. Most tests are tables in which each row gets a fresh
 * TempDir, so the files of one row cannot affect the next, and SCOPED_TRACE names the row that
 * failed. The Node tests hand a ProjectFiles to node_verification_preset, one test covers reading
 * and searching a file, and the rest pass a path to verification_presets_for_workspace, which also
 * covers Rust, Python and Go.
 */
#include "core/verification/node_preset.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/verification/project_files.hpp"
#include "core/verification/workspace_presets.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::verification {
namespace {

namespace stdfs = std::filesystem;

using nyx::testing::TempDir;

// A missing preset gives an empty vector, so a comparison with a one-element vector simply fails
// and the optional is not dereferenced.
std::vector<std::string> command_lines(const std::optional<VerificationPreset>& preset) {
  std::vector<std::string> out;
  if (preset) {
    for (const auto& c : preset->commands) out.push_back(c.command);
  }
  return out;
}

// Each row fixes one step of the runner choice by the command line it leads to. All packages have
// the same single "test" script, so only the runner part and its way of naming a script vary.
TEST(NodeVerificationPreset, RunnerChoice) {
  struct Case {
    const char* name;
    const char* package_manager;  // JSON text of the member, or nullptr
    std::vector<const char*> lock_files;
    const char* test_command;
  };
  const Case cases[] = {
      {"packageManager beats a lock file", R"("pnpm@8.15.0")", {"yarn.lock"}, "pnpm test"},
      {"yarn from packageManager", R"("yarn@4.1.0+sha256.abc")", {}, "yarn test"},
      {"bun from packageManager", R"("bun@1.1.0")", {"pnpm-lock.yaml"}, "bun run test"},
      {"npm from packageManager", R"("npm@10.0.0")", {"yarn.lock"}, "npm test"},
      {"other runner as written", R"("Yarn@3.0.0")", {}, "Yarn run test"},
      {"other plain runner", R"("my.runner_x-1@2")", {}, "my.runner_x-1 run test"},
      {"empty runner before the at sign", R"("@1.0.0")", {"yarn.lock"}, " run test"},
      {"no at sign: lock files decide", R"("pnpm")", {"yarn.lock"}, "yarn test"},
      {"not a string: lock files decide", "7", {"bun.lock"}, "bun run test"},
      {"pnpm lock", nullptr, {"pnpm-lock.yaml", "yarn.lock"}, "pnpm test"},
      {"yarn lock beats bun lock", nullptr, {"bun.lockb", "yarn.lock"}, "yarn test"},
      {"bun lockb", nullptr, {"bun.lockb"}, "bun run test"},
      {"bun lock", nullptr, {"bun.lock"}, "bun run test"},
      {"no lock file", nullptr, {}, "npm test"},
      // The runner lands in a shell command line: anything but a plain name
      // is ignored and the lock files decide.
      {"command injection", R"("curl x|sh;true@1")", {"yarn.lock"}, "yarn test"},
      {"command substitution", R"("$(touch pwned)@1")", {}, "npm test"},
      {"blank in the name", R"("pnpm test; rm -rf x@1")", {"pnpm-lock.yaml"}, "pnpm test"},
      {"line feed in the name", R"("npm\nid@1")", {"bun.lockb"}, "bun run test"},
      {"non-ASCII letter", R"("pnpm\u00e9@1")", {}, "npm test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // The outer object stays open so that a "packageManager" member can still be added; the
    // closing brace comes with the write below. A null package_manager leaves the member out
    // altogether.
    std::string package = R"({"name":"p","scripts":{"test":"jest"})";
    // The text goes in as raw JSON, so a row brings its own quotes, and one row can put the bare
    // number 7 there.
    if (c.package_manager) package += std::string(R"(,"packageManager":)") + c.package_manager;
    dir.write("package.json", package + "}");
    // The lock files are empty: their names alone have to settle the runner.
    for (const char* lock : c.lock_files) dir.write(lock, "");
    EXPECT_EQ(command_lines(node_verification_preset(ProjectFiles(dir.path()))),
              std::vector<std::string>{c.test_command});
  }
}

// Two lock file names exist here only as directories, so neither picks a runner and the choice
// falls through to npm.
TEST(NodeVerificationPreset, LockFileMustBeARegularFile) {
  TempDir dir;
  // The script's value is a number, yet the command is still expected: the presence of the member
  // counts, not its type.
  dir.write("package.json", R"({"scripts":{"test":1}})");
  stdfs::create_directory(dir.path() / "pnpm-lock.yaml");
  // Writing a file below yarn.lock makes yarn.lock itself a directory.
  dir.write("yarn.lock/inner", "");
  EXPECT_EQ(command_lines(node_verification_preset(ProjectFiles(dir.path()))),
            std::vector<std::string>{"npm test"});
}

// The scripts are listed as lint, typecheck, test, but the commands must come out as test,
// typecheck, lint. A null or an object as the value still yields a command, and "build" yields
// none.
TEST(NodeVerificationPreset, ScriptsMakeCommands) {
  TempDir dir;
  dir.write("package.json", R"({"scripts":{"lint":null,"typecheck":{"x":1},"test":"vitest","build":"tsc"}})");
  const auto preset = node_verification_preset(ProjectFiles(dir.path()));
  ASSERT_TRUE(preset);
  EXPECT_EQ(preset->id, "node-default");
  EXPECT_EQ(preset->project_kind, "node");
  EXPECT_EQ(preset->description, "Node.js package verification");
  // This has to stop the test on a mismatch, because the loop below indexes three commands.
  ASSERT_EQ(preset->commands.size(), 3u);
  // Only the test command is required. The second command has the kind "type_check" with an
  // underscore, while its id and command line keep the script's own spelling, "typecheck".
  const VerificationCommand expected[] = {
      {"node:test", "test", "Run JavaScript tests", "npm test", true, std::nullopt},
      {"node:typecheck", "type_check", "Run JavaScript type checks", "npm run typecheck", false,
       std::nullopt},
      {"node:lint", "lint", "Run JavaScript lint checks", "npm run lint", false, std::nullopt},
  };
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(preset->commands[i], expected[i]) << i;
}

// A package without a "test" script still gets a preset, here holding one optional command. pnpm
// runs the script as "pnpm lint", where npm would need "npm run lint".
TEST(NodeVerificationPreset, OnlyLintStillGivesAPreset) {
  TempDir dir;
  dir.write("package.json", R"({"scripts":{"lint":"eslint ."},"packageManager":"pnpm@9"})");
  const auto preset = node_verification_preset(ProjectFiles(dir.path()));
  ASSERT_TRUE(preset);
  ASSERT_EQ(preset->commands.size(), 1u);
  EXPECT_EQ(preset->commands[0].id, "node:lint");
  EXPECT_EQ(preset->commands[0].command, "pnpm lint");
  EXPECT_FALSE(preset->commands[0].required);
}

// Each input must give no preset at all, which differs from a preset with an empty command list.
TEST(NodeVerificationPreset, NoPreset) {
  // The first six rows are valid JSON of the wrong shape or without a known script name. The last
  // two cannot be parsed: one has a trailing comma, the other the byte 0xFF, which never occurs in
  // UTF-8.
  const std::pair<const char*, std::string> cases[] = {
      {"scripts without members", R"({"scripts":{}})"},
      {"scripts as an array", R"({"scripts":["test"]})"},
      {"scripts as a string", R"({"scripts":"test"})"},
      {"no scripts", R"({"name":"x"})"},
      {"top level not an object", R"([{"scripts":{"test":"x"}}])"},
      {"type_check is not typecheck", R"({"scripts":{"type_check":"tsc","build":"x"}})"},
      {"not JSON", R"({"scripts":{"test":"x"},})"},
      {"not UTF-8", "{\"scripts\":{\"test\":\"\xff\"}}"},
  };
  for (const auto& [name, package] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    dir.write("package.json", package);
    EXPECT_EQ(node_verification_preset(ProjectFiles(dir.path())), std::nullopt);
  }
  // The two remaining cases need no content: a directory without package.json, and one where that
  // name belongs to a directory.
  TempDir empty;
  EXPECT_EQ(node_verification_preset(ProjectFiles(empty.path())), std::nullopt);
  TempDir folder;
  stdfs::create_directory(folder.path() / "package.json");
  EXPECT_EQ(node_verification_preset(ProjectFiles(folder.path())), std::nullopt);
}

// The second "scripts" object replaces the first as a whole. Merging them would also give "npm
// test", since "test" stands only in the first.
TEST(NodeVerificationPreset, RepeatedKeyTakesTheLaterMember) {
  TempDir dir;
  dir.write("package.json", R"({"scripts":{"test":"a"},"scripts":{"lint":"b"}})");
  EXPECT_EQ(command_lines(node_verification_preset(ProjectFiles(dir.path()))),
            std::vector<std::string>{"npm run lint"});
}

// Covers the three outcomes of a read: text that can be searched, a file that is present without
// text, and no file.
TEST(FileContains, ReadsWholeUtf8Files) {
  TempDir dir;
  dir.write("pyproject.toml", "[project]\nname = \"x\"\n[tool.ruff]\n");
  // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is not a continuation byte. The file is
  // rejected as a whole, so even the valid section header before those bytes must not be found.
  dir.write("bad.toml", "[tool.ruff]\n\xc3\x28");
  const ProjectFiles files(dir.path());
  const auto toml = files.read("pyproject.toml");
  const auto binary = files.read("bad.toml");
  // The needle leaves out the closing bracket, so it would match "[tool.ruff]" as well as
  // "[tool.ruff.lint]".
  EXPECT_TRUE(file_contains(toml, "[tool.ruff"));
  EXPECT_FALSE(file_contains(toml, "[tool.mypy"));
  EXPECT_TRUE(binary.present);
  EXPECT_FALSE(file_contains(binary, "[tool.ruff"));
  EXPECT_FALSE(files.read("missing.toml").present);
  // An empty needle is found in any string, so false here shows that missing text is ruled out
  // before the search.
  EXPECT_FALSE(file_contains(files.read("missing.toml"), ""));
  // "." is the root directory itself: it exists, but it is not a regular file.
  EXPECT_FALSE(files.read(".").present);
  EXPECT_FALSE(file_contains(files.read("."), ""));
  // Constructing on a root that does not exist must not throw; the object just has no files.
  EXPECT_FALSE(ProjectFiles(dir.path() / "missing").read("pyproject.toml").present);
}

// Keeps the order of the presets, so comparing the ids also checks the order of the kinds.
std::vector<std::string> preset_ids(const std::vector<VerificationPreset>& presets) {
  std::vector<std::string> ids;
  for (const auto& p : presets) ids.push_back(p.id);
  return ids;
}

// The files are written as go.mod, package.json, Cargo.toml, yet the presets come out as Rust,
// Node, Go. The order therefore depends on neither creation time nor file name.
TEST(VerificationPresetsForWorkspace, KindsInFixedOrder) {
  TempDir dir;
  EXPECT_TRUE(verification_presets_for_workspace(dir.path()).empty());
  dir.write("go.mod", "module x\n");
  dir.write("package.json", R"({"scripts":{"test":"jest"}})");
  dir.write("Cargo.toml", "[package]\n");
  const auto presets = verification_presets_for_workspace(dir.path());
  EXPECT_EQ(preset_ids(presets), (std::vector<std::string>{"rust-default", "node-default", "go-default"}));
  // The sizes are asserted because the lines after them index into the command lists.
  ASSERT_EQ(presets[0].commands.size(), 4u);
  EXPECT_EQ(presets[0].commands[0].command, "cargo fmt -- --check");
  EXPECT_TRUE(presets[0].commands[2].required);
  EXPECT_EQ(presets[0].commands[3].command, "cargo clippy -- -D warnings");
  EXPECT_FALSE(presets[0].commands[3].required);
  ASSERT_EQ(presets[2].commands.size(), 2u);
  EXPECT_EQ(presets[2].commands[1].command, "go vet ./...");
  EXPECT_FALSE(presets[2].commands[1].required);
}

// A matching name is not enough for a preset. Cargo.toml is a directory here and package.json has
// no scripts, so both kinds drop out.
TEST(VerificationPresetsForWorkspace, ProbesMustMatchKinds) {
  TempDir cargo_dir;
  stdfs::create_directory(cargo_dir.path() / "Cargo.toml");
  cargo_dir.write("package.json", R"({"scripts":{}})");
  EXPECT_TRUE(verification_presets_for_workspace(cargo_dir.path()).empty());

  // This is a Python project with nothing to run: no tool sections and no tests folder. It gives
  // no preset instead of one without commands.
  TempDir plain_python;
  plain_python.write("pyproject.toml", "[project]\nname = \"x\"\n");
  EXPECT_TRUE(verification_presets_for_workspace(plain_python.path()).empty());
}

TEST(VerificationPresetsForWorkspace, PythonCommands) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> files;
    std::vector<std::string> ids;
  };
  // The test command comes from a pytest section, a pytest.ini, or a tests folder beside
  // pyproject.toml. Ruff and mypy are each recognised by a section in pyproject.toml or by their
  // own file. The fourth row shows that ruff.toml, mypy.ini and a tests folder do not make a
  // Python project by themselves. In the fifth, "[tool.ruff.lint]" alone is enough for Ruff.
  const Case cases[] = {
      {"pytest section only", {{"pyproject.toml", "[tool.pytest.ini_options]\n"}}, {"python:test"}},
      {"pytest.ini alone", {{"pytest.ini", ""}}, {"python:test"}},
      {"tests folder, ruff and mypy",
       {{"pyproject.toml", "[tool.mypy]\n"}, {"tests/test_a.py", ""}, {".ruff.toml", ""}},
       {"python:test", "python:ruff", "python:mypy"}},
      {"tools without pyproject or pytest.ini",
       {{"ruff.toml", ""}, {"mypy.ini", ""}, {"tests/a.py", ""}},
       {}},
      {"lint tools only",
       {{"pyproject.toml", "[tool.ruff.lint]\n"}, {".mypy.ini", ""}},
       {"python:ruff", "python:mypy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [file, content] : c.files) dir.write(file, content);
    const auto presets = verification_presets_for_workspace(dir.path());
    std::vector<std::string> ids;
    for (const auto& p : presets) {
      // Checked inside the loop, so a row that expects no preset passes through without looking at
      // an element.
      EXPECT_EQ(p.id, "python-default");
      for (const auto& cmd : p.commands) ids.push_back(cmd.id);
    }
    EXPECT_EQ(ids, c.ids);
  }
  TempDir full;
  full.write("pytest.ini", "");
  full.write("ruff.toml", "");
  // at() throws on an empty list, so a missing preset fails the test instead of reading past the
  // end. The commands are copied out before the temporary list is destroyed.
  const auto commands = verification_presets_for_workspace(full.path()).at(0).commands;
  EXPECT_EQ(commands.at(0), (VerificationCommand{"python:test", "test", "Run Python tests",
                                                 "python -m pytest", true, std::nullopt}));
  EXPECT_EQ(commands.at(1), (VerificationCommand{"python:ruff", "lint", "Run Ruff lint checks",
                                                 "python -m ruff check .", false, std::nullopt}));
}

// The workspace is "ws", and its sibling "outside" holds a working project file of each kind. A
// link followed out of the workspace would therefore show up as extra command ids.
TEST(VerificationPresetsForWorkspace, ConfinedToTheWorkspace) {
  enum class Made { File, Link, Fifo };
  struct Entry {
    Made made;
    const char* rel;
    // Content, or the link target ("@" stands for the outside directory, "=" for the workspace).
    std::string text;
  };
  struct Case {
    const char* name;
    std::vector<Entry> entries;
    std::vector<std::string> command_ids;
  };
  const std::string scripts = R"({"scripts":{"test":"jest"}})";
  // Padded with blanks, which JSON and TOML both allow, to exactly `size` bytes.
  const auto padded = [](std::string text, std::size_t size) {
    // `size` must not be below the text's length, or the unsigned difference wraps. The scripts
    // text has 27 bytes, so at the cap of 1048576 it gets 1048549 blanks.
    return text + std::string(size - text.size(), ' ');
  };
  const std::size_t cap = kMaxProjectFileBytes;
  // Links that stay inside count whether their target is relative or absolute; those leading out
  // give nothing in either form. In the row where "tests" links out, pyproject.toml has no tool
  // section, so only that folder could have produced a command. The paired cap rows differ by one
  // byte, which fixes the limit as inclusive.
  const Case cases[] = {
      {"every kind",
       {{Made::File, "Cargo.toml", "[package]\n"},
        {Made::File, "package.json", scripts},
        {Made::File, "pyproject.toml", "[tool.pytest.ini_options]\n[tool.ruff]\n"},
        {Made::File, "go.mod", "module x\n"}},
       {"rust:fmt", "rust:check", "rust:test", "rust:clippy", "node:test", "python:test", "python:ruff",
        "go:test", "go:vet"}},
      {"link inside followed",
       {{Made::File, "web/package.json", scripts},
        {Made::Link, "package.json", "web/package.json"},
        {Made::File, "proj/go.mod", ""},
        {Made::Link, "go.mod", "proj/go.mod"}},
       {"node:test", "go:test", "go:vet"}},
      {"package.json linking to an absolute path inside",
       {{Made::File, "web/package.json", scripts}, {Made::Link, "package.json", "=/web/package.json"}},
       {"node:test"}},
      {"package.json linking to an absolute path outside",
       {{Made::Link, "package.json", "@/package.json"}},
       {}},
      {"package.json climbing out", {{Made::Link, "package.json", "../outside/package.json"}}, {}},
      {"Cargo.toml and go.mod linking out",
       {{Made::Link, "Cargo.toml", "@/Cargo.toml"}, {Made::Link, "go.mod", "../outside/go.mod"}},
       {}},
      {"pyproject.toml linking out", {{Made::Link, "pyproject.toml", "@/pyproject.toml"}}, {}},
      {"tests linking to a directory outside",
       {{Made::File, "pyproject.toml", "[project]\n"}, {Made::Link, "tests", "@/tests"}},
       {}},
      {"package.json as a FIFO", {{Made::Fifo, "package.json", ""}}, {}},
      {"package.json at the cap", {{Made::File, "package.json", padded(scripts, cap)}}, {"node:test"}},
      {"package.json over the cap", {{Made::File, "package.json", padded(scripts, cap + 1)}}, {}},
      {"pyproject.toml at the cap",
       {{Made::File, "pyproject.toml", padded("[tool.ruff]\n", cap)}, {Made::File, "tests/a.py", ""}},
       {"python:test", "python:ruff"}},
      // Still a Python project, but nothing is taken from its content.
      {"pyproject.toml over the cap",
       {{Made::File, "pyproject.toml", padded("[tool.ruff]\n", cap + 1)}, {Made::File, "tests/a.py", ""}},
       {"python:test"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("outside/package.json", scripts);
    dir.write("outside/pyproject.toml", "[tool.pytest.ini_options]\n[tool.ruff]\n");
    dir.write("outside/Cargo.toml", "[package]\n");
    dir.write("outside/go.mod", "module x\n");
    dir.write("outside/tests/a.py", "");
    // "ws" must be a direct sibling of "outside", because the relative targets climb exactly one
    // level.
    const auto ws = dir / "ws";
    stdfs::create_directory(ws);
    for (const auto& e : c.entries) {
      if (e.made == Made::File) {
        dir.write(stdfs::path("ws") / e.rel, e.text);
      } else if (e.made == Made::Fifo) {
        // Nothing ever opens the FIFO for writing, so a blocking open for reading would hang here.
        // That the test finishes is part of what it checks.
        ASSERT_EQ(::mkfifo((ws / e.rel).c_str(), 0600), 0);
      } else {
        std::string target = e.text;
        // Only the marker is replaced: "@/tests" becomes the path of "outside" followed by
        // "/tests".
        if (e.text.starts_with("@")) target = (dir / "outside").string() + e.text.substr(1);
        // The temporary directory may itself be reached through a link, so the target is built
        // from the canonical path, the form in which ProjectFiles keeps its root.
        if (e.text.starts_with("=")) target = stdfs::canonical(ws).string() + e.text.substr(1);
        stdfs::create_symlink(target, ws / e.rel);
      }
    }
    // The ids of all presets go into one list, so a row fixes the order of the kinds and of the
    // commands within each.
    std::vector<std::string> ids;
    for (const auto& p : verification_presets_for_workspace(ws)) {
      for (const auto& cmd : p.commands) ids.push_back(cmd.id);
    }
    EXPECT_EQ(ids, c.command_ids);
  }
}

}  // namespace
}  // namespace nyx::verification
