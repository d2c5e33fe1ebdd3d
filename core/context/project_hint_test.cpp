/*
 * Runs detect_project_hint on temporary directories holding empty marker files, and checks the
 * item that project_hint_result builds from a text. The table compares just the language name,
 * which language_of cuts out of the paragraph, so marker order is tested apart from wording. The
 * full paragraphs are pinned for Go and C#.
 */
#include "core/context/project_hint.hpp"

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace nyx::context {
namespace {

// Gives the text between the bold marks, "" for no hint and "?" for a hint with another opening,
// so a changed heading fails a case instead of passing for an unrecognised root.
std::string language_of(const std::string& hint) {
  const std::string_view head = "## Project Context\n\nThis is a **";
  if (!hint.starts_with(head)) return hint.empty() ? "" : "?";
  const std::size_t end = hint.find("**", head.size());
  return hint.substr(head.size(), end - head.size());
}

TEST(ProjectHint, MarkersInTheirOrder) {
  struct Case {
    std::vector<std::string> files;
    std::vector<std::string> dirs;
    const char* language;
  };
  // The C# rule needs the dot: ".csproj" counts even with nothing before it, "csproj" does not. A
  // directory called go.mod still gives Go, as names alone are looked at.
  const Case cases[] = {
      {{"package.json", "Cargo.toml"}, {}, "Rust"},
      {{"Makefile", "CMakeLists.txt"}, {}, "C / C++"},
      {{"x.sln", "package.json"}, {}, "C# / .NET"},
      {{".csproj"}, {}, "C# / .NET"},
      {{"csproj"}, {}, ""},
      {{}, {"go.mod"}, "Go"},
      {{"requirements.txt", "setup.py"}, {}, "Python"},
      {{"build.gradle.kts"}, {}, "Kotlin / Gradle"},
      {{"Makefile"}, {}, "C / C++ (or generic)"},
      {{"README.md"}, {"src"}, ""},
  };
  for (const Case& c : cases) {
    nyx::testing::TempDir root("nyx-hint");
    for (const auto& f : c.files) root.write(f, "");
    for (const auto& d : c.dirs) std::filesystem::create_directory(root / d);
    EXPECT_EQ(language_of(detect_project_hint(root.path())), c.language) << c.files.size();
  }
}

TEST(ProjectHint, ExactTextsAndAnUnreadableRoot) {
  nyx::testing::TempDir root("nyx-hint");
  root.write("go.mod", "");
  EXPECT_EQ(
      detect_project_hint(root.path()),
      "## Project Context\n\nThis is a **Go** project. Use `go build ./...` and `go test ./...`. Follow "
      "standard Go project layout. Use `gofmt` for formatting.");
  // go.mod is still in the root, so this also shows C# winning over Go.
  root.write("a.csproj", "");
  EXPECT_EQ(detect_project_hint(root.path()),
            "## Project Context\n\nThis is a **C# / .NET** project. Use `dotnet build`, `dotnet test`, and "
            "`dotnet run`. Follow C# coding conventions and async/await patterns.");
  EXPECT_EQ(detect_project_hint(root / "missing"), "");
}

TEST(ProjectHint, BecomesOneScoredResourceItem) {
  const ContextResult r = project_hint_result("## Project Context\n\nThis is a **Go** project.");
  ASSERT_EQ(r.items.size(), 1u);
  const ContextItem& item = r.items[0];
  EXPECT_EQ(r.provider, "project_hint");
  EXPECT_EQ(item.id, "project_hint");
  EXPECT_EQ(item.context_type, ContextType::Resource);
  EXPECT_EQ(item.source, "nyx://project-hint");
  EXPECT_EQ(item.provenance(), "workspace_marker");
  EXPECT_EQ(item.priority(), 0.65f);
  EXPECT_EQ(item.trust(), 0.8f);
  EXPECT_EQ(item.freshness(), 1.0f);
  EXPECT_EQ(item.relevance, 0.9f);
  // Split at white space, the heading gives three words ("##" is one) and the sentence five.
  EXPECT_EQ(item.token_count, 8u);
  EXPECT_EQ(r.total_tokens, 8u);
  EXPECT_FALSE(r.truncated);
}

}  // namespace
}  // namespace nyx::context
