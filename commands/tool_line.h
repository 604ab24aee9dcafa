#pragma once
// The line the tools that change the studio stand in: one holds the turn at a time, the others
// wait in the order they joined, each for the whole of its run. Built on a one-slot Asio
// channel: joining sends a value (taken at once while the slot is empty, else the sender waits
// in the channel's first-in first-out queue of senders), and letting go takes the value out,
// which moves the first waiting sender's value in and resumes it. No thread waits: a caller
// that must wait is a suspended coroutine.
//
// Threads: join() and a Turn's end may run on any thread (the channel is the concurrent kind).
// A caller's place in line is taken when join() starts, on the caller's executor, before the
// caller first suspends; its turn begins on that executor.
//
// Lifetime: the line must outlive every Turn it gave. Destroying it while callers wait ends
// their waits: join() throws (operation aborted).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

class ToolLine {
  using Channel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code)>;

 public:
  // Holds the turn until it is destroyed; an empty (moved-from) Turn holds nothing.
  class Turn {
   public:
    Turn(Turn&& other) noexcept : line_(std::exchange(other.line_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (line_) line_->try_receive([](boost::system::error_code) {});
    }

   private:
    friend class ToolLine;
    explicit Turn(Channel* line) : line_(line) {}
    Channel* line_;
  };

  explicit ToolLine(boost::asio::any_io_executor executor) : line_(std::move(executor), 1) {}
  ToolLine(const ToolLine&) = delete;
  ToolLine& operator=(const ToolLine&) = delete;

  // Resumes the caller when every earlier joiner's Turn has ended.
  boost::asio::awaitable<Turn> join() {
    co_await line_.async_send(boost::system::error_code(), boost::asio::use_awaitable);
    co_return Turn(&line_);
  }

 private:
  Channel line_;
};
