// Writes what ztflash shows on a thread of its own, so that a slow reader of its output (a
// terminal that takes a few kilobytes a second, a pipe that a collector drains late, a console
// that stalls) never holds the thread that drives the flashes. Lines are written in the order
// given and never dropped. The live block is not a stream but a state: the writer draws the
// newest block it was given when it is ready for it, at most every kFrameIntervalMs, so blocks
// that a slow terminal could not take in time are never drawn at all. Standard library only.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// The live block is drawn at most this often.
constexpr int kFrameIntervalMs = 100;

class OutputWriter {
 public:
  // `out`: where the lines and the block go; `err`: where problems go (stderr). With `live`,
  // `out` is a terminal that shows the block: it is taken off before any line is written and
  // drawn again below it.
  OutputWriter(std::FILE* out, std::FILE* err, bool live);
  // Waits until everything given has been written, then ends the thread. A program that must not
  // wait for a stuck reader asks Written() first and leaves without destroying this.
  ~OutputWriter();
  OutputWriter(const OutputWriter&) = delete;
  OutputWriter& operator=(const OutputWriter&) = delete;

  // Text for `out` (whole lines), queued.
  void Line(std::string text);
  // Text for `err`, queued in order with the lines.
  void ErrorLine(std::string text);
  // The live block as it stands now, one text per row (no line ends, each fitting the terminal's
  // width): replaces a block not drawn yet.
  void Frame(std::vector<std::string> rows);
  // The block as it stands at the end: drawn, and left where it is; what follows comes below.
  void FinalFrame(std::vector<std::string> rows);

  // Everything given so far has been written.
  bool Written() const;
  // `done` runs once everything given so far has been written: on the writer's thread, or at
  // once on the caller's when that is so already.
  void WhenWritten(std::function<void()> done);
  // Blocks until everything given so far has been written.
  void WaitWritten();

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the thread
  std::thread thread_;
};
