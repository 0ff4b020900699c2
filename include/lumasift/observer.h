// What a run tells its caller while it works. The lines are the ones the
// command-line tool prints on standard output during a search and the
// reversibility check, each with its line feed; a caller that does not
// want them passes no observer.
#pragma once

#include <string_view>

namespace lumasift {

class Observer {
 public:
  virtual ~Observer() = default;
  // One progress line, with its line feed.
  virtual void progress(std::string_view line) = 0;
  // Asked before every progress line: true stops the run with Cancelled.
  virtual bool cancelled() { return false; }
  // Whether progress() does anything with the lines. An observer that drops
  // them says false, so that a run skips what it would do only to print
  // them: the sweeps of a heuristic search after it has converged.
  virtual bool wants_progress() { return true; }
  // A line about the run that is not part of its progress, with its line
  // feed: that it waits for another run in RDLS_MODE 1000 to finish in the
  // same folder. The tool prints it on standard error; by default it is
  // dropped.
  virtual void notice(std::string_view line) { (void)line; }
};

}  // namespace lumasift
