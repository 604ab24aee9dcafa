#pragma once
// Room for the bookkeeping of one job posted to a serial queue, reused from job to job, so
// that a thread handing work to the queue allocates nothing.
//
// Why: asio keeps a small cache of freed job records per thread, but a job posted from a
// packet reader or the MIDI thread is allocated there and freed on the queue's thread, so
// the poster's cache never fills and every post costs an allocation (and a std::function
// wrapper another). A PostSlot is the poster's own room for one record. asio frees a job's
// record before it runs the job, so the room is free again by the time the job looks at its
// work: an inbox that posts only when it goes from empty to not empty (one job in the queue
// at a time) never needs more. A post that finds the room taken, or a job too large for it,
// is allocated as usual: nothing is ever refused.
//
// Thread-safe: any thread may post; the queue's thread frees. Shared: each posted job keeps
// the slot alive until its record is freed, however the queue ends.

#include "core/serial_queue.h"

#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>

class PostSlot : public std::enable_shared_from_this<PostSlot> {
 public:
  static constexpr size_t kRoom = 256;  // bytes: a job record with a few captured pointers

  static std::shared_ptr<PostSlot> create() { return std::shared_ptr<PostSlot>(new PostSlot()); }

  // Runs `job` later on `queue`, as SerialQueue::post does.
  template <typename Job>
  void post(SerialQueue& queue, Job&& job) {
    post(queue.context(), std::forward<Job>(job));
  }
  // Runs `job` later on a thread that runs `io`.
  template <typename Job>
  void post(boost::asio::io_context& io, Job&& job) {
    boost::asio::post(io, boost::asio::bind_allocator(Allocator<void>(shared_from_this()), std::forward<Job>(job)));
  }

  // Posts so far that found the room taken or too small and were allocated instead.
  uint64_t spills() const { return spills_.load(std::memory_order_relaxed); }

  // The allocator asio uses for the job's record: the slot's room when it is free and large
  // enough, the heap otherwise.
  template <typename T>
  class Allocator {
   public:
    using value_type = T;
    explicit Allocator(std::shared_ptr<PostSlot> slot) : slot_(std::move(slot)) {}
    template <typename U>
    Allocator(const Allocator<U>& other) : slot_(other.slot_) {}

    T* allocate(size_t n) { return static_cast<T*>(slot_->take(n * sizeof(T), alignof(T))); }
    void deallocate(T* p, size_t n) { slot_->give(p, n * sizeof(T), alignof(T)); }

    template <typename U>
    bool operator==(const Allocator<U>& other) const { return slot_ == other.slot_; }
    template <typename U>
    bool operator!=(const Allocator<U>& other) const { return slot_ != other.slot_; }

   private:
    template <typename U>
    friend class Allocator;
    std::shared_ptr<PostSlot> slot_;
  };

 private:
  PostSlot() = default;

  void* take(size_t size, size_t align) {
    if (size <= kRoom && align <= alignof(std::max_align_t) && !used_.exchange(true, std::memory_order_acquire))
      return room_;
    spills_.fetch_add(1, std::memory_order_relaxed);
    return ::operator new(size, std::align_val_t(align));
  }
  void give(void* p, size_t size, size_t align) {
    if (p == room_) {
      used_.store(false, std::memory_order_release);
      return;
    }
    ::operator delete(p, size, std::align_val_t(align));
  }

  alignas(std::max_align_t) std::byte room_[kRoom];
  std::atomic<bool> used_{false};
  std::atomic<uint64_t> spills_{0};
};
