#include "testing/command.hpp"

#include <limits>
#include <utility>

#include "async/process.hpp"
#include "async/runtime.hpp"
#include "base/error.hpp"

namespace nyx::testing {

CommandResult run_command(const std::vector<std::string>& argv, const CommandOptions& options) {
  if (argv.empty()) throw Error("run_command needs a program");
  async::ProcessOptions process;
  process.argv = argv;
  if (!options.cwd.empty()) process.cwd = options.cwd;
  for (const auto& [name, value] : options.env) process.env[name] = value;
  if (!options.input.empty()) process.stdin_data = options.input;
  process.output_limit = std::numeric_limits<std::size_t>::max();

  // The process module's runtime threads block SIGPIPE, so a child that stops
  // reading its input early fails our write instead of killing the test.
  async::Runtime runtime({.worker_threads = 1, .blocking_threads = 1});
  async::ProcessOutput out = runtime.block_on(async::run_process(std::move(process)));

  CommandResult result;
  result.exit_code = out.exit_code ? *out.exit_code : 128 + out.signal.value_or(0);
  result.out = std::move(out.stdout_data);
  result.err = std::move(out.stderr_data);
  return result;
}

}  // namespace nyx::testing
