#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/error.hpp"

namespace nyx::error {

// Thrown by PoisonableRwLock::read()/write() when an earlier writer failed
// while holding the lock.
class PoisonedLockError : public nyx::Error {
 public:
  PoisonedLockError() : nyx::Error("lock poisoned: an earlier writer failed while holding it") {}
};

// A value behind a blocking reader-writer lock that remembers a failed writer:
// a write guard destroyed while an exception unwinds through its holder marks
// the lock, as the value may be half-updated. read() and write() then refuse
// with PoisonedLockError; write_or_recover() takes the lock all the same.
// Hold it only for short, non-suspending sections (never across co_await).
template <class T>
class PoisonableRwLock {
 public:
  class ReadGuard {
   public:
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

   private:
    friend class PoisonableRwLock;
    ReadGuard(std::shared_lock<std::shared_mutex> lock, const T* value)
        : lock_(std::move(lock)), value_(value) {}
    std::shared_lock<std::shared_mutex> lock_;
    const T* value_;
  };

  class WriteGuard {
   public:
    WriteGuard(WriteGuard&& o) noexcept
        : lock_(std::move(o.lock_)), owner_(std::exchange(o.owner_, nullptr)), exceptions_(o.exceptions_) {}
    WriteGuard& operator=(WriteGuard&&) = delete;
    ~WriteGuard() {
      if (owner_ && std::uncaught_exceptions() > exceptions_)
        owner_->poisoned_.store(true, std::memory_order_release);
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonableRwLock;
    WriteGuard(std::unique_lock<std::shared_mutex> lock, PoisonableRwLock* owner)
        : lock_(std::move(lock)), owner_(owner), exceptions_(std::uncaught_exceptions()) {}
    std::unique_lock<std::shared_mutex> lock_;
    PoisonableRwLock* owner_;
    int exceptions_;  // in flight when the guard was taken
  };

  PoisonableRwLock() = default;
  explicit PoisonableRwLock(T value) : value_(std::move(value)) {}
  PoisonableRwLock(const PoisonableRwLock&) = delete;
  PoisonableRwLock& operator=(const PoisonableRwLock&) = delete;

  // Shared access; waits for a writer. Throws PoisonedLockError when marked.
  ReadGuard read() const {
    std::shared_lock lock(mu_);
    if (is_poisoned()) throw PoisonedLockError();
    return ReadGuard(std::move(lock), &value_);
  }

  // Exclusive access; waits for the other holders. Throws PoisonedLockError
  // when marked.
  WriteGuard write() {
    std::unique_lock lock(mu_);
    if (is_poisoned()) throw PoisonedLockError();
    return WriteGuard(std::move(lock), this);
  }

  // Exclusive access whatever the mark says; the mark stays.
  WriteGuard write_ignoring_poison() { return WriteGuard(std::unique_lock(mu_), this); }

  bool is_poisoned() const { return poisoned_.load(std::memory_order_acquire); }
  void clear_poison() { poisoned_.store(false, std::memory_order_release); }

 private:
  mutable std::shared_mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Takes the write side of `lock` and gives its guard even when an earlier
// writer failed while holding it: the value is used as it stands.
template <class T>
typename PoisonableRwLock<T>::WriteGuard write_or_recover(PoisonableRwLock<T>& lock) {
  return lock.write_ignoring_poison();
}

}  // namespace nyx::error
