// Stores memories into a directory in an endless loop and prints "stored {id}"
// once each store has returned, so a test can kill it at any moment and then
// check that every reported item survived.
//
//   memory_store_writer <dir> <first-number>

#include <cstdio>
#include <string>

#include "async/runtime.hpp"
#include "memory/file_memory_store.hpp"

namespace {

nyx::async::Awaitable<void> store_forever(std::string dir, long first) {
  auto store = co_await nyx::memory::FileMemoryStore::open(dir);
  for (long n = first;; ++n) {
    auto item = nyx::memory::MemoryItem::create("entry " + std::to_string(n));
    auto stored = co_await store->store_and_return(std::move(item));
    std::printf("stored %s\n", stored.id.c_str());
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: memory_store_writer <dir> <first-number>\n");
    return 2;
  }
  nyx::async::Runtime rt({.worker_threads = 1, .blocking_threads = 1});
  rt.block_on(store_forever(argv[1], std::stol(argv[2])));
  return 0;
}
