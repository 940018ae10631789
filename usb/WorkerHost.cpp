// Hand-overs from worker threads to the host's thread, and the workers' log formatting.
#include "WorkerHost.h"

#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Room that a formatted line has beyond the format's own length, in characters.
constexpr size_t kLogFormatReserveChars = 2048;

enum class TPhase { Pending, Running, Finished, Dropped };

// One hand-over; its fields are guarded by the gate's mutex.
struct THandOver {
  TPhase Phase = TPhase::Pending;
  std::exception_ptr Error;
};

// Travels with the posted call. When Qt discards the call unrun (its receiver destroyed), the
// ticket drops the hand-over on its way out, so the waiting worker is released.
class TTicket {
 public:
  TTicket(std::shared_ptr<THandOverGate> gate, std::shared_ptr<THandOver> handOver,
          const std::function<void()>* call)
      : gate_(std::move(gate)), handOver_(std::move(handOver)), call_(call) {}
  TTicket(const TTicket&) = delete;
  TTicket& operator=(const TTicket&) = delete;

  ~TTicket() {
    std::lock_guard<std::mutex> lock(gate_->Mutex);
    if (handOver_->Phase == TPhase::Pending) {
      handOver_->Phase = TPhase::Dropped;
      gate_->Changed.notify_all();
    }
  }

  // Host thread. The worker's `call` is touched only when the worker still waits for it.
  void Run() {
    {
      std::lock_guard<std::mutex> lock(gate_->Mutex);
      if (handOver_->Phase != TPhase::Pending) return;
      handOver_->Phase = TPhase::Running;
    }
    std::exception_ptr error;
    try {
      (*call_)();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard<std::mutex> lock(gate_->Mutex);
    handOver_->Error = error;
    handOver_->Phase = TPhase::Finished;
    gate_->Changed.notify_all();
  }

 private:
  std::shared_ptr<THandOverGate> gate_;
  std::shared_ptr<THandOver> handOver_;
  const std::function<void()>* call_;
};

// Characters of a UTF-8 text: bytes that do not continue a sequence.
size_t Utf8Chars(const char* text, size_t bytes) {
  size_t chars = 0;
  for (size_t i = 0; i < bytes; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

}  // namespace

bool HostCall(IWorkerHost& host, const std::function<void()>& call) {
  QObject* receiver = host.HostObject();
  if (receiver == nullptr) return false;
  if (QThread::currentThread() == receiver->thread()) {
    call();
    return true;
  }

  std::shared_ptr<THandOverGate> gate = host.gate_;
  auto handOver = std::make_shared<THandOver>();
  {
    std::lock_guard<std::mutex> lock(gate->Mutex);
    if (gate->Closed) return false;
  }
  auto ticket = std::make_shared<TTicket>(gate, handOver, &call);
  QMetaObject::invokeMethod(
      receiver, [ticket] { ticket->Run(); }, Qt::QueuedConnection);
  ticket.reset();  // from here on only the posted call holds it

  std::unique_lock<std::mutex> lock(gate->Mutex);
  gate->Changed.wait(lock, [&] {
    return handOver->Phase == TPhase::Finished || handOver->Phase == TPhase::Dropped ||
           (gate->Closed && handOver->Phase == TPhase::Pending);
  });
  if (handOver->Phase == TPhase::Pending) {
    // Shut down before the host began the call: it will find the hand-over dropped and skip it.
    handOver->Phase = TPhase::Dropped;
    return false;
  }
  if (handOver->Phase == TPhase::Dropped) return false;
  if (handOver->Error) std::rethrow_exception(handOver->Error);
  return true;
}

void HostShutdown(IWorkerHost& host) {
  std::lock_guard<std::mutex> lock(host.gate_->Mutex);
  host.gate_->Closed = true;
  host.gate_->Changed.notify_all();
}

std::string FormatLogText(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  const int needed = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (needed <= 0) return std::string();

  std::string text(static_cast<size_t>(needed) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(needed));

  const size_t limit = Utf8Chars(format, std::strlen(format)) + kLogFormatReserveChars;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (chars == limit) {
      text.resize(i);
      break;
    }
    ++chars;
  }
  return text;
}
