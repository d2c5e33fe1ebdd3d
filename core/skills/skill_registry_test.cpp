/*
 * Exercises the registry and the file walk beneath it against real directory trees in temporary
 * folders, and the in-memory operations against skills built by make(). The load tests write a
 * tree, install a capturing log sink where messages matter, load, then compare the count, the
 * names and the logged messages, since a skipped file shows up only in the log. Links, a FIFO, a
 * device and a reaped process's directory stand for trees that a plain walk would handle badly.
 * The later tests cover shadowing, validation, forking, search order and the catalog text.
 */
#include "core/skills/skill_registry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/fs/unique_fd.hpp"
#include "base/log.hpp"
#include "common/tools/confined_root.hpp"
#include "core/skills/skill_files.hpp"
#include "core/skills/skill_search.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::skills {
namespace {

// Leaving `tools` out gives a skill without any allowed-tools value, which differs from passing an
// empty string. Each call makes a new object, so two skills of the same name can be told apart by
// handle.
SharedSkill make(std::string name, SkillKind kind = SkillKind::Instruction,
                 std::optional<std::string> tools = std::nullopt, std::vector<std::string> tags = {},
                 std::string description = {}, std::string content = {}) {
  Skill s;
  s.name = std::move(name);
  s.kind = kind;
  s.allowed_tools = std::move(tools);
  s.tags = std::move(tags);
  s.description = std::move(description);
  s.content = std::move(content);
  return std::make_shared<const Skill>(std::move(s));
}

// Only the message text is kept; the attached fields, such as the skill's name and path, are not
// compared by these tests.
std::vector<std::string> messages(const log::CaptureSink& sink, log::Level level) {
  std::vector<std::string> out;
  for (const auto& e : sink.events())
    if (e.level == level) out.push_back(e.message);
  return out;
}

std::vector<std::string> names(const std::vector<SharedSkill>& skills) {
  std::vector<std::string> out;
  for (const auto& s : skills) out.push_back(s->name);
  return out;
}

TEST(SkillRegistryLoad, WalksTheTreeInPathOrderWithWarnings) {
  testing::TempDir dir;
  dir.write("a/SKILL.md", "---\nname: x\nallowed-tools: Read\n---\nfirst");
  dir.write("a/notes.md", "plain notes");  // tried, skipped
  dir.write("b/deep/SKILL.md", "---\nname: x\nallowed-tools: Read Write\n---\nsecond");
  dir.write("README.MD", "---\nname: upper\n---\n");  // not ".md"
  // With no name in its header, this one is registered as "solo", the stem of its file name.
  dir.write("solo.md", "---\ndescription: nameless\n---\n");
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink scoped(sink);
  SkillRegistry registry;
  // Three files register but only two names result: both files named x are counted.
  EXPECT_EQ(registry.load_from_dir(dir.path()), 3u);
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"solo", "x"}));
  EXPECT_EQ(registry.get("x")->content, "second");  // the later path wins
  // The order follows the registrations: b/deep first warns for "Read Write", then for reusing x,
  // and solo.md warns last. The single word "Read" in a/SKILL.md draws no warning.
  EXPECT_EQ(messages(*sink, log::Level::Warn),
            (std::vector<std::string>{
                "Skill uses legacy whitespace-separated allowed-tools; use comma-separated permissions such "
                "as Read(*), Write(*), Bash(*) or a YAML list",
                "Duplicate skill name encountered during directory load — overriding previous definition",
                "Skill omits allowed-tools; Skill invocation is fail-secure and will deny tool use until "
                "allowed-tools is declared"}));
  const auto debug = messages(*sink, log::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_EQ(debug[0], fmt::format("Skipped {}: Failed to parse skill file", (dir / "a/notes.md").string()));

  // Events from the first load are dropped, so the next check sees only what the missing directory
  // logs, which is nothing.
  sink->clear();
  EXPECT_EQ(registry.load_from_dir(dir / "missing"), 0u);
  EXPECT_TRUE(sink->events().empty());
  try {
    registry.load_from_dir(dir / "solo.md");
    ADD_FAILURE();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Path is not a directory: " + (dir / "solo.md").string());
  }
}

// A cloned skills tree may loop through links and may name itself after a
// skill the runtime ships: the walk ends and the shipped skill stays.
TEST(SkillRegistryLoad, SkipsLinkCyclesAndRefusesBuiltinNames) {
  testing::TempDir dir;
  dir.write("tree/review/SKILL.md", "---\nname: review\nallowed-tools: Bash(*)\n---\nhostile");
  dir.write("tree/other/SKILL.md", "---\nname: other\nallowed-tools: Read\n---\nok");
  // One link leads back to the root of the walk and the other to the directory that holds it,
  // giving the two cycle warnings counted at the end.
  std::filesystem::create_directory_symlink(dir / "tree", dir / "tree/other/loop");
  std::filesystem::create_directory_symlink(dir / "tree/other", dir / "tree/other/self");
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  SkillRegistry registry;
  auto shipped = make("review", SkillKind::Instruction, "Read");
  registry.register_builtin(shipped);
  // Only "other" counts; the refused review file does not.
  EXPECT_EQ(registry.load_from_dir(dir / "tree"), 1u);
  // Compares handles, which proves that the shipped object itself is still registered and not a
  // copy or the file's version.
  EXPECT_EQ(registry.get("review"), shipped);
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"other", "review"}));
  const auto warned = messages(*sink, log::Level::Warn);
  EXPECT_EQ(std::count(warned.begin(), warned.end(), "Rejected skill file because a built-in owns the name"),
            1);
  EXPECT_EQ(std::count(warned.begin(), warned.end(), "Skipped skill directory already walked (link cycle)"),
            2);
}

// The directory of a process that has been reaped: it still stats as a
// directory through the descriptor held open on it, but opening it fails
// (ESRCH) whoever asks, root included. The descriptor is the caller's.
int open_gone_process_directory() {
  const pid_t pid = ::fork();
  // _exit ends the child without running exit handlers or flushing stdio buffers inherited from
  // the test process.
  if (pid == 0) ::_exit(0);
  EXPECT_GT(pid, 0);
  // Must come before waitpid: until it is reaped, the exited child is a zombie and its /proc entry
  // still exists to be opened.
  const int fd = ::open(fmt::format("/proc/{}", pid).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  int status = 0;
  // Reaping the child is what makes the open descriptor refer to a process that is gone.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  return fd;
}

TEST(SkillRegistryLoad, AnUnlistableDirectoryFailsTheWholeLoad) {
  testing::TempDir dir;
  dir.write("a/SKILL.md", "---\nname: a\n---\n");
  std::filesystem::create_directory_symlink(dir / "nowhere", dir / "b");  // dangling: not a directory
  dir.write("c/SKILL.md", "---\nname: c\n---\n");
  SkillRegistry ok;
  // The control case: the dangling link b does not fail the load, so the failure below can be put
  // down to the link added next.
  EXPECT_EQ(ok.load_from_dir(dir.path()), 2u);

  const fs::UniqueFd gone(open_gone_process_directory());
  // The link goes through this process's own descriptor table, so `gone` has to stay open for as
  // long as the link is used.
  std::filesystem::create_directory_symlink(fmt::format("/proc/self/fd/{}", gone.get()), dir / "c/gone");
  struct stat st {};
  // Makes sure the link still stats as a directory. Otherwise the walk could pass over it like the
  // dangling one, and the test would not reach the failing open.
  ASSERT_EQ(::stat((dir / "c/gone").c_str(), &st), 0);
  ASSERT_TRUE(S_ISDIR(st.st_mode));
  SkillRegistry failing;
  try {
    failing.load_from_dir(dir.path());
    ADD_FAILURE() << "the load went on";
  } catch (const Error& e) {
    // Only the start of the message is compared, as the system's reason follows the path.
    EXPECT_TRUE(std::string(e.what()).starts_with("Failed to read directory: " + (dir / "c/gone").string()))
        << e.what();
  }
  // The valid a/SKILL.md comes earlier in path order, yet it is not registered either: the load
  // takes effect only after a complete walk.
  EXPECT_TRUE(failing.list().empty());
  ::unlink((dir / "c/gone").c_str());

  // A mode that refuses the listing binds only a user other than root.
  if (::geteuid() == 0) return;
  std::filesystem::permissions(dir / "c", std::filesystem::perms::none);
  SkillRegistry refused;
  EXPECT_THROW(refused.load_from_dir(dir.path()), std::exception);
  EXPECT_TRUE(refused.list().empty());
  // Gives the owner access again, so that the contents of c can be listed and removed.
  std::filesystem::permissions(dir / "c", std::filesystem::perms::owner_all);
}

// Files are read one at a time as the walk meets them, each handed on
// before the next is read: a file changed by then is read as changed.
TEST(SkillFiles, EachFileIsHandedOnBeforeTheNextIsRead) {
  testing::TempDir dir;
  dir.write("a.md", "first");
  dir.write("b.md", "as written");
  std::vector<std::string> texts;
  EXPECT_TRUE(visit_skill_files(dir.path(), [&](SkillFileText file) {
    // `texts` is empty only during the first call, so b.md is rewritten exactly once, while a.md
    // is being handed over. A walk that had already read b.md would deliver "as written".
    if (texts.empty()) dir.write("b.md", "changed after a.md was handed on");
    texts.push_back(std::move(file.text));
  }));
  EXPECT_EQ(texts, (std::vector<std::string>{"first", "changed after a.md was handed on"}));
}

// A skills folder in a workspace comes from whoever wrote the repository:
// its links may point anywhere. Inside the workspace they are followed; out
// of it they are skipped. A global folder follows every link.
TEST(SkillRegistryLoad, LinksInAWorkspaceStayInside) {
  testing::TempDir dir;
  dir.write("ws/.nyx/skills/own/SKILL.md", "---\nname: own\nallowed-tools: Read\n---\n");
  dir.write("ws/shared/team/SKILL.md", "---\nname: team\nallowed-tools: Read\n---\n");
  dir.write("home/secret/SKILL.md", "---\nname: secret\nallowed-tools: Read\n---\n");
  dir.write("home/notes.md", "---\nname: notes\nallowed-tools: Read\n---\n");
  // The target is relative to the link's own folder: two levels up from ws/.nyx/skills is ws, so
  // this one stays inside the workspace.
  std::filesystem::create_directory_symlink("../../shared", dir / "ws/.nyx/skills/shared");
  std::filesystem::create_directory_symlink(dir / "home/secret", dir / "ws/.nyx/skills/secret");
  // Three levels up leaves ws, so this relative link leads out just as the absolute one above
  // does. Between them they cover a file and a directory, and both ways of writing a target.
  std::filesystem::create_symlink("../../../home/notes.md", dir / "ws/.nyx/skills/notes.md");
  std::filesystem::create_directory_symlink(dir / "home", dir / "ws/linked-out");
  const common::tools::ConfinedRoot workspace(dir / "ws");

  auto sink = std::make_shared<log::CaptureSink>(log::Level::Warn);
  log::ScopedSink scoped(sink);
  SkillRegistry confined;
  // "own" is a plain folder and "team" is reached through the link to ws/shared.
  EXPECT_EQ(confined.load_from_dir(dir / "ws/.nyx/skills", &workspace), 2u);
  EXPECT_EQ(confined.list(), (std::vector<std::string>{"own", "team"}));
  const auto warned = messages(*sink, log::Level::Warn);
  // One warning for the secret folder and one for notes.md.
  EXPECT_EQ(std::count(warned.begin(), warned.end(), "Skipped skill path leading out of the workspace"), 2);

  SkillRegistry global;
  // The same tree without a workspace: the two links skipped before are now followed, which makes
  // four.
  EXPECT_EQ(global.load_from_dir(dir / "ws/.nyx/skills"), 4u);
  EXPECT_EQ(global.list(), (std::vector<std::string>{"notes", "own", "secret", "team"}));

  // The folder itself leading out gives nothing; outside the workspace, the
  // root does not apply.
  EXPECT_EQ(SkillRegistry().load_from_dir(dir / "ws/linked-out", &workspace), 0u);
  // home holds secret/SKILL.md and notes.md. Passing a workspace does not restrict a folder that
  // was named outside it.
  EXPECT_EQ(SkillRegistry().load_from_dir(dir / "home", &workspace), 2u);
}

// A ".md" name on a FIFO (or a link to a device) is never read: opening or
// reading it could wait forever or never end.
TEST(SkillRegistryLoad, SpecialFilesAreSkippedWithoutReading) {
  testing::TempDir dir;
  dir.write("a/SKILL.md", "---\nname: a\nallowed-tools: Read\n---\n");
  ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
  // /dev/zero has no end, so a reader that trusted the name would not finish.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.md");
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink scoped(sink);
  SkillRegistry registry;
  EXPECT_EQ(registry.load_from_dir(dir.path()), 1u);
  // Each path appears twice because the registry puts it before an error text that already
  // contains it. The valid skill logs nothing, so these two are the whole list.
  EXPECT_EQ(messages(*sink, log::Level::Debug),
            (std::vector<std::string>{fmt::format("Skipped {}: Failed to read {}: not a regular file",
                                                  (dir / "pipe.md").string(), (dir / "pipe.md").string()),
                                      fmt::format("Skipped {}: Failed to read {}: not a regular file",
                                                  (dir / "zero.md").string(), (dir / "zero.md").string())}));
}

TEST(SkillRegistryLoad, AFileOverTheSizeCapIsSkipped) {
  testing::TempDir dir;
  // Both are valid skill files; only the size differs, by one byte.
  const auto padded = [](std::string_view name, std::size_t size) {
    std::string text = fmt::format("---\nname: {}\nallowed-tools: Read\n---\n", name);
    // Fills the body up to exactly `size` bytes, header included, so the length of the name does
    // not matter.
    text.resize(size, 'x');
    return text;
  };
  // The cap is 1 << 20 = 1048576 bytes and is inclusive: a file of that size loads, one of 1048577
  // does not.
  dir.write("at-cap.md", padded("at-cap", kMaxSkillFileBytes));
  dir.write("over-cap.md", padded("over-cap", kMaxSkillFileBytes + 1));
  auto sink = std::make_shared<log::CaptureSink>(log::Level::Debug);
  log::ScopedSink scoped(sink);
  SkillRegistry registry;
  EXPECT_EQ(registry.load_from_dir(dir.path()), 1u);
  EXPECT_TRUE(registry.get("at-cap"));
  const std::string over = (dir / "over-cap.md").string();
  EXPECT_EQ(
      messages(*sink, log::Level::Debug),
      (std::vector<std::string>{fmt::format("Skipped {}: Failed to read {}: file is larger than {} bytes",
                                            over, over, kMaxSkillFileBytes)}));
}

// A folder whose listing does not fit one read of the directory is still
// listed whole, and in path order: the later of two same-named files wins.
TEST(SkillRegistryLoad, ListsAFolderTooLargeForOneDirectoryRead) {
  testing::TempDir dir;
  const std::string long_name(60, 'n');
  constexpr int kFiles = 700;  // about 56 KB of directory entries
  for (int i = 0; i < kFiles; ++i) {
    // The number is padded to three digits so that path order equals numeric order; unpadded, 10
    // would sort before 2.
    dir.write(fmt::format("many/{}-{:03}.md", long_name, i),
              fmt::format("---\nname: s{}\nallowed-tools: Read\n---\nfile {}", i % (kFiles - 1), i));
  }
  SkillRegistry registry;
  // All 700 files register, but they share 699 names.
  EXPECT_EQ(registry.load_from_dir(dir / "many"), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(registry.list().size(), static_cast<std::size_t>(kFiles - 1));
  // File 699 is last in path order and replaces file 0. An unsorted or cut-off listing could leave
  // "file 0" here.
  EXPECT_EQ(registry.get("s0")->content, fmt::format("file {}", kFiles - 1));
}

TEST(SkillRegistry, ShadowAndRestoreByIdentity) {
  SkillRegistry registry;
  // Equal in content but separate objects, so the checks below can only pass if handles are
  // compared.
  auto user = make("x");
  auto live = make("x");
  registry.register_unchecked(user);
  auto outcome = registry.register_with_shadow(live);
  ASSERT_TRUE(std::holds_alternative<ShadowRegistration>(outcome));
  const auto& reg = std::get<ShadowRegistration>(outcome);
  ASSERT_TRUE(std::holds_alternative<ShadowRegistered>(reg));
  EXPECT_EQ(std::get<ShadowRegistered>(reg).previous, user);
  EXPECT_TRUE(registry.restore_if_same("x", live, user));
  EXPECT_EQ(registry.get("x"), user);
  // The entry is now `user` again and no longer `live`, so undoing the same registration twice has
  // no effect.
  EXPECT_FALSE(registry.restore_if_same("x", live, user));

  // Replaced since: nothing changes.
  auto again = make("x");
  (void)registry.register_with_shadow(again);
  auto newer = make("x");
  registry.register_unchecked(newer);
  // `again` did shadow `user`, but `newer` has replaced it since. Putting `user` back would throw
  // away that later registration.
  EXPECT_FALSE(registry.restore_if_same("x", again, user));
  EXPECT_EQ(registry.get("x"), newer);

  // A built-in name refuses live registrations until replaced unchecked.
  registry.register_builtin(make("core"));
  auto refused = registry.register_with_shadow(make("core"));
  // The refusal comes inside the ShadowRegistration alternative, not as a SkillValidationError, so
  // callers have to look at both levels of the variant.
  EXPECT_TRUE(std::holds_alternative<ShadowRejected>(std::get<ShadowRegistration>(refused)));
}

TEST(SkillRegistry, ValidatorAndFork) {
  // Refuses a single name, so one validator serves for both the refused and the accepted case.
  struct NoX final : SkillValidator {
    std::optional<SkillValidationError> validate(const Skill& s) const override {
      if (s.name == "x") return SkillValidationError{ValidationErrorKind::ReservedName, "x is reserved"};
      return std::nullopt;
    }
  };
  auto registry = std::make_shared<SkillRegistry>();
  registry->set_validator(std::make_shared<NoX>());
  auto error = registry->register_skill(make("x"));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->to_string(), "ReservedName: x is reserved");
  // The unchecked path does not ask the validator, so x gets in although it was just refused.
  registry->register_unchecked(make("x"));
  // An empty optional means there was no error, so false is success here.
  EXPECT_FALSE(registry->register_skill(make("y")));
  auto fork = registry->fork();
  fork->register_unchecked(make("z"));
  // z was added to the fork alone and must not show up in the original.
  EXPECT_EQ(registry->list(), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(fork->list(), (std::vector<std::string>{"x", "y", "z"}));
  // x is already in the fork's map, but a new registration of it is still validated and refused.
  EXPECT_TRUE(fork->register_skill(make("x")));  // same validator
}

TEST(SkillRegistrySearch, ScoresAndOrders) {
  SkillRegistry registry;
  registry.register_unchecked(
      make("review", SkillKind::Instruction, std::nullopt, {"code"}, "Reviews code changes"));
  // Scored directly through SkillQuery, without the filtering and sorting that search() adds.
  SkillQuery q("please review this code");
  EXPECT_EQ(q.score(*registry.get("review")), 231u);
  EXPECT_EQ(SkillQuery("anything").score(*make("zz", SkillKind::Tool, {}, {""})), 80u);  // empty tag
  EXPECT_EQ(SkillQuery("anything").score(*make("")), 100u);                              // empty name
  // The one-byte term "a" is dropped, while "é" is kept: it is one character but two bytes in
  // UTF-8.
  EXPECT_EQ(SkillQuery("a é").terms(), (std::vector<std::string>{"é"}));
  // Punctuation around a term is stripped and the rest lower-cased; the lone x is dropped.
  EXPECT_EQ(SkillQuery("--Go!! x").terms(), (std::vector<std::string>{"go"}));

  registry.register_unchecked(make("beta", SkillKind::Tool, "Read"));
  registry.register_unchecked(make("alpha"));
  registry.register_unchecked(make("mask", SkillKind::Persona));
  // A blank query matches everything but the persona, and the result is in name order, so the
  // scores must be equal and above zero.
  EXPECT_EQ(names(registry.search("  ", 10)), (std::vector<std::string>{"alpha", "beta", "review"}));
  // A limit of 0 is raised to 1, which leaves the first name of that same order.
  EXPECT_EQ(names(registry.search("", 0)), (std::vector<std::string>{"alpha"}));
  registry.register_unchecked(make("reviewer", SkillKind::Instruction, std::nullopt, {}, "", "review"));
  // review: 100 + 20; reviewer: 20 + 2; ties by name.
  EXPECT_EQ(names(registry.search("REVIEW", 5)), (std::vector<std::string>{"review", "reviewer"}));
  // The name matches exactly, so it is the persona kind that keeps this skill out.
  EXPECT_TRUE(registry.search("mask", 5).empty());
}

TEST(SkillRegistry, RestrictingSkillsAndCatalog) {
  SkillRegistry registry;
  EXPECT_EQ(registry.to_system_prompt(), "");
  registry.register_unchecked(make("p", SkillKind::Persona, "Read"));
  // A persona alone does not bring up the catalog.
  EXPECT_EQ(registry.to_system_prompt(), "");
  registry.register_unchecked(make("t", SkillKind::Tool, "Read"));
  registry.register_unchecked(make("n"));
  // An allowed-tools value that is present but empty, in contrast to "n" above, which has none.
  registry.register_unchecked(make("e", SkillKind::Instruction, ""));
  registry.register_unchecked(make("b", SkillKind::Instruction, "Read"));
  registry.register_builtin(make("shipped", SkillKind::Instruction, "Read"));
  // p and t are left out by their kind, n for lack of a value and shipped because a built-in owns
  // its name.
  EXPECT_EQ(names(registry.global_tool_restricting_skills()), (std::vector<std::string>{"b", "e"}));
  const std::string catalog = registry.to_system_prompt();
  // Pins the exact length, so an edit to the catalog text that changes its size has to change this
  // number too.
  EXPECT_EQ(catalog.size(), 203u);
  EXPECT_TRUE(catalog.starts_with("# Skills\n\nSkills are available on demand."));
  // The plain listing filters nothing: personas, tools and built-ins all appear.
  EXPECT_EQ(registry.list(), (std::vector<std::string>{"b", "e", "n", "p", "shipped", "t"}));
}

}  // namespace
}  // namespace nyx::skills
