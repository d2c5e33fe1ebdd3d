/*
 * Keeps full texts in memory under their URI within a count limit and a byte limit, and saves them
 * to or restores them from a JSON manifest. The map holds the texts while a separate queue of URIs
 * remembers their age, and put() updates both together with the byte total under one exclusive
 * lock. Saving works on a copy taken through ordered_artifacts(), and loading feeds the parsed
 * list back through put(), so the limits and the bookkeeping are applied in one place only.
 */
#include "core/records/artifact_store.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include "base/error.hpp"
#include "base/fs/atomic_write.hpp"
#include "base/fs/directories.hpp"
#include "base/fs/read_file.hpp"
#include "base/fs/stale_temp_files.hpp"
#include "base/json/parser.hpp"
#include "base/json/record_reader.hpp"

namespace nyx::tools {
namespace {

// The order matters as well as the names: from_json also accepts an array, whose values are
// matched to these fields by position.
constexpr std::string_view kArtifactFields[] = {"artifact_id", "artifact_uri",   "tool_name",
                                                "content",     "original_bytes", "shown_bytes"};
constexpr std::string_view kSnapshotFields[] = {"artifacts"};

// A saved store holds at most 16 MiB of content; even fully escaped it stays
// far below this, so a larger file is not one of ours.
constexpr std::uintmax_t kMaxManifestBytes = 1ull << 30;

// Stops at zero instead of wrapping. A wrapped total would look far above max_bytes and make put()
// evict everything.
std::size_t saturating_sub(std::size_t a, std::size_t b) { return a > b ? a - b : 0; }

}  // namespace

void ToolArtifact::to_json(json::Writer& w) const {
  w.begin_object()
      .field("artifact_id", artifact_id)
      .field("artifact_uri", artifact_uri)
      .field("tool_name", tool_name)
      .field("content", content)
      .field("original_bytes", original_bytes)
      .field("shown_bytes", shown_bytes)
      .end_object();
}

json::Value ToolArtifact::to_value() const {
  json::Value v = json::Value::object();
  v["artifact_id"] = artifact_id;
  v["artifact_uri"] = artifact_uri;
  v["tool_name"] = tool_name;
  v["content"] = content;
  v["original_bytes"] = original_bytes;
  v["shown_bytes"] = shown_bytes;
  return v;
}

// Keys outside kArtifactFields are ignored, while a missing one throws; load_from_dir wraps that
// error.
ToolArtifact ToolArtifact::from_json(const json::Value& v) {
  json::RecordReader r(v, "struct ToolArtifact", kArtifactFields, json::Form::object_or_sequence);
  ToolArtifact a;
  a.artifact_id = r.required<std::string>("artifact_id");
  a.artifact_uri = r.required<std::string>("artifact_uri");
  a.tool_name = r.required<std::string>("tool_name");
  a.content = r.required<std::string>("content");
  a.original_bytes = r.required<std::uint64_t>("original_bytes");
  a.shown_bytes = r.required<std::uint64_t>("shown_bytes");
  return a;
}

// Shared by all copies of a store and guarded by mu. Between calls, order and artifacts hold the
// same URIs, each once, and total_bytes is the sum of the content sizes; the other string members
// don't count towards it.
struct ArtifactStore::State {
  mutable std::shared_mutex mu;
  std::deque<std::string> order;  // URIs, oldest first
  std::unordered_map<std::string, ToolArtifact> artifacts;
  std::size_t total_bytes = 0;
};

ArtifactStore::ArtifactStore(std::size_t max_artifacts, std::size_t max_bytes)
    : state_(std::make_shared<State>()), max_artifacts_(max_artifacts), max_bytes_(max_bytes) {}

ArtifactStore ArtifactStore::with_limits(std::size_t max_artifacts, std::size_t max_bytes) {
  return ArtifactStore(max_artifacts, max_bytes);
}

// With limits of 2 artifacts and 100 bytes, putting A (10 bytes), B (10) and A again (30) takes
// the total from 20 down to 10 and up to 40, and leaves the order B, A. The const applies to the
// handle only; the shared state behind it changes.
void ArtifactStore::put(ToolArtifact artifact) const {
  // Evicted texts are released after the lock.
  std::vector<ToolArtifact> released;
  // Declared after `released`, so that even an exception unlocks before the old texts are
  // destroyed.
  std::unique_lock lock(state_->mu);
  auto& s = *state_;
  // Copied out because the artifact itself is moved into the map below.
  std::string key = artifact.artifact_uri;
  if (auto it = s.artifacts.find(key); it != s.artifacts.end()) {
    s.total_bytes = saturating_sub(s.total_bytes, it->second.content.size());
    released.push_back(std::move(it->second));
    s.artifacts.erase(it);
    // Dropping the old position keeps each URI in the queue once; the search is linear in the
    // number of artifacts.
    s.order.erase(std::find(s.order.begin(), s.order.end(), key));
  }
  s.total_bytes += artifact.content.size();
  s.order.push_back(key);
  s.artifacts.insert_or_assign(std::move(key), std::move(artifact));
  // The new artifact is last in the queue and can be evicted too. With max_bytes 10 and y (5
  // bytes) stored, adding z (11) gives 16; removing y leaves 11, still too much, so z goes as
  // well.
  while ((s.artifacts.size() > max_artifacts_ || s.total_bytes > max_bytes_) && !s.order.empty()) {
    auto it = s.artifacts.find(s.order.front());
    s.order.pop_front();
    if (it == s.artifacts.end()) continue;
    s.total_bytes = saturating_sub(s.total_bytes, it->second.content.size());
    released.push_back(std::move(it->second));
    s.artifacts.erase(it);
  }
  lock.unlock();
}

std::optional<ToolArtifact> ArtifactStore::get(std::string_view uri) const {
  std::shared_lock lock(state_->mu);
  auto it = state_->artifacts.find(std::string(uri));
  if (it == state_->artifacts.end()) return std::nullopt;
  // Copied while the lock is held, so the result stays valid when a later put() evicts the entry.
  return it->second;
}

std::vector<ToolArtifact> ArtifactStore::ordered_artifacts() const {
  std::shared_lock lock(state_->mu);
  std::vector<ToolArtifact> out;
  out.reserve(state_->order.size());
  for (const auto& uri : state_->order) {
    if (auto it = state_->artifacts.find(uri); it != state_->artifacts.end()) out.push_back(it->second);
  }
  return out;
}

std::size_t ArtifactStore::total_bytes() const {
  std::shared_lock lock(state_->mu);
  return state_->total_bytes;
}

void ArtifactStore::save_to_dir(const std::filesystem::path& dir) const {
  try {
    fs::create_dir_all(dir);
  } catch (const std::exception& e) {
    throw Error("failed to create artifact directory '" + dir.string() + "'", e);
  }
  // The lock is held only for this copy, not during the disk write; an artifact put afterwards is
  // not in this manifest. The limits aren't saved either.
  const auto list = ordered_artifacts();
  std::string text;
  json::Writer w(text, json::Style::pretty);
  w.begin_object().field("artifacts", list).end_object();
  // Written beside the target and renamed over it, so a crash or two
  // overlapping saves never leave a cut manifest behind.
  const auto path = dir / kManifestName;
  try {
    fs::write_file_atomic(path, text);
  } catch (const std::exception& e) {
    throw Error("failed to write artifact manifest '" + path.string() + "'", e);
  }
}

ArtifactStore ArtifactStore::load_from_dir(const std::filesystem::path& dir) {
  // Saves cut short by a crash leave their temporaries beside the manifest.
  fs::remove_stale_temp_files(dir, kManifestName);
  const auto path = dir / kManifestName;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  // A failed status query is treated like a missing file and gives an empty store, not an error.
  if (ec || !std::filesystem::exists(status)) return with_limits(kDefaultMaxArtifacts, kDefaultMaxBytes);

  std::string text;
  try {
    // Only a regular file has a meaningful size to check. The error thrown here is caught just
    // below and gets the same "failed to read" prefix as a failed read.
    if (std::filesystem::is_regular_file(status) && std::filesystem::file_size(path) > kMaxManifestBytes) {
      throw Error("file is larger than " + std::to_string(kMaxManifestBytes) + " bytes");
    }
    text = fs::read_text_file(path);
  } catch (const std::exception& e) {
    throw Error("failed to read artifact manifest '" + path.string() + "'", e);
  }

  std::vector<ToolArtifact> list;
  try {
    const auto value = json::parse(text, json::kRecordParse);
    json::RecordReader r(value, "struct ArtifactStoreSnapshot", kSnapshotFields);
    list = r.required<std::vector<ToolArtifact>>("artifacts");
  } catch (const std::exception& e) {
    throw Error("failed to parse artifact store snapshot", e);
  }

  auto store = with_limits(kDefaultMaxArtifacts, kDefaultMaxBytes);
  // Replaying in file order rebuilds the queue and the byte total. From a list of 300 small
  // artifacts with distinct URIs the last 256 remain; of two with the same URI the later one wins.
  for (auto& artifact : list) store.put(std::move(artifact));
  return store;
}

}  // namespace nyx::tools
