/*
 * Guesses the kind of project from files at the top of a workspace and turns the guess into a
 * context result. Detection looks for .NET files first and then walks a table of marker files, and
 * the text found is wrapped as a single scored item. File system errors count as "not found", so
 * detection goes on or ends with an empty hint.
 */
#include "core/context/project_hint.hpp"

#include <string_view>
#include <system_error>

#include "core/context/item_size.hpp"

namespace nyx::context {

namespace {

struct ProjectMarker {
  std::string_view file;
  std::string_view language;
  std::string_view advice;
};

// The order decides: the first marker that exists wins and the others are not looked at. A
// workspace with both pyproject.toml and setup.py gets the advice of the former, and one with
// package.json and a Makefile counts as Node.js.
constexpr ProjectMarker kProjectMarkers[] = {
    {"Cargo.toml", "Rust",
     "Use `cargo build`, `cargo test`, `cargo clippy`, and `cargo fmt`. Prefer `anyhow` / `thiserror` for "
     "error "
     "handling. Follow the Microsoft Rust Guidelines (no panics in library code, async-first with Tokio)."},
    {"package.json", "Node.js / TypeScript",
     "Check `package.json` for the package manager (npm/yarn/pnpm/bun) and available scripts. Prefer "
     "TypeScript "
     "with strict mode. Use ESM imports unless the project is CommonJS."},
    {"pyproject.toml", "Python",
     "Use the package manager declared in `pyproject.toml` (uv, poetry, hatch, etc.). Prefer type hints and "
     "async/await for I/O."},
    {"setup.py", "Python", "Legacy Python project. Prefer type hints and async/await for I/O."},
    {"requirements.txt", "Python",
     "Python project with pip-style dependencies. Prefer type hints and async/await for I/O."},
    {"go.mod", "Go",
     "Use `go build ./...` and `go test ./...`. Follow standard Go project layout. Use `gofmt` for "
     "formatting."},
    {"pom.xml", "Java / Maven",
     "Use `mvn compile`, `mvn test`, `mvn package`. Follow standard Maven project structure."},
    {"build.gradle", "Java / Gradle",
     "Use `./gradlew build` and `./gradlew test`. Follow standard Gradle project structure."},
    {"build.gradle.kts", "Kotlin / Gradle",
     "Use `./gradlew build` and `./gradlew test`. Prefer Kotlin coroutines for async work."},
    {"CMakeLists.txt", "C / C++",
     "Use `cmake -B build && cmake --build build`. Check for `compile_commands.json` for IDE tooling."},
    {"Makefile", "C / C++ (or generic)",
     "Use `make` or `make <target>`. Check available targets with `make help` or by reading the Makefile."},
};

constexpr std::string_view kCSharpHint =
    "## Project Context\n\nThis is a **C# / .NET** project. Use `dotnet build`, `dotnet test`, and `dotnet "
    "run`. "
    "Follow C# coding conventions and async/await patterns.";

// These files carry the project's name, so the directory has to be listed and compared by ending.
// Subdirectories are not entered.
bool has_dotnet_project(const std::filesystem::path& workspace) {
  std::error_code ec;
  std::filesystem::directory_iterator it(workspace, ec);
  // A missing or unreadable workspace ends here without an exception.
  if (ec) return false;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (name.ends_with(".csproj") || name.ends_with(".sln")) return true;
  }
  return false;
}

}  // namespace

std::string detect_project_hint(const std::filesystem::path& workspace) {
  // Comes before the table, so a solution file wins over a package.json beside it.
  if (has_dotnet_project(workspace)) return std::string(kCSharpHint);
  for (const ProjectMarker& marker : kProjectMarkers) {
    // With an error code, exists reports a failed lookup as false and the loop goes on to the next
    // marker.
    std::error_code ec;
    if (std::filesystem::exists(workspace / marker.file, ec)) {
      std::string hint = "## Project Context\n\nThis is a **";
      hint += marker.language;
      hint += "** project. ";
      hint += marker.advice;
      return hint;
    }
  }
  // No marker was found. Check for this before wrapping the hint, since project_hint_result makes
  // an item even from an empty text.
  return {};
}

ContextResult project_hint_result(std::string hint) {
  // Must be counted before the hint is moved into the item.
  const std::uint64_t tokens = word_token_estimate(hint);
  // The fixed source makes repeated hints duplicates of each other in an assembly. With the
  // relevance below, the score is 0.9 + 0.25 * 0.65 + 0.15 * 0.8 + 0.1 * 1 = 1.2825.
  ContextItem item = ContextItem::create("project_hint", ContextType::Resource, std::move(hint))
                         .with_source("nyx://project-hint")
                         .with_provenance("workspace_marker")
                         .with_priority(0.65f)
                         .with_trust(0.8f)
                         .with_freshness(1.0f);
  item.relevance = 0.9f;
  item.token_count = tokens;
  ContextResult result;
  result.provider = "project_hint";
  result.add_item(std::move(item));
  return result;
}

}  // namespace nyx::context
