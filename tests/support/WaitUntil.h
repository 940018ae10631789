// Waiting in tests for what other threads and queued events bring about, with a real event loop.
//
// The workers' events reach the main thread through a queued drain. QTest::qWait and
// QTest::qWaitFor sleep up to 10 ms between their rounds of event processing, so every drain
// would wait for that sleep; QEventLoop::exec wakes as soon as an event is posted.
#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <functional>

// How often the condition is looked at.
constexpr int kWaitPollIntervalMs = 2;

// Serves events until `done` holds or `timeoutMs` has passed; returns whether `done` held. A
// condition that is costly to look at (it reads a file or runs a program) is looked at every
// `intervalMs` instead.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs,
                      int intervalMs = kWaitPollIntervalMs) {
  if (done()) return true;
  const QDeadlineTimer deadline(timeoutMs);
  QEventLoop loop;
  QTimer poll;
  bool met = false;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    met = done();
    if (met || deadline.hasExpired()) loop.quit();
  });
  poll.start(intervalMs);
  loop.exec();
  return met;
}

// Serves events for `ms` milliseconds.
inline void ServeEventsFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
  loop.exec();
}
