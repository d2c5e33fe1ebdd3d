#include "memory/index_lock.hpp"

namespace nyx::memory {

async::Mutex& file_memory_index_lock() {
  static async::Mutex* lock = new async::Mutex();  // never destroyed: guards may outlive static destruction
  return *lock;
}

}  // namespace nyx::memory
