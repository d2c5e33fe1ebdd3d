#include "core/workspace/grep_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/error.hpp"
#include "base/text/pcre2_regex.hpp"
#include "base/text/utf8.hpp"
#include "core/workspace/grep_regex.hpp"

namespace nyx::workspace {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// The least a line takes in a window: mark, ':', one digit, ": ", "\n".
constexpr std::uint64_t kLineOverhead = 6;

// Turns lines into match windows as the output shows them: the C lines
// before, the match, the C lines after (fewer at the file's edges), and "--"
// when there is context. Nearby windows are not merged. Context lines count
// against the budget like matches: the nearest lines before a match that fit
// are kept, then the lines after it while they fit; a context line left out
// cuts the output there.
class WindowWriter {
 public:
  WindowWriter(const FileGrepRequest& rq, FileGrepResult& out) : rq_(rq), out_(out) {}

  bool matching() const { return !out_.cut; }
  // Nothing is left to write: only the file's validity still matters.
  bool done() const { return out_.cut && open_.empty(); }
  // Lines between matches are needed as context.
  bool needs_every_line() const { return rq_.context > 0 || !open_.empty(); }

  void line(std::uint64_t number, std::string_view text, bool is_match) {
    for (auto& w : open_) {
      if (w.after_left == 0) continue;
      if (written() + line_size(number, text) + separator() > rq_.budget) {
        stop_matching();
        break;
      }
      const std::size_t before = w.window.text.size();
      write(w.window.text, ' ', number, text);
      open_bytes_ += w.window.text.size() - before;
      --w.after_left;
    }
    if (is_match && !out_.cut) {
      // The windows before this one will weigh at least this much.
      if (written() > rq_.budget) {
        stop_matching();
      } else {
        open_window(number, text);
      }
    }
    while (!open_.empty() && open_.front().after_left == 0) finish_front();
    if (rq_.context > 0) {
      ring_bytes_ += text.size() + kLineOverhead;
      ring_.emplace_back(text);
      // Lines beyond the budget could never be shown before a match.
      while (ring_.size() > rq_.context || (ring_bytes_ > rq_.budget && !ring_.empty())) {
        ring_bytes_ -= ring_.front().size() + kLineOverhead;
        ring_.pop_front();
      }
    }
  }

  void end() {
    while (!open_.empty()) finish_front();
  }

 private:
  struct Open {
    FileGrepResult::Window window;
    std::uint64_t after_left = 0;
  };

  std::uint64_t written() const { return kept_ + open_bytes_; }
  std::uint64_t separator() const { return rq_.context != 0 ? 3 : 0; }

  const std::string& display() {
    if (!display_) display_ = (*rq_.display)(rq_.path);
    return *display_;
  }

  std::uint64_t line_size(std::uint64_t number, std::string_view text) {
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    return display().size() + text.size() + static_cast<std::uint64_t>(end - digits) + 5;
  }

  void open_window(std::uint64_t number, std::string_view text) {
    Open w{{}, rq_.context};
    // The match itself is always shown; context before it only as far as it fits.
    std::uint64_t room = rq_.budget - written();
    const std::uint64_t fixed = line_size(number, text) + separator();
    room = room > fixed ? room - fixed : 0;
    std::size_t taken = 0;
    for (auto it = ring_.rbegin(); it != ring_.rend(); ++it) {
      const std::uint64_t size = line_size(number - taken - 1, *it);
      if (size > room) break;
      room -= size;
      ++taken;
    }
    std::uint64_t n = number - taken;
    for (auto it = ring_.end() - static_cast<std::ptrdiff_t>(taken); it != ring_.end(); ++it)
      write(w.window.text, ' ', n++, *it);
    w.window.match_begin = w.window.text.size();
    write(w.window.text, '>', number, text);
    w.window.match_end = w.window.text.size();
    open_bytes_ += w.window.text.size();
    open_.push_back(std::move(w));
    if (taken < std::min<std::uint64_t>(rq_.context, number - 1)) stop_matching();
  }

  void write(std::string& out, char mark, std::uint64_t number, std::string_view text) {
    const std::string& shown = display();
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    out.reserve(out.size() + shown.size() + text.size() + 28);
    out += mark;
    out += shown;
    out += ':';
    out.append(digits, end);
    out += ": ";
    out += text;
    out += '\n';
  }

  void finish_front() {
    Open w = std::move(open_.front());
    open_.pop_front();
    open_bytes_ -= w.window.text.size();
    w.window.context_end = w.window.text.size();
    if (rq_.context != 0) w.window.text += "--\n";
    if (kept_ > rq_.budget) {
      cut();
      return;
    }
    kept_ += w.window.text.size();
    out_.windows.push_back(std::move(w.window));
  }

  // No further match is taken, and the windows still open take no more lines.
  void stop_matching() {
    out_.cut = true;
    for (auto& w : open_) w.after_left = 0;
  }

  void cut() {
    out_.cut = true;
    open_.clear();
    open_bytes_ = 0;
  }

  const FileGrepRequest& rq_;
  FileGrepResult& out_;
  std::optional<std::string> display_;
  std::deque<std::string> ring_;
  std::uint64_t ring_bytes_ = 0;
  std::deque<Open> open_;
  std::uint64_t kept_ = 0;
  std::uint64_t open_bytes_ = 0;
};

// The lines of one block of whole lines (the last may lack its "\n" at the end of the file).
class BlockScan {
 public:
  BlockScan(const GrepProgram& program, const char* data, std::size_t size)
      : program_(program), data_(data), size_(size) {
    per_line_ = program.block_regex() == nullptr ||
                (program.needs_bare_line_ends() && std::memchr(data, '\r', size) != nullptr);
  }

  std::size_t line_end(std::size_t start) const {
    const void* nl = std::memchr(data_ + start, '\n', size_ - start);
    return nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - data_) : size_;
  }
  // The line's text: without its "\n", and without a "\r" just before that.
  std::string_view text(std::size_t start, std::size_t end) const {
    if (end < size_ && end > start && data_[end - 1] == '\r') --end;
    return std::string_view(data_ + start, end - start);
  }
  std::size_t after(std::size_t end) const { return end < size_ ? end + 1 : size_; }

  // The start of the first matching line at or after `pos` (a line start), or size.
  std::size_t next_match(std::size_t pos) const {
    if (per_line_) {
      while (pos < size_) {
        const std::size_t end = line_end(pos);
        if (program_.matches_line(text(pos, end))) return pos;
        pos = after(end);
      }
      return size_;
    }
    const re2::StringPiece all(data_, size_);
    while (pos < size_) {
      re2::StringPiece m;
      if (!program_.block_regex()->Match(all, pos, size_, re2::RE2::UNANCHORED, &m, 1)) return size_;
      const std::size_t at = static_cast<std::size_t>(m.data() - data_);
      std::size_t start = pos;
      if (at > pos) {
        const void* nl = ::memrchr(data_ + pos, '\n', at - pos);
        if (nl) start = static_cast<std::size_t>(static_cast<const char*>(nl) - data_) + 1;
      }
      const std::size_t end = line_end(start);
      // A match across lines, or one a line's own end would not allow.
      if (program_.matches_line(text(start, end))) return start;
      pos = after(end);
    }
    return size_;
  }

 private:
  const GrepProgram& program_;
  const char* data_;
  std::size_t size_;
  bool per_line_ = false;
};

std::uint64_t count_lines(const char* p, std::size_t n) {
  std::uint64_t count = 0;
  const char* end = p + n;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++count;
    p = static_cast<const char*>(nl) + 1;
  }
  return count;
}

// Feeds the lines of a block of whole lines to the writer.
void scan_block(const GrepProgram& program, std::string_view block, WindowWriter& writer,
                std::uint64_t& line_no) {
  if (writer.done()) return;
  const std::size_t size = block.size();
  BlockScan scan(program, block.data(), size);
  std::size_t pos = 0;
  while (pos < size && !writer.done()) {
    const std::size_t hit = writer.matching() ? scan.next_match(pos) : size;
    if (!writer.needs_every_line()) {
      line_no += count_lines(block.data() + pos, hit - pos);
      pos = hit;
    } else {
      while (pos < hit) {
        const std::size_t end = scan.line_end(pos);
        writer.line(++line_no, scan.text(pos, end), false);
        pos = scan.after(end);
      }
    }
    if (pos >= size) break;
    const std::size_t end = scan.line_end(pos);
    writer.line(++line_no, scan.text(pos, end), true);
    pos = scan.after(end);
  }
}

}  // namespace

GrepProgram::GrepProgram(std::string_view pattern, bool case_insensitive) {
  // The case flag as an option rather than a "(?i)" prefix: the same
  // matching, and the engine's reason for a bad pattern quotes only the pattern.
  GrepRegex forms;
  try {
    forms = translate_grep_regex(pattern);
  } catch (const std::invalid_argument& e) {
    throw Error(fmt::format("Invalid regex pattern '{}': {}", pattern, e.what()));
  }
  const std::string& full = forms.re2;
  re2::RE2::Options options;
  options.set_log_errors(false);
  options.set_case_sensitive(!case_insensitive);
  line_ = std::make_unique<re2::RE2>(full, options);
  if (!line_->ok()) {
    // The engine's reason quotes the text it was given: the user's own, when
    // that fails as well, rather than the expanded classes.
    const re2::RE2 as_written(re2::StringPiece(pattern.data(), pattern.size()), options);
    const std::string& reason = as_written.ok() ? line_->error() : as_written.error();
    throw Error(fmt::format("Invalid regex pattern '{}': {}", pattern, reason));
  }
  if (forms.pcre2) {
    try {
      exact_ = std::make_unique<text::Pcre2Regex>(case_insensitive ? "(?i)" + *forms.pcre2 : *forms.pcre2);
    } catch (const text::RegexError& e) {
      throw Error(fmt::format("Invalid regex pattern '{}': {}", pattern, e.what()));
    }
  }
  dollar_ = full.find('$') != std::string::npos;
  // Whole-text anchors and a switched-off multi-line flag mean other things
  // in a block than in a line.
  const bool block_safe = full.find("\\A") == std::string::npos && full.find("\\z") == std::string::npos &&
                          full.find("-m") == std::string::npos && full.find("\\C") == std::string::npos;
  if (block_safe) {
    block_ = std::make_unique<re2::RE2>("(?m)" + full, options);
    if (!block_->ok()) block_.reset();
  }
}

GrepProgram::~GrepProgram() = default;

bool GrepProgram::matches_line(std::string_view line) const {
  if (!re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *line_)) return false;
  if (!exact_ || exact_exhausted_.load(std::memory_order_relaxed)) return true;
  try {
    return exact_->find_at(line, 0).has_value();
  } catch (const text::RegexError&) {
    // Past the backtracking bound: kept, as the line may match. A pattern that
    // got there once would get there again on line after line.
    exact_exhausted_.store(true, std::memory_order_relaxed);
    return true;
  }
}

FileGrepResult grep_file(const GrepProgram& program, int fd, const FileGrepRequest& rq,
                         const std::atomic<bool>& stop) {
  FileGrepResult result;
  if (fd < 0) return result;
  thread_local std::string buf;
  if (buf.size() < kBlock) buf.resize(kBlock);
  WindowWriter writer(rq, result);
  std::size_t have = 0;
  std::uint64_t line_no = 0;
  bool eof = false;
  while (!eof) {
    if (stop.load(std::memory_order_relaxed)) return FileGrepResult{};
    if (have == buf.size()) buf.resize(buf.size() * 2);  // one line longer than the buffer
    const ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return FileGrepResult{};
    }
    if (n == 0) eof = true;
    have += static_cast<std::size_t>(n);
    std::size_t size = have;
    if (!eof) {
      const void* nl = ::memrchr(buf.data(), '\n', have);
      if (nl == nullptr) continue;
      size = static_cast<std::size_t>(static_cast<const char*>(nl) - buf.data()) + 1;
    }
    const std::string_view block(buf.data(), size);
    if (!text::is_valid_utf8(block)) return FileGrepResult{};

    scan_block(program, block, writer, line_no);
    std::memmove(buf.data(), buf.data() + size, have - size);
    have -= size;
  }
  writer.end();
  result.usable = true;
  return result;
}

bool fit_window(FileGrepResult::Window& w, std::uint64_t room) {
  if (w.text.size() <= room) return false;
  const std::string_view text = w.text;
  const std::uint64_t fixed = (w.match_end - w.match_begin) + (text.size() - w.context_end);
  std::uint64_t left = room > fixed ? room - fixed : 0;
  // The nearest lines before the match, then the lines after it.
  std::size_t from = w.match_begin;
  while (from > 0) {
    const std::size_t nl = text.rfind('\n', from - 2);
    const std::size_t start = nl == std::string_view::npos ? 0 : nl + 1;
    if (w.match_begin - start > left) break;
    from = start;
  }
  left -= w.match_begin - from;
  std::size_t to = w.match_end;
  while (to < w.context_end) {
    const std::size_t next = text.find('\n', to) + 1;
    if (next - w.match_end > left) break;
    to = next;
  }
  if (from == 0 && to == w.context_end) return false;
  std::string kept;
  kept.reserve((to - from) + (text.size() - w.context_end));
  kept.append(text.substr(from, to - from));
  kept.append(text.substr(w.context_end));
  w.match_begin -= from;
  w.match_end -= from;
  w.context_end = to - from;
  w.text = std::move(kept);
  return true;
}

FileGrepResult grep_text(const GrepProgram& program, std::string_view text, const FileGrepRequest& rq) {
  FileGrepResult result;
  if (!text::is_valid_utf8(text)) return result;
  WindowWriter writer(rq, result);
  std::uint64_t line_no = 0;
  scan_block(program, text, writer, line_no);
  writer.end();
  result.usable = true;
  return result;
}

}  // namespace nyx::workspace
