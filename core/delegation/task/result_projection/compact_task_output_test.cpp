/*
 * Pins down how long child output is shortened and how a result is laid out as text for the
 * parent. The compaction cases use lengths around the 4000-byte limit and place multi-byte
 * characters on both cut points. The formatting cases then build the whole expected text, taking
 * the excerpt from compact_task_output itself, so they check header, lead-in line and flag rather
 * than the cuts again.
 */
#include "core/delegation/task/result_projection/compact_task_output.hpp"

#include <gtest/gtest.h>

#include "core/delegation/task/result_projection/format_task_result.hpp"

namespace nyx::tools::task {
namespace {

// Rebuilds the omission note, blank lines included, so the expected texts match byte for byte.
std::string marker(std::size_t omitted) {
  return "\n\n[" + std::to_string(omitted) + " bytes omitted from delegated task output]\n\n";
}

TEST(CompactTaskOutputTest, CutsOnCharacterBoundaries) {
  // Exactly 4000 bytes still passes through whole; the next case, one byte longer, is the first to
  // be cut.
  const std::string exact(4000, 'a');
  EXPECT_EQ(compact_task_output(exact), (ProjectedText{exact, false}));

  // Of 4001 bytes the first 3000 and the last 800 stay, so 201 are omitted and the tail resumes at
  // offset 3201. The running alphabet makes a shifted cut show up.
  std::string ascii(4001, 'x');
  for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>('a' + i % 26);
  EXPECT_EQ(compact_task_output(ascii),
            (ProjectedText{ascii.substr(0, 3000) + marker(201) + ascii.substr(3201), true}));

  // "é" (2 bytes) starts at byte 2999: byte 3000 is its second byte.
  const std::string head_cut = std::string(2999, 'a') + "é" + std::string(1500, 'b');
  // The head backs up to 2999 bytes rather than split the character. Of 4501 bytes, 4501 - 2999 -
  // 800 = 702 are omitted: both bytes of the character and 700 of the b's.
  EXPECT_EQ(compact_task_output(head_cut).text,
            std::string(2999, 'a') + marker(head_cut.size() - 2999 - 800) + std::string(800, 'b'));

  // "€" (3 bytes) straddles the 800-byte mark from the end: the tail starts after it.
  const std::string tail_cut = std::string(4000, 'a') + "€" + std::string(798, 'z');
  // The text has 4801 bytes, so the last 800 would start at byte 4001, inside the character at
  // 4000 to 4002. The tail moves forward to 4003 and shrinks to 798 bytes.
  EXPECT_EQ(compact_task_output(tail_cut).text,
            std::string(3000, 'a') + marker(1000 + 3) + std::string(798, 'z'));
}

TaskResult result_with(std::string output, bool success) {
  return {"task-1", "task-run-task-1", "explore", std::move(output), success, std::nullopt, {}};
}

TEST(FormatTaskResultTest, HeaderThenWholeOrCompactedOutput) {
  const std::string header_tail =
      "Agent: explore\nSession: task-run-task-1\nTask ID: task-1\nArtifact ID: task-output:task-1\n"
      "Artifact URI: nyx://tasks/task-run-task-1/runs/task-1/output\n";
  // Empty output still gets its "Output:" line, with nothing after it.
  EXPECT_EQ(format_task_result_for_context(result_with("", true)),
            (ProjectedText{"Task completed: task-1\n" + header_tail + "Output:\n", false}));
  EXPECT_EQ(format_task_result_for_context(result_with("boom", false)),
            (ProjectedText{"Task failed: task-1\n" + header_tail + "Output:\nboom", false}));
  const std::string long_output(5000, 'q');
  EXPECT_EQ(
      format_task_result_for_context(result_with(long_output, true)),
      (ProjectedText{"Task completed: task-1\n" + header_tail +
                         "Output excerpt: truncated for parent context. Use the artifact URI or child run "
                         "session/events if exact omitted content is needed.\n" +
                         compact_task_output(long_output).text,
                     true}));
}

}  // namespace
}  // namespace nyx::tools::task
