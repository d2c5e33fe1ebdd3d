#pragma once

#include "async/mutex.hpp"

namespace nyx::memory {

// One lock for the whole process, over every memory directory: operations
// that rewrite an index (store, delete, clear) and the access write-back of
// a retrieve run one at a time, so an index read and its rewrite never
// interleave with another's.
async::Mutex& file_memory_index_lock();

}  // namespace nyx::memory
