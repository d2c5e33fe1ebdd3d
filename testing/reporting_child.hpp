#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace nyx::testing {

// A child program whose standard output a test reads line by line as it
// comes, to kill the child at a chosen moment (crash-safety tests). The
// child is killed and reaped when the object goes.
class ReportingChild {
 public:
  explicit ReportingChild(const std::vector<std::string>& argv);
  ~ReportingChild();
  ReportingChild(const ReportingChild&) = delete;
  ReportingChild& operator=(const ReportingChild&) = delete;

  // Blocks until the child has written one whole line more; false at its
  // end (or after a generous bound against a hung child).
  bool wait_for_line();
  // SIGKILL and reap; true when the signal ended the child (it was running).
  bool kill_and_reap();
  // The whole lines written so far; a line cut by the kill is not one.
  std::vector<std::string> lines() const;

 private:
  std::size_t line_count() const;

  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace nyx::testing
