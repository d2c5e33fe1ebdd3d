/*
 * Runs the run_process coroutine to its end on a private io_context, so that a blocking caller
 * gets its output or exception directly, and cuts the system's reason out of a start failure.
 */
#include "core/git/blocking_process.hpp"

#include <exception>
#include <optional>
#include <string_view>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace nyx::git {

async::ProcessOutput run_process_blocking(async::ProcessOptions options) {
  // A context of its own: the pool thread runs the child's pipes itself and
  // touches no executor of the runtime.
  boost::asio::io_context ctx;
  std::optional<async::ProcessOutput> out;
  std::exception_ptr error;
  boost::asio::co_spawn(ctx, async::run_process(std::move(options)),
                        [&](std::exception_ptr e, async::ProcessOutput o) {
                          if (e) {
                            error = e;
                          } else {
                            out = std::move(o);
                          }
                        });
  // Returns once no work is left, so the handler has run by then and set either error or out.
  ctx.run();
  if (error) std::rethrow_exception(error);
  return std::move(*out);
}

std::string spawn_failure_text(const std::exception& e) {
  std::string_view text = e.what();
  constexpr std::string_view kPrefix = "Failed to start process ";
  if (text.starts_with(kPrefix)) {
    // Searching starts behind the prefix: "Failed to start process git: No such file" gives "No
    // such file".
    const std::size_t colon = text.find(": ", kPrefix.size());
    if (colon != std::string_view::npos) return std::string(text.substr(colon + 2));
  }
  return std::string(text);
}

}  // namespace nyx::git
