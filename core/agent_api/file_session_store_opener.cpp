/*
 * Refuses to open any file session store; the directory is neither read nor checked.
 */
#include "core/agent_api/file_session_store_opener.hpp"

#include "base/error.hpp"

namespace nyx::agent_api {

std::shared_ptr<store::SessionStore> open_file_session_store(const std::filesystem::path&) {
  throw Error("file session store is not available");
}

}  // namespace nyx::agent_api
