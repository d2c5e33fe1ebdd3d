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
#include "base/text/utf8.hpp"
#include "core/workspace/grep_regex.hpp"

namespace nyx::workspace {

namespace {

constexpr std::size_t kBlock = 256 * 1024;

// Turns lines into match windows as the output shows them: the C lines
// before, the match, the C lines after (fewer at the file's edges), and "--"
// when there is context. Nearby windows are not merged.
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
      const std::size_t before = w.text.size();
      write(w.text, ' ', number, text);
      open_bytes_ += w.text.size() - before;
      --w.after_left;
    }
    if (is_match && !out_.cut) {
      // The windows before this one will weigh at least this much.
      if (kept_ + open_bytes_ > rq_.budget) {
        cut();
      } else {
        Open w;
        w.after_left = rq_.context;
        std::uint64_t n = number - ring_.size();
        for (const auto& r : ring_) write(w.text, ' ', n++, r);
        write(w.text, '>', number, text);
        open_bytes_ += w.text.size();
        open_.push_back(std::move(w));
      }
    }
    while (!open_.empty() && open_.front().after_left == 0) finish_front();
    if (rq_.context > 0) {
      ring_.emplace_back(text);
      if (ring_.size() > rq_.context) ring_.pop_front();
    }
  }

  void end() {
    while (!open_.empty()) finish_front();
  }

 private:
  struct Open {
    std::string text;
    std::uint64_t after_left = 0;
  };

  void write(std::string& out, char mark, std::uint64_t number, std::string_view text) {
    if (!display_) display_ = (*rq_.display)(rq_.path);
    char digits[24];
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
    out.reserve(out.size() + display_->size() + text.size() + 28);
    out += mark;
    out += *display_;
    out += ':';
    out.append(digits, end);
    out += ": ";
    out += text;
    out += '\n';
  }

  void finish_front() {
    Open w = std::move(open_.front());
    open_.pop_front();
    open_bytes_ -= w.text.size();
    if (rq_.context != 0) w.text += "--\n";
    if (kept_ > rq_.budget) {
      cut();
      return;
    }
    kept_ += w.text.size();
    out_.windows.push_back({std::move(w.text)});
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
  std::deque<Open> open_;
  std::uint64_t kept_ = 0;
  std::uint64_t open_bytes_ = 0;
};

bool line_matches(const re2::RE2& re, std::string_view line) {
  return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re);
}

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
    const re2::RE2& line_re = program_.line_regex();
    if (per_line_) {
      while (pos < size_) {
        const std::size_t end = line_end(pos);
        if (line_matches(line_re, text(pos, end))) return pos;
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
      if (line_matches(line_re, text(start, end))) return start;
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
  std::string full;
  try {
    full = grep_regex_to_re2(pattern);
  } catch (const std::invalid_argument& e) {
    throw Error(fmt::format("Invalid regex pattern '{}': {}", pattern, e.what()));
  }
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
