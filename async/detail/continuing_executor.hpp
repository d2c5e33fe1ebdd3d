#pragma once

// The pool executor under every task's strand. Work it is given on one of
// the pool's own threads is queued behind that thread's current handler (an
// Asio continuation) whatever the caller asked for: `post` asks for a fork,
// and a strand keeps the properties of the execution that scheduled it, so a
// task woken from outside would otherwise hand each later step of its own to
// another idle worker, a wake-up per step. Once the handler returns, queued
// work that this thread cannot take at once still wakes an idle worker, so
// tasks made ready together run side by side. From any other thread it is an
// ordinary post.
//
// Only what strands and the type-erased executor ask for is supported;
// allocator hints are ignored.

#include <boost/asio/execution.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <type_traits>

namespace nyx::async::detail {

template <class Inner>
class BasicContinuingExecutor {
 public:
  explicit BasicContinuingExecutor(const Inner& inner) noexcept
      : inner_(boost::asio::require(inner, boost::asio::execution::relationship.continuation)) {}

  // The executor underneath, without the continuation this one forces.
  auto inner() const noexcept {
    return boost::asio::require(inner_, boost::asio::execution::relationship.fork);
  }

  template <class F>
  void execute(F&& f) const {
    inner_.execute(static_cast<F&&>(f));
  }

  boost::asio::execution_context& query(boost::asio::execution::context_t) const noexcept {
    return inner_.context();
  }
  boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) const noexcept {
    return boost::asio::query(inner_, boost::asio::execution::blocking);
  }
  boost::asio::execution::outstanding_work_t query(
      boost::asio::execution::outstanding_work_t) const noexcept {
    return boost::asio::query(inner_, boost::asio::execution::outstanding_work);
  }
  static constexpr boost::asio::execution::relationship_t query(
      boost::asio::execution::relationship_t) noexcept {
    return boost::asio::execution::relationship.continuation;
  }

  auto require(boost::asio::execution::blocking_t::never_t p) const noexcept { return wrap(p); }
  auto require(boost::asio::execution::blocking_t::possibly_t p) const noexcept { return wrap(p); }
  // Work queued on a strand over this executor keeps a bare io_context running.
  auto require(boost::asio::execution::outstanding_work_t::tracked_t p) const noexcept { return wrap(p); }
  auto require(boost::asio::execution::outstanding_work_t::untracked_t p) const noexcept { return wrap(p); }

  friend bool operator==(const BasicContinuingExecutor& a, const BasicContinuingExecutor& b) noexcept {
    return a.inner_ == b.inner_;
  }
  friend bool operator!=(const BasicContinuingExecutor& a, const BasicContinuingExecutor& b) noexcept {
    return !(a == b);
  }

 private:
  template <class Property>
  auto wrap(Property p) const noexcept {
    using Other = std::decay_t<decltype(boost::asio::require(inner_, p))>;
    return BasicContinuingExecutor<Other>(boost::asio::require(inner_, p));
  }

  Inner inner_;
};

using ContinuingExecutor = BasicContinuingExecutor<boost::asio::io_context::executor_type>;

}  // namespace nyx::async::detail
