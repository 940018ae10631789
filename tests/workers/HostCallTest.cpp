// The hand-over of calls from workers to the host's thread, and the workers' line formatting.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QThread>
#include <atomic>
#include <cstdarg>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "RecordingHost.h"
#include "firmware/FirmwareBlock.h"
#include "tests/support/WaitUntil.h"
#include "usb/WorkerHost.h"

namespace {

size_t Utf8Chars(const std::string& text) {
  size_t chars = 0;
  for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
  return chars;
}

// A host whose hand-overs go to a separate object, so that the object can go away first. Once
// it is gone the host hands out no pointer to it.
class TDetachedHost : public TRecordingHost {
 public:
  ~TDetachedHost() override { delete Receiver.data(); }
  QObject* HostObject() override { return Receiver.data(); }
  QPointer<QObject> Receiver = new QObject;
};

// Catches, on the host's thread, the first request to run the calls that workers have queued
// (a queued call of the host's pump) just before the thread takes it: from then on a worker's
// call waits in the host's queue. `caught` gets the pump and returns true to hold the request
// back (the test may post it again later).
class TQueuedCallCatcher : public QObject {
 public:
  explicit TQueuedCallCatcher(std::function<bool(QObject* pump)> caught)
      : caught_(std::move(caught)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~TQueuedCallCatcher() override { QCoreApplication::instance()->removeEventFilter(this); }

  bool Caught() const { return pump_ != nullptr; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (pump_ != nullptr || event->type() != QEvent::MetaCall ||
        !watched->inherits("THandOverPump"))
      return false;
    pump_ = watched;
    return caught_(watched);
  }

 private:
  std::function<bool(QObject*)> caught_;
  QObject* pump_ = nullptr;
};

}  // namespace

TEST(HostCallTest, RunsOnTheHostThreadWhileTheWorkerWaits) {
  TRecordingHost host;
  QThread* callThread = nullptr;
  bool ranBeforeReturn = false;
  bool result = false;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    bool ran = false;
    result = HostCall(host, [&] {
      callThread = QThread::currentThread();
      ran = true;
    });
    ranBeforeReturn = ran;
  }));
  ASSERT_TRUE(RunToEnd(*worker, 5000));
  EXPECT_TRUE(result);
  EXPECT_TRUE(ranBeforeReturn);
  EXPECT_EQ(callThread, QThread::currentThread());
}

TEST(HostCallTest, RunsDirectlyOnTheHostThread) {
  TRecordingHost host;
  bool ran = false;
  // No event is processed here: a posted call would never run.
  EXPECT_TRUE(HostCall(host, [&] { ran = true; }));
  EXPECT_TRUE(ran);
}

TEST(HostCallTest, CarriesExceptionsBackToTheWorker) {
  TRecordingHost host;
  std::string caught;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    try {
      HostCall(host, [] { throw EFirmwareBlockTooLarge(); });
    } catch (const EFirmwareBlockTooLarge& e) {
      caught = e.what();
    }
  }));
  ASSERT_TRUE(RunToEnd(*worker, 5000));
  EXPECT_EQ(caught, EFirmwareBlockTooLarge().what());
}

// Once a worker's call waits, the host shuts hand-overs down and blocks in QThread::wait without
// processing events, as a window may at shutdown.
TEST(HostCallTest, ShutdownReleasesWorkersWhileTheHostBlocks) {
  TRecordingHost host;
  std::atomic<int> ran{0};
  bool first = true, later = true;
  std::unique_ptr<QThread> worker(QThread::create([&] {
    first = HostCall(host, [&] { ++ran; });
    later = HostCall(host, [&] { ++ran; });
  }));
  TJoin join(*worker);
  QObject* pump = nullptr;
  TQueuedCallCatcher catcher([&](QObject* caught) {
    pump = caught;
    HostShutdown(host);
    return true;
  });
  worker->start();
  ASSERT_TRUE(WaitUntil([&] { return catcher.Caught(); }, 10000));
  ASSERT_TRUE(join.Wait(10000));
  // The host's thread comes to the queued call only now: it must not run.
  QMetaObject::invokeMethod(pump, "Drain", Qt::QueuedConnection);
  QCoreApplication::processEvents();
  EXPECT_FALSE(first);
  EXPECT_FALSE(later);
  EXPECT_EQ(ran, 0);
  EXPECT_TRUE(HostCall(host, [&] { ++ran; })) << "the host's own thread still runs calls";
}

// The host shuts hand-overs down and at once comes to the queued call on its own thread, before
// the woken worker has taken the lock back: the call must not run all the same.
TEST(HostCallTest, ShutdownBeforeTheWokenWorkerReturnsStillDropsItsCall) {
  constexpr int kRounds = 100;
  int ranRounds = 0, returnedTrue = 0;
  for (int round = 0; round < kRounds; ++round) {
    TRecordingHost host;
    std::atomic<int> ran{0};
    bool result = true;
    std::unique_ptr<QThread> worker(
        QThread::create([&] { result = HostCall(host, [&] { ++ran; }); }));
    TJoin join(*worker);
    TQueuedCallCatcher catcher([&](QObject* pump) {
      HostShutdown(host);
      QMetaObject::invokeMethod(pump, "Drain", Qt::DirectConnection);
      return true;
    });
    worker->start();
    ASSERT_TRUE(WaitUntil([&] { return catcher.Caught(); }, 10000));
    ASSERT_TRUE(join.Wait(10000));
    ranRounds += ran > 0;
    returnedTrue += result;
  }
  EXPECT_EQ(ranRounds, 0) << "calls ran after the host shut hand-overs down";
  EXPECT_EQ(returnedTrue, 0);
}

TEST(HostCallTest, DropsCallsWhoseHostObjectWentAway) {
  TDetachedHost host;
  bool result = true, ran = false;
  std::unique_ptr<QThread> worker(
      QThread::create([&] { result = HostCall(host, [&] { ran = true; }); }));
  TJoin join(*worker);
  // The call waits in the queue; the host object goes before the host's thread comes to it.
  TQueuedCallCatcher catcher([&](QObject*) {
    delete host.Receiver.data();
    return false;
  });
  worker->start();
  ASSERT_TRUE(WaitUntil([&] { return worker->isFinished(); }, 10000));
  ASSERT_TRUE(join.Wait(10000));
  EXPECT_TRUE(catcher.Caught());
  EXPECT_FALSE(result);
  EXPECT_FALSE(ran);
}

// Several workers make the first hand-over of a fresh host at the same moment while the host's
// thread runs them, and the host goes away as soon as they have returned. Run under
// ThreadSanitizer (scripts/tsan), this catches a hand-over machinery that is set up by whichever
// worker comes first and read by the host's thread without an edge the detector can see.
TEST(HostCallTest, FirstHandOversOfManyWorkersAtOnce) {
  constexpr int kRounds = 400;
  constexpr int kWorkers = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto host = std::make_unique<TRecordingHost>();
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<QThread>> workers;
    std::vector<std::unique_ptr<TJoin>> joins;
    for (int i = 0; i < kWorkers; ++i) {
      workers.emplace_back(QThread::create([&] {
        ++ready;
        while (!go) QThread::yieldCurrentThread();
        HostCall(*host, [&] { ++ran; });
      }));
      joins.push_back(std::make_unique<TJoin>(*workers.back()));
      workers.back()->start();
    }
    while (ready < kWorkers) QThread::yieldCurrentThread();
    go = true;
    ASSERT_TRUE(WaitUntil([&] { return ran == kWorkers; }, 10000)) << "round " << round;
    host.reset();  // while workers may still be on their way out of HostCall
    for (auto& join : joins) ASSERT_TRUE(join->Wait(10000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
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
