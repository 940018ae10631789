// The queue that carries the workers' events to a front end's thread: order, wake-ups, a full
// queue, closing; and the workers' line formatting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "protocol/EventQueue.h"
#include "usb/LogText.h"

namespace {

LineEvent LineOf(int32_t serial, const std::string& text) {
  return LineEvent{lkNormal, std::to_string(serial), text, {}};
}

std::vector<std::string> Texts(const std::vector<EngineEvent>& events) {
  std::vector<std::string> texts;
  for (const EngineEvent& e : events) texts.push_back(std::get<LineEvent>(e).Text);
  return texts;
}

size_t Utf8Chars(const std::string& text) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

}  // namespace

// The first push after a drain asks for the next one; the pushes until then only add to the batch.
TEST(EventQueueTest, KeepsOrderAndWakesOncePerBatch) {
  int wakes = 0;
  EventQueue queue([&] { ++wakes; });
  queue.Emit(LineOf(1, "a"));
  queue.Emit(LineOf(2, "b"));
  queue.Emit(LineOf(1, "c"));
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(Texts(queue.TakeAll()), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(queue.TakeAll().empty());
  queue.Emit(LineOf(1, "d"));
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(Texts(queue.TakeAll()), std::vector<std::string>{"d"});
}

// Only a full queue makes a worker wait, and a drain lets it go on; a closed queue lets every
// waiting worker go and keeps nothing pushed after.
TEST(EventQueueTest, AFullQueueHoldsThePusherUntilDrainedOrClosed) {
  EventQueue queue([] {}, 2);
  std::atomic<int> begun{0};  // pushes the worker has begun
  std::atomic<int> pushed{0};
  std::thread worker([&] {
    for (int i = 0; i < 5; ++i) {
      ++begun;
      queue.Emit(LineOf(1, std::to_string(i)));
      ++pushed;
    }
  });
  // Each check that a push has not returned follows the worker into that push.
  while (begun.load() < 3) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pushed.load(), 2) << "the third push waits for room";
  EXPECT_EQ(Texts(queue.TakeAll()), (std::vector<std::string>{"0", "1"}));
  while (begun.load() < 5) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(pushed.load(), 4) << "the fifth push waits for room";
  queue.Close();
  worker.join();  // the fifth push returns without room
  EXPECT_EQ(pushed.load(), 5);
  EXPECT_TRUE(queue.Closed());
  queue.Emit(LineOf(1, "late"));
  EXPECT_TRUE(queue.TakeAll().empty());
}

// Many workers at once while the front end drains: every event arrives once, each worker's in
// the order it pushed them.
TEST(EventQueueTest, ManyPushersLoseNothingAndKeepTheirOrder) {
  constexpr int kWorkers = 8;
  constexpr int kEvents = 2000;
  std::atomic<int> wakes{0};
  EventQueue queue([&] { ++wakes; }, 64);
  std::vector<std::thread> workers;
  for (int w = 1; w <= kWorkers; ++w) {
    workers.emplace_back([&queue, w] {
      for (int i = 0; i < kEvents; ++i) queue.Emit(ProgressEvent{nullptr, w * 100000 + i});
    });
  }
  std::map<int, int> next;
  int received = 0;
  bool ordered = true;
  while (received < kWorkers * kEvents) {
    for (const EngineEvent& e : queue.TakeAll()) {
      const int value = std::get<ProgressEvent>(e).Percent;
      ordered &= value % 100000 == next[value / 100000]++;
      ++received;
    }
    std::this_thread::yield();
  }
  for (std::thread& t : workers) t.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(received, kWorkers * kEvents);
  EXPECT_TRUE(queue.TakeAll().empty());
  EXPECT_GE(wakes.load(), 1);
}

TEST(FormatLogTextTest, FormatsAndCutsAtTheFormatLengthPlus2048Characters) {
  EXPECT_EQ(FormatLogLine("(% 6d) Сектор %d: %s", 42, 7, "OK"), "(    42) Сектор 7: OK");

  std::string longText;
  for (int i = 0; i < 3000; ++i) longText += "я";
  const std::string cut = FormatLogLine("Ж%s", longText.c_str());
  // Three characters of format, so 2051 characters of output, none of them split.
  EXPECT_EQ(Utf8Chars(cut), 2051u);
  EXPECT_EQ(cut.size(), 2051u * 2);
  EXPECT_EQ(cut.substr(0, 2), "Ж");
}
