// One progress line on standard error while a long check runs, when standard
// error is a terminal: nothing for the first half second, then the line,
// redrawn in place (carriage return, erase to the end of the line) at most
// five times a second. Stop() ends the drawing thread and erases the line;
// the front end stops the line before it writes anything else (out, err and
// exitWith in frame.cpp do it), so the result never shares a line with it.
// When standard error is not a terminal no thread starts and nothing is ever
// written, so what a pipe or a file receives is unchanged.
//
//   progress::Counter counter;
//   ProgressLine line(counter, "batch(es) checked");  // "1200 of 10000 batch(es) checked"
//   auto r = evidence::Verify(path, roots, at, &counter);
//   line.Stop();
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "progress/progress.h"

namespace cli {

class ProgressLine {
 public:
  // `what` follows "DONE of TOTAL " on the line.
  ProgressLine(const progress::Counter& counter, std::string what);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Stops the drawing and erases the line if one was drawn. Safe to call
  // more than once.
  void Stop();

 private:
  void draw();

  const progress::Counter& counter_;
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool drawn_ = false;  // written by the drawing thread, read after join
  std::thread thread_;
};

// Stops the line that is showing, if any. Called before any output.
void StopProgress();

}  // namespace cli
