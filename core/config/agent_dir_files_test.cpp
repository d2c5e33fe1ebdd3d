/*
 * Pins down how agent directory files are listed, split, named and read. Files are made in a
 * temporary folder per test, while splitting and naming work on plain values without touching the
 * disk. The expected error texts hold errno numbers and wording as Linux gives them.
 */
#include "core/config/agent_dir_files.hpp"

#include <gtest/gtest.h>

#include "core/error/code_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::config {
namespace {

namespace stdfs = std::filesystem;
using nyx::testing::TempDir;

// Reduces paths to raw file name bytes, so a name that is not valid UTF-8 can be compared too.
std::vector<std::string> names(const std::vector<stdfs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.filename().native());
  return out;
}

// The same path is tried twice, first absent and then as a plain file; neither is an error.
TEST(MdFiles, MissingFolderOrPlainFileGivesNothing) {
  TempDir dir;
  EXPECT_TRUE(md_files(dir.path() / "tools").empty());
  dir.write("tools", "not a folder");
  EXPECT_TRUE(md_files(dir.path() / "tools").empty());
}

// Needs a file system that tells "a.md" from "A.md" and accepts the byte 0xFF in names.
TEST(MdFiles, KeepsMdExtensionInByteOrder) {
  TempDir dir;
  // Written out of order so that sorting shows. "x.MD" fails on case, ".md" has no extension, and
  // "a.md.bak" ends in another one.
  for (const char* name : {"b.md", "a.md", "A.md", "_x.md", "x.MD", "notes.txt", ".md", "..md", "a.md.bak",
                           "z.markdown", "two.dots.md", "\xff.md"}) {
    dir.write(stdfs::path("tools") / name, "");
  }
  dir.write("tools/dir.md/inner.md", "");  // a folder is kept: entries are not checked for being files
  const auto files = md_files(dir.path() / "tools");
  EXPECT_EQ(names(files), (std::vector<std::string>{"..md", "A.md", "_x.md", "a.md", "b.md", "dir.md",
                                                    "two.dots.md", "\xff.md"}));
  // The entries are full paths under the folder, not bare names; index 1 follows "..md", as a
  // point sorts before capitals.
  EXPECT_EQ(files[1], dir.path() / "tools" / "A.md");
}

// Compares both halves of the split, where std::nullopt means that no closed block was found.
TEST(SplitFrontmatter, Cases) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> front;
    const char* body;  // nullptr: the whole text
  };
  // "longer closing run" and "closing line with text" match the bare "\n---" mark, so the rest of
  // that line opens the body. A byte order mark is not white space, so it hides the opening
  // hyphens.
  const Case cases[] = {
      {"plain", "---\nkind: mcp\n---\nbody\n", "kind: mcp", "body\n"},
      {"blank lines before and after", "\n \t\n---\n\na: 1\n---\n\r\n\nbody", "a: 1", "body"},
      {"Unicode white space before", "\u00a0\u2003---\na: 1\n---\nb", "a: 1", "b"},
      {"CRLF", "---\r\na: 1\r\nb: 2\r\n---\r\nbody\r\n", "a: 1\r\nb: 2\r", "body\r\n"},
      {"no line break after the opening", "---a: 1\n---\nx", "a: 1", "x"},
      {"space after the opening is kept", "--- \na: 1\n---\n", " \na: 1", ""},
      {"closed at the very end", "---\na: 1\n---", "a: 1", ""},
      {"longer closing run", "---\na: 1\n-----\nrest", "a: 1", "--\nrest"},
      {"closing line with text", "---\na: 1\n---trailing\nmore", "a: 1", "trailing\nmore"},
      {"LF closing preferred over CRLF", "---\na\n---\r\nb\n---\nc", "a\n---\r\nb", "c"},
      {"empty block of two hyphen lines", "---\n---\nbody", std::nullopt, nullptr},
      {"unclosed", "---\na: 1\n", std::nullopt, nullptr},
      {"text first", "title\n---\na: 1\n---\n", std::nullopt, nullptr},
      {"byte order mark first", "\xEF\xBB\xBF---\na: 1\n---\n", std::nullopt, nullptr},
      {"empty", "", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FrontMatterSplit split = split_frontmatter(c.text);
    EXPECT_EQ(split.front_matter, c.front);
    // Without a front matter block the body has to be the input unchanged, leading white space
    // included.
    EXPECT_EQ(split.body, c.body ? c.body : c.text);
  }
}

// A name from the front matter is taken untrimmed, and an empty one still wins over the file name.
TEST(NameFromFrontOrFile, NamingRule) {
  EXPECT_EQ(name_from_front_or_file(std::string(" spaced "), "/t/x.md"), " spaced ");
  EXPECT_EQ(name_from_front_or_file(std::string(), "/t/x.md"), "");
  EXPECT_EQ(name_from_front_or_file(std::nullopt, "/t/fetch_page.md"), "fetch_page");
  EXPECT_EQ(name_from_front_or_file(std::nullopt, "/t/a.b.md"), "a.b");
  // The last point of "..md" is at 1, which leaves "." as the stem.
  EXPECT_EQ(name_from_front_or_file(std::nullopt, "/t/..md"), ".");
  EXPECT_EQ(name_from_front_or_file(std::nullopt, "/t/\xff.md"), "unnamed");
}

// The three causes are a missing file, a folder in place of a file, and bytes that are not UTF-8.
TEST(ReadAgentDirFile, MessagesCarryTheSystemText) {
  TempDir dir;
  // 0xC3 opens a two-byte character, but 0x28 cannot continue one.
  dir.write("bad.md", "\xc3\x28");
  stdfs::create_directory(dir.path() / "sub.md");
  struct Case {
    stdfs::path path;
    const char* cause;
  };
  const Case cases[] = {
      {dir.path() / "missing.md", "No such file or directory (os error 2)"},
      {dir.path() / "sub.md", "Is a directory (os error 21)"},
      {dir.path() / "bad.md", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    try {
      read_agent_dir_file(c.path);
      // Reached when nothing was thrown; without it a read that succeeds would pass unnoticed.
      ADD_FAILURE() << c.path;
    } catch (const error::CodeError& e) {
      ASSERT_EQ(e.kind(), error::CodeError::Kind::Context);
      EXPECT_EQ(e.get_if<error::CodeError::Context>()->message, "read " + c.path.string() + ": " + c.cause);
    }
  }
}

}  // namespace
}  // namespace nyx::config
