#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "base/fs/unique_fd.hpp"
#include "flow/store/event_store.hpp"

namespace nyx::flow {

// Whether a run id may name a log file: not empty, ASCII letters, digits, '-'
// and '_' only.
bool is_file_safe_run_id(std::string_view run_id);

// One JSON-lines file "{run_id}.jsonl" per run under `root`, one compact
// envelope per line. Before each append the run's existing log is checked
// with the run projection, so a broken history is never extended; each line
// is written in one write and synced before the append reports success.
// Files are 0600 in 0700 directories. Nothing locks the files: one root is
// written through one store instance.
//
// The store keeps, per run, the projection of the log it last saw together
// with the file's identity (device, inode, size, times): while the file is
// unchanged an append checks the new event against that projection instead of
// reading the whole log again. A change made beside the store that moves the
// file's size or times makes it read the file afresh; a rewrite of the same
// size within one tick of the file system's clock after the store's own write
// can go unseen, which one store instance per root rules out.
//
// Every log is opened from a descriptor of the root without following a
// link, so a link swapped in for a log file is never read or extended.
class LocalFileEventStore final : public FlowEventStore {
 public:
  // Gives the root opened for reading its entries (O_RDONLY | O_DIRECTORY),
  // made first when `create` is set; an invalid descriptor when it is
  // missing and `create` is clear. Throws FlowError, or nyx::Error (reported
  // as FlowError::Io).
  using RootOpener = std::function<fs::UniqueFd(bool create)>;

  // Touches nothing; the root is made by the first append. The root is
  // opened by its path.
  explicit LocalFileEventStore(std::filesystem::path root);
  // The root opened by `opener`, for a caller that must hold the lookup of
  // `root` to a tree of its own; `root` names it in messages.
  LocalFileEventStore(std::filesystem::path root, RootOpener opener);

  const std::filesystem::path& root() const;

  async::Awaitable<FlowEventEnvelope> append(std::string run_id, FlowEvent event) override;
  async::Awaitable<FlowEventEnvelope> append_if_sequence(std::string run_id, std::uint64_t expected_sequence,
                                                         FlowEvent event) override;
  async::Awaitable<std::vector<FlowEventEnvelope>> list(std::string run_id) override;
  async::Awaitable<std::vector<std::string>> list_run_ids() override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace nyx::flow
