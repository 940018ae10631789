#include "OutputWriter.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;
using Rows = std::vector<std::string>;

struct Item {
  enum class Kind { Out, Err, FinalFrame } What;
  std::string Text;
  Rows Block;
};

}  // namespace

struct OutputWriter::State {
  std::FILE* Out;
  std::FILE* Err;
  bool Live;

  std::mutex Mutex;
  std::condition_variable Changed;
  std::deque<Item> Items;
  std::optional<Rows> Block;  // the newest block not drawn yet
  bool Writing = false;
  bool Stop = false;
  std::vector<std::function<void()>> WhenWritten;

  // The writer's own: rows of the block on the screen now, the cursor on the row below them.
  int DrawnRows = 0;
  Rows Shown;  // the block last drawn, drawn again below lines written over it
  Clock::time_point LastFrame{};

  bool AllWritten() const { return Items.empty() && !Block && !Writing; }

  // Takes the block off the screen; the cursor goes to its first row.
  std::string ClearBlock() {
    if (DrawnRows == 0) return {};
    std::string text = "\x1b[" + std::to_string(DrawnRows) + "A\r\x1b[J";
    DrawnRows = 0;
    return text;
  }

  // Draws `rows` in place of the block on the screen.
  std::string Draw(const Rows& rows) {
    std::string text;
    if (DrawnRows > 0) text += "\x1b[" + std::to_string(DrawnRows) + "A\r";
    for (const std::string& row : rows) text += row + "\x1b[K\n";
    // A block that shrank leaves no stale rows below it.
    if (static_cast<int>(rows.size()) < DrawnRows) text += "\x1b[J";
    DrawnRows = static_cast<int>(rows.size());
    return text;
  }

  static void Put(std::FILE* to, const std::string& text) {
    if (text.empty()) return;
    std::fwrite(text.data(), 1, text.size(), to);
    std::fflush(to);
  }

  void Run() {
    std::unique_lock lock(Mutex);
    for (;;) {
      Changed.wait(lock, [&] { return Stop || !Items.empty() || Block; });
      if (Stop) return;
      // A block alone waits for its turn; lines do not, and the block after them is the newest.
      if (Items.empty() && Live) {
        const Clock::time_point due = LastFrame + std::chrono::milliseconds(kFrameIntervalMs);
        if (Changed.wait_until(lock, due, [&] { return Stop || !Items.empty(); }) && Stop) return;
      }
      std::deque<Item> items;
      items.swap(Items);
      std::optional<Rows> block;
      block.swap(Block);
      Writing = true;
      lock.unlock();

      // Pieces for the two streams, in order.
      std::string out;
      for (Item& item : items) {
        if (Live) out += item.What == Item::Kind::FinalFrame ? std::string() : ClearBlock();
        switch (item.What) {
          case Item::Kind::Out:
            out += item.Text;
            break;
          case Item::Kind::Err:
            Put(Out, out);
            out.clear();
            Put(Err, item.Text);
            break;
          case Item::Kind::FinalFrame:
            out += Draw(item.Block);
            DrawnRows = 0;  // it stays; what follows goes below it
            Shown.clear();
            break;
        }
      }
      if (block && Live) {
        Shown = std::move(*block);
        out += Draw(Shown);
        LastFrame = Clock::now();
      } else if (Live && DrawnRows == 0 && !Shown.empty()) {
        out += Draw(Shown);  // back below the lines
      }
      Put(Out, out);

      lock.lock();
      // Told before Written() is true, so that nothing waits past a call still running.
      if (Items.empty() && !Block && !WhenWritten.empty()) {
        std::vector<std::function<void()>> done;
        done.swap(WhenWritten);
        lock.unlock();
        for (const auto& call : done) call();
        lock.lock();
      }
      Writing = false;
      Changed.notify_all();
    }
  }
};

OutputWriter::OutputWriter(std::FILE* out, std::FILE* err, bool live)
    : state_(std::make_shared<State>()) {
  state_->Out = out;
  state_->Err = err;
  state_->Live = live;
  thread_ = std::thread([state = state_] { state->Run(); });
}

OutputWriter::~OutputWriter() {
  WaitWritten();
  {
    const std::lock_guard lock(state_->Mutex);
    state_->Stop = true;
    state_->Changed.notify_all();
  }
  thread_.join();
}

void OutputWriter::Line(std::string text) {
  const std::lock_guard lock(state_->Mutex);
  state_->Items.push_back({Item::Kind::Out, std::move(text), {}});
  state_->Changed.notify_all();
}

void OutputWriter::ErrorLine(std::string text) {
  const std::lock_guard lock(state_->Mutex);
  state_->Items.push_back({Item::Kind::Err, std::move(text), {}});
  state_->Changed.notify_all();
}

void OutputWriter::Frame(std::vector<std::string> rows) {
  const std::lock_guard lock(state_->Mutex);
  state_->Block = std::move(rows);
  state_->Changed.notify_all();
}

void OutputWriter::FinalFrame(std::vector<std::string> rows) {
  const std::lock_guard lock(state_->Mutex);
  state_->Block.reset();  // the final block is the newest
  state_->Items.push_back({Item::Kind::FinalFrame, {}, std::move(rows)});
  state_->Changed.notify_all();
}

bool OutputWriter::Written() const {
  const std::lock_guard lock(state_->Mutex);
  return state_->AllWritten();
}

void OutputWriter::WhenWritten(std::function<void()> done) {
  std::unique_lock lock(state_->Mutex);
  if (!state_->AllWritten()) {
    state_->WhenWritten.push_back(std::move(done));
    return;
  }
  lock.unlock();
  done();
}

void OutputWriter::WaitWritten() {
  std::unique_lock lock(state_->Mutex);
  state_->Changed.wait(lock, [&] { return state_->AllWritten(); });
}
