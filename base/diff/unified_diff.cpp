/*
 * Builds a unified diff of two texts line by line. Both texts are cut into lines and each distinct
 * line gets a number; the common head and tail are set aside, and myers looks for the shortest
 * edit script of the middle, with removing and adding it whole as the fallback. Head, middle and
 * tail then form one list of Op in text order, which the last loop cuts into hunks. The lines are
 * views into the caller's texts, which must stay alive until the result is built.
 */
#include "base/diff/unified_diff.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace nyx::diff {
namespace {

// Each line keeps its line feed; the last one may have none.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

enum class Tag : std::uint8_t { Equal, Delete, Insert };

struct Op {
  Tag tag;
  std::uint32_t old_index;  // the old line (Equal, Delete) or the old position (Insert)
  // The new line (Equal, Insert) or the new position (Delete).
  std::uint32_t new_index;
};

// Bounds the search's total work (diagonal steps plus snake steps), so many
// repeated lines cannot make it slow either.
constexpr std::size_t kMaxSearchSteps = 20'000'000;

// The shortest edit script of a[0..n) to b[0..m) by Myers' greedy search,
// or false when it needs more than `max_cost` edits.
bool myers(const std::vector<std::uint32_t>& a, std::size_t a0, std::size_t n,
           const std::vector<std::uint32_t>& b, std::size_t b0, std::size_t m, std::size_t max_cost,
           std::vector<Op>& out) {
  const std::ptrdiff_t N = static_cast<std::ptrdiff_t>(n), M = static_cast<std::ptrdiff_t>(m);
  const std::ptrdiff_t limit = static_cast<std::ptrdiff_t>(std::min<std::size_t>(max_cost, n + m));
  const std::ptrdiff_t offset = limit + 1;
  // Diagonals run from -limit - 1 to limit + 1, one more on each side than the search visits, so
  // the reads at k - 1 and k + 1 stay inside. For limit 2 that is offset 3 and 7 slots. The zeros
  // give step 0 its start at x = 0.
  std::vector<std::ptrdiff_t> v(static_cast<std::size_t>(2 * limit + 3), 0);
  // trace[d] holds V[-d..d] after step d.
  // trace[d] holds V[-d..d] after step d (positions fit 32 bits: longer
  // inputs never reach the search).
  std::vector<std::vector<std::int32_t>> trace;
  std::size_t work = 0;
  std::ptrdiff_t found = -1;
  for (std::ptrdiff_t d = 0; d <= limit && found < 0; ++d) {
    for (std::ptrdiff_t k = -d; k <= d; k += 2) {
      // v holds the furthest x reached on each diagonal k = x - y. Coming from k + 1 keeps x and
      // takes a line of b (insert); coming from k - 1 moves x on by one line of a (delete). A tie
      // goes to the delete.
      std::ptrdiff_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                             ? v[offset + k + 1]
                             : v[offset + k - 1] + 1;
      std::ptrdiff_t y = x - k;
      const std::ptrdiff_t x0 = x;
      while (x < N && y < M && a[a0 + x] == b[b0 + y]) ++x, ++y;
      work += static_cast<std::size_t>(x - x0) + 1;
      v[offset + k] = x;
      if (x >= N && y >= M) found = d;
    }
    // Each step is copied because v is overwritten in place and the walk back needs the earlier
    // states. The copies hold at most (limit + 1)^2 values: 1,050,625 for a limit of 1024, about 4
    // MB.
    trace.emplace_back(v.begin() + (offset - d), v.begin() + (offset + d + 1));
    if (work > kMaxSearchSteps) return false;
  }
  // out is untouched on both failing returns, so the caller can append its fallback after the head
  // it has already put there.
  if (found < 0) return false;

  std::vector<Op> reversed;
  std::ptrdiff_t x = N, y = M;
  for (std::ptrdiff_t d = found; d > 0; --d) {
    const auto& prev = trace[static_cast<std::size_t>(d - 1)];  // V[-(d-1)..d-1]
    auto at = [&](std::ptrdiff_t k) { return prev[static_cast<std::size_t>(k + d - 1)]; };
    const std::ptrdiff_t k = x - y;
    // The same test as in the search, ties included, on the same values; another choice would
    // leave the path that was recorded.
    const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
    const std::ptrdiff_t pk = down ? k + 1 : k - 1;
    const std::ptrdiff_t px = at(pk), py = px - pk;
    // The point just after the edit, where the run of equal lines began; that run is walked back
    // before the edit itself.
    const std::ptrdiff_t mx = down ? px : px + 1, my = down ? py + 1 : py;
    while (x > mx && y > my) {
      --x, --y;
      reversed.push_back(
          {Tag::Equal, static_cast<std::uint32_t>(a0 + x), static_cast<std::uint32_t>(b0 + y)});
    }
    if (down) {
      reversed.push_back(
          {Tag::Insert, static_cast<std::uint32_t>(a0 + px), static_cast<std::uint32_t>(b0 + py)});
    } else {
      reversed.push_back(
          {Tag::Delete, static_cast<std::uint32_t>(a0 + px), static_cast<std::uint32_t>(b0 + py)});
    }
    x = px, y = py;
  }
  while (x > 0 && y > 0) {
    --x, --y;
    reversed.push_back({Tag::Equal, static_cast<std::uint32_t>(a0 + x), static_cast<std::uint32_t>(b0 + y)});
  }
  out.insert(out.end(), reversed.rbegin(), reversed.rend());
  return true;
}

// before counts the lines ahead of the range: 3 with len 2 gives "4,2", with len 1 just "4".
void append_range(std::string& out, std::size_t before, std::size_t len) {
  if (len == 1) {
    out += std::to_string(before + 1);
  } else {
    // An empty range names the line just before it.
    out += std::to_string(len == 0 ? before : before + 1);
    out += ',';
    out += std::to_string(len);
  }
}

void append_line(std::string& out, char prefix, std::string_view line) {
  out += prefix;
  out += line;
  if (line.empty() || line.back() != '\n') out += "\n\\ No newline at end of file\n";
}

}  // namespace

std::string unified_diff(std::string_view old_text, std::string_view new_text,
                         const UnifiedDiffOptions& options) {
  if (old_text == new_text) return {};
  const auto old_lines = split_lines(old_text);
  const auto new_lines = split_lines(new_text);

  // Lines as small integers, so the search compares numbers.
  std::unordered_map<std::string_view, std::uint32_t> ids;
  ids.reserve(old_lines.size() + new_lines.size());
  // Both texts share ids, so equal lines get equal numbers: a, b, a becomes 0, 1, 0 and then b, c
  // becomes 1, 2. The number offered is the map's size before the insertion.
  auto intern = [&](const std::vector<std::string_view>& lines) {
    std::vector<std::uint32_t> out;
    out.reserve(lines.size());
    for (auto line : lines)
      out.push_back(ids.try_emplace(line, static_cast<std::uint32_t>(ids.size())).first->second);
    return out;
  };
  const auto a = intern(old_lines);
  const auto b = intern(new_lines);

  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  // Stops where the head ended, so no line is counted twice: for one line a against two of them,
  // head is 1 and tail stays 0.
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }

  std::vector<Op> ops;
  ops.reserve(std::max(a.size(), b.size()) + 16);
  for (std::size_t i = 0; i < head; ++i) {
    ops.push_back({Tag::Equal, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)});
  }
  const std::size_t n = a.size() - head - tail, m = b.size() - head - tail;
  const bool searchable = n + m < static_cast<std::size_t>(INT32_MAX);
  if (!searchable || !myers(a, head, n, b, head, m, options.max_edit_cost, ops)) {
    for (std::size_t i = 0; i < n; ++i) {
      ops.push_back({Tag::Delete, static_cast<std::uint32_t>(head + i), static_cast<std::uint32_t>(head)});
    }
    for (std::size_t j = 0; j < m; ++j) {
      ops.push_back(
          {Tag::Insert, static_cast<std::uint32_t>(head + n), static_cast<std::uint32_t>(head + j)});
    }
  }
  for (std::size_t i = 0; i < tail; ++i) {
    ops.push_back(
        {Tag::Equal, static_cast<std::uint32_t>(head + n + i), static_cast<std::uint32_t>(head + m + i)});
  }

  std::string out;
  out += "--- ";
  out += options.old_name;
  out += "\n+++ ";
  out += options.new_name;
  out += '\n';

  const std::size_t ctx = options.context;
  std::size_t i = 0;
  while (i < ops.size()) {
    if (ops[i].tag == Tag::Equal) {
      ++i;
      continue;
    }
    // A hunk: from up to `ctx` equal lines before the first change to up to
    // `ctx` after the last, joining changes no more than 2 * ctx lines apart.
    const std::size_t start = i - std::min(i, ctx);
    std::size_t last_change = i;
    std::size_t j = i + 1;
    while (j < ops.size()) {
      if (ops[j].tag != Tag::Equal) {
        last_change = j;
        ++j;
        continue;
      }
      // With 3 lines of context, a gap of 6 equal lines is joined and one of 7 ends the hunk,
      // leaving one line between the two. So the next hunk never reaches back before this one's
      // end.
      std::size_t run = j;
      while (run < ops.size() && ops[run].tag == Tag::Equal) ++run;
      if (run == ops.size() || run - j > 2 * ctx) break;
      j = run;
    }
    const std::size_t end = std::min(ops.size(), last_change + 1 + ctx);

    std::size_t old_len = 0, new_len = 0;
    for (std::size_t k = start; k < end; ++k) {
      if (ops[k].tag != Tag::Insert) ++old_len;
      if (ops[k].tag != Tag::Delete) ++new_len;
    }
    // The index an Op holds for the side it does not touch is the count of lines before it there,
    // so both numbers are right even when a hunk starts with an Insert or a Delete.
    const Op& first = ops[start];
    // Lines before the hunk on each side.
    const std::size_t old_before = first.old_index;
    const std::size_t new_before = first.new_index;
    out += "@@ -";
    append_range(out, old_before, old_len);
    out += " +";
    append_range(out, new_before, new_len);
    out += " @@\n";
    for (std::size_t k = start; k < end; ++k) {
      switch (ops[k].tag) {
        case Tag::Equal: append_line(out, ' ', old_lines[ops[k].old_index]); break;
        case Tag::Delete: append_line(out, '-', old_lines[ops[k].old_index]); break;
        case Tag::Insert: append_line(out, '+', new_lines[ops[k].new_index]); break;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace nyx::diff
