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
};

}  // namespace lumasift
