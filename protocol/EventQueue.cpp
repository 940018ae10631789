/*
 * Pushers wait on room_ until there is space or the queue is closed, and only the first push after
 * a TakeAll calls wake, so the owner is asked once per batch. TakeAll swaps out every queued
 * event, and both TakeAll and Close release the waiting pushers.
 */
#include "EventQueue.h"

#include <utility>

// A capacity of 0 becomes 1; otherwise every Emit would wait forever.
EventQueue::EventQueue(std::function<void()> wake, size_t capacity)
    : wake_(std::move(wake)), capacity_(capacity == 0 ? 1 : capacity) {}

void EventQueue::Emit(EngineEvent event) {
  bool wake = false;
  {
    std::unique_lock<platform::Mutex> lock(mutex_);
    room_.wait(lock, [this] { return closed_ || events_.size() < capacity_; });
    if (closed_) return;
    events_.push_back(std::move(event));
    if (!drainAsked_) {
      drainAsked_ = true;
      wake = true;
    }
  }
  if (wake && wake_) wake_();
}

std::vector<EngineEvent> EventQueue::TakeAll() {
  std::vector<EngineEvent> batch;
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    batch.swap(events_);
    drainAsked_ = false;
  }
  room_.notify_all();
  return batch;
}

void EventQueue::Close() {
  {
    std::lock_guard<platform::Mutex> lock(mutex_);
    closed_ = true;
    events_.clear();
  }
  room_.notify_all();
}

bool EventQueue::Closed() const {
  std::lock_guard<platform::Mutex> lock(mutex_);
  return closed_;
}
