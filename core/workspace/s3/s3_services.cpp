/*
 * Wraps an S3 backend as a service bundle, with the one backend object behind the file, versioned
 * file and search handles.
 */
#include <chrono>

#include "core/workspace/s3/s3_backend.hpp"
#include "core/workspace/services.hpp"
#include "core/workspace/virtual_path_resolver.hpp"

namespace nyx::workspace {

std::shared_ptr<const WorkspaceServices> WorkspaceServices::s3(s3::S3BackendConfig config) {
  return from_s3_backend(s3::S3WorkspaceBackend::create(std::move(config)));
}

std::shared_ptr<const WorkspaceServices> WorkspaceServices::from_s3_backend(
    std::shared_ptr<s3::S3WorkspaceBackend> backend) {
  WorkspaceServicesBuilder b;
  const std::string root = "s3://" + backend->bucket() + "/" + backend->prefix();
  b.workspace = {root, root};
  b.path_resolver = std::make_shared<VirtualPathResolver>();
  b.file_system = backend;
  b.versioned_file_system = backend;
  // With search disabled the handle stays null, in step with can_search below.
  if (backend->search_enabled()) b.search = backend;
  // Each operation run through run_with_timeout is abandoned after this time.
  b.operation_timeout = std::chrono::seconds(60);
  b.can_read = true;
  b.can_write = true;
  b.can_search = backend->search_enabled();
  return b.build();
}

}  // namespace nyx::workspace
