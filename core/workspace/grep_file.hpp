#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}
namespace nyx::text {
class Pcre2Regex;
}

namespace nyx::workspace {

// The regular expression of one grep, ready to run over files. Lines are
// matched one by one (unanchored); where the pattern allows, whole blocks of
// lines are searched at once and only lines the block search points at are
// tested.
class GrepProgram {
 public:
  // Throws nyx::Error "Invalid regex pattern '{pattern}': {reason}".
  GrepProgram(std::string_view pattern, bool case_insensitive);
  ~GrepProgram();

  // Whether one line (without its line break) holds a match. Once a line
  // takes a Unicode \b or \B past its backtracking bound, that line and every
  // later one are judged without the boundaries: the bound is spent once per
  // search, not once per line.
  bool matches_line(std::string_view line) const;
  // nullptr when lines must be tested one by one.
  const re2::RE2* block_regex() const { return block_.get(); }
  // The pattern can match at a line end, which a carriage return would hide
  // from a block search.
  bool needs_bare_line_ends() const { return dollar_; }

 private:
  std::unique_ptr<re2::RE2> line_;
  std::unique_ptr<re2::RE2> block_;
  std::unique_ptr<text::Pcre2Regex> exact_;  // for a Unicode \b or \B
  mutable std::atomic<bool> exact_exhausted_{false};
  bool dollar_ = false;
};

// What one file gives a grep: its match windows as written, in order.
struct FileGrepResult {
  bool usable = false;  // readable and valid UTF-8 throughout
  struct Window {
    std::string text;  // the window's lines, and "--\n" when there is context
    // Where the match's own line lies in `text`, and where its context ends.
    std::size_t match_begin = 0;
    std::size_t match_end = 0;
    std::size_t context_end = 0;
  };
  std::vector<Window> windows;
  // The budget cut the output here: a further match exists whose window was
  // not kept, or a window lost context lines.
  bool cut = false;
};

struct FileGrepRequest {
  std::string path;  // what `display` takes
  // The text shown in front of each line, asked for once the file has a match.
  const std::function<std::string(const std::string& path)>* display = nullptr;
  std::uint64_t context = 0;
  // Windows are kept while the bytes of the earlier ones are at most this;
  // their context lines only as far as they fit in it.
  std::uint64_t budget = 0;
};

// Reads the open file `fd` in blocks (never whole), keeping the last
// `context` lines and the windows still waiting for their following lines.
// Stops early and returns an unusable result when `stop` is set.
FileGrepResult grep_file(const GrepProgram& program, int fd, const FileGrepRequest& request,
                         const std::atomic<bool>& stop);

// Drops context lines of `w` until it takes at most `room` bytes, keeping
// the nearest lines before the match, then those after it; the match line and
// the separator always stay. True when a line was dropped.
bool fit_window(FileGrepResult::Window& w, std::uint64_t room);

// The same over a text already in memory (a file of a remote workspace):
// the same lines, windows and budget, byte for byte.
FileGrepResult grep_text(const GrepProgram& program, std::string_view text, const FileGrepRequest& request);

}  // namespace nyx::workspace
