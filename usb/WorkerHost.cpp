// Hand-overs from worker threads to the host's thread, and the workers' log formatting.
//
// A worker puts its call into the host's queue under the gate's mutex and, when the queue was
// empty, asks the host's pump to drain it. The pump is a QObject made with the host, on the
// host's thread, before any worker can know the host: no worker ever makes or changes it, so the
// host's thread reads only what it wrote itself. The request to it is a queued call by name, so
// Qt's event carries no data of ours.
#include "WorkerHost.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <vector>

namespace {

enum class TPhase { Pending, Running, Finished, Dropped };

// One call waiting for the host; guarded by the gate's mutex.
struct THandOver {
  const std::function<void()>* Call;  // the worker's; touched only while the worker waits
  TPhase Phase = TPhase::Pending;
  std::exception_ptr Error;
  // Its worker waits here alone: the end of one call wakes one worker, not every worker that
  // waits for the host (64 flashes at once would otherwise wake each other thousands of times a
  // second).
  std::condition_variable Done;
};

}  // namespace

// Runs the queued calls on the host's thread.
class THandOverPump : public QObject {
  Q_OBJECT
 public:
  explicit THandOverPump(std::weak_ptr<THandOverGate> gate) : gate_(std::move(gate)) {}

  Q_INVOKABLE void Drain();

 private:
  std::weak_ptr<THandOverGate> gate_;  // written once, here, on the host's thread
};

class THandOverGate {
 public:
  ~THandOverGate() {
    if (Pump == nullptr) return;
    if (QThread::currentThread() == Pump->thread()) {
      delete Pump;
    } else {
      Pump->deleteLater();
    }
  }

  std::mutex Mutex;
  bool Closed = false;  // set by HostShutdown; never cleared
  std::deque<std::shared_ptr<THandOver>> Queue;
  std::vector<THandOver*> Waiting;  // hand-overs whose workers wait in HostCall
  bool DrainAsked = false;          // a Drain is on its way to the pump
  // The host object, taken by the first hand-over: once it is gone, no call may run.
  QPointer<QObject> Receiver;
  bool ReceiverTaken = false;
  // Made by IWorkerHost's constructor and never changed: workers read it without the lock.
  THandOverPump* Pump = nullptr;
};

void THandOverPump::Drain() {
  std::shared_ptr<THandOverGate> gate = gate_.lock();
  if (!gate) return;
  std::deque<std::shared_ptr<THandOver>> batch;
  {
    std::lock_guard<std::mutex> lock(gate->Mutex);
    batch.swap(gate->Queue);
    gate->DrainAsked = false;
  }
  for (const std::shared_ptr<THandOver>& handOver : batch) {
    {
      std::lock_guard<std::mutex> lock(gate->Mutex);
      if (handOver->Phase != TPhase::Pending) continue;  // its worker stopped waiting
      // After HostShutdown a call that has not begun never runs, even when its worker has been
      // woken but has not yet taken the lock back to see it.
      if (gate->Closed || gate->Receiver.isNull()) {
        handOver->Phase = TPhase::Dropped;
        handOver->Done.notify_one();
        continue;
      }
      handOver->Phase = TPhase::Running;
    }
    std::exception_ptr error;
    try {
      (*handOver->Call)();
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard<std::mutex> lock(gate->Mutex);
      // Moved under the lock: after the unlock this thread holds no reference to the exception.
      handOver->Error = std::move(error);
      handOver->Phase = TPhase::Finished;
    }
    // Woken after the unlock, the worker finds the mutex free instead of waiting for it again.
    // `batch` keeps the hand-over alive even if its worker has already returned.
    handOver->Done.notify_one();
  }
}

IWorkerHost::IWorkerHost() : gate_(std::make_shared<THandOverGate>()) {
  gate_->Pump = new THandOverPump(gate_);
}

IWorkerHost::~IWorkerHost() = default;

bool HostCall(IWorkerHost& host, const std::function<void()>& call) {
  QObject* receiver = host.HostObject();
  if (receiver == nullptr) return false;
  if (QThread::currentThread() == receiver->thread()) {
    call();
    return true;
  }

  std::shared_ptr<THandOverGate> gate = host.gate_;
  // The pump runs calls on the thread that made the host; a host object elsewhere breaks the
  // contract, and a call run on the wrong thread would be worse than one not run.
  if (gate->Pump->thread() != receiver->thread()) return false;
  auto handOver = std::make_shared<THandOver>();
  handOver->Call = &call;
  THandOverPump* askPump = nullptr;
  {
    std::lock_guard<std::mutex> lock(gate->Mutex);
    if (gate->Closed) return false;
    if (!gate->ReceiverTaken) {
      gate->Receiver = receiver;
      gate->ReceiverTaken = true;
    }
    gate->Queue.push_back(handOver);
    if (!gate->DrainAsked) {
      gate->DrainAsked = true;
      askPump = gate->Pump;
    }
  }
  if (askPump != nullptr) QMetaObject::invokeMethod(askPump, "Drain", Qt::QueuedConnection);

  std::unique_lock<std::mutex> lock(gate->Mutex);
  gate->Waiting.push_back(handOver.get());
  handOver->Done.wait(lock, [&] {
    return handOver->Phase == TPhase::Finished || handOver->Phase == TPhase::Dropped ||
           (gate->Closed && handOver->Phase == TPhase::Pending);
  });
  gate->Waiting.erase(std::find(gate->Waiting.begin(), gate->Waiting.end(), handOver.get()));
  if (handOver->Phase != TPhase::Finished) {
    // Shut down before the host began the call: the pump will find it dropped and skip it.
    handOver->Phase = TPhase::Dropped;
    return false;
  }
  // The worker takes the only reference to a carried exception while it holds the lock.
  std::exception_ptr error = std::move(handOver->Error);
  lock.unlock();
  if (error) std::rethrow_exception(error);
  return true;
}

void HostShutdown(IWorkerHost& host) {
  std::lock_guard<std::mutex> lock(host.gate_->Mutex);
  host.gate_->Closed = true;
  for (THandOver* handOver : host.gate_->Waiting) handOver->Done.notify_one();
}

#include "WorkerHost.moc"
