#include "core/serial_queue.h"

#include <pthread.h>

SerialQueue::SerialQueue(std::string name)
    : name_(std::move(name)), work_(boost::asio::make_work_guard(io_)) {
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    io_.run();
  });
}

SerialQueue::~SerialQueue() {
  work_.reset();
  io_.stop();
  if (thread_.joinable()) {
    if (isCurrent())
      thread_.detach();
    else
      thread_.join();
  }
}
