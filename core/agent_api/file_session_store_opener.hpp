#pragma once

#include <filesystem>
#include <memory>

namespace nyx::store {
class SessionStore;
}

namespace nyx::agent_api {

// The file-backed session store on an existing directory. Not part of this
// build yet: throws nyx::Error until the file store is linked in.
std::shared_ptr<store::SessionStore> open_file_session_store(const std::filesystem::path& dir);

}  // namespace nyx::agent_api
