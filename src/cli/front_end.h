// What the two command-line tools share around the library: progress lines
// printed on standard output, and errors turned into one message line and
// an exit status.
#pragma once

#include <functional>
#include <string_view>

#include "lumasift/observer.h"

namespace lumasift {

// Prints progress lines on standard output, flushing at most every 200 ms
// so that a watching user sees them through a pipe too.
class StdoutObserver final : public Observer {
 public:
  void progress(std::string_view line) override;
};

// Runs a tool's body. An Error ends the process with its message on
// standard error and status 255 (-1), an interrupted compressor script with
// status 128 + its signal; both remove the run's temporaries first.
int run_front_end(const std::function<int()>& body);

}  // namespace lumasift
