// The bounded queue that carries the workers' events to a front end's thread. Workers push from
// any thread and wait only while the queue is full; the front end takes everything queued at
// once, on its own thread, when it is woken.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "EngineEvents.h"
#include "platform/Sync.h"

// Events a queue holds before a pusher waits: 64 runs emit about a line per 2 ms each, so this
// is a good half second of a busy station.
constexpr size_t kEventQueueCapacity = 16384;

class EventQueue final : public EventSink {
 public:
  // `wake` is called, outside the lock, by the push that finds no drain asked for since the
  // last TakeAll: the owner schedules a TakeAll on its thread. It must not block.
  explicit EventQueue(std::function<void()> wake, size_t capacity = kEventQueueCapacity);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Waits while the queue is full; once closed, drops the event and returns at once.
  void Emit(EngineEvent event) override;
  // Everything queued, in the order pushed; wakes the pushers that wait for room.
  std::vector<EngineEvent> TakeAll();
  // From now on every push is dropped, and pushers waiting for room return: a worker never waits
  // for a front end that has stopped draining. Cannot be undone.
  void Close();
  bool Closed() const;

 private:
  const std::function<void()> wake_;
  const size_t capacity_;
  mutable platform::Mutex mutex_;
  platform::ConditionVariable room_;
  std::vector<EngineEvent> events_;
  bool drainAsked_ = false;
  bool closed_ = false;
};
