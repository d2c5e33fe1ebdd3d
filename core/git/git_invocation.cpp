/*
 * Builds the options for one git run in a repository and turns the finished run into decoded text.
 * Callers run the process between the two calls and should pass both the same cap, because
 * git_output() uses it only for its message.
 */
#include "core/git/git_invocation.hpp"

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/text/lossy_decode.hpp"

namespace nyx::git {

async::ProcessOptions git_process(const std::filesystem::path& repo, const std::vector<std::string>& args,
                                  std::size_t output_cap) {
  async::ProcessOptions o;
  o.argv.reserve(args.size() + 3);
  o.argv = {"git", "-C", text::from_utf8_lossy(repo.native())};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.output_limit = output_cap;
  return o;
}

GitOutput git_output(const async::ProcessOutput& out, std::size_t output_cap) {
  // Standard output is looked at first, so it is the one named when both streams were cut.
  const char* cut = out.stdout_truncated   ? "standard output"
                    : out.stderr_truncated ? "standard error"
                                           : nullptr;
  if (cut != nullptr) {
    throw Error(fmt::format("Git's {} exceeded the output cap of {} bytes; refusing to return it truncated",
                            cut, output_cap));
  }
  return {text::from_utf8_lossy(out.stdout_data), out.success(), text::from_utf8_lossy(out.stderr_data)};
}

}  // namespace nyx::git
