// Errors of the library. Every error that input can cause is thrown as an
// Error whose message is the tool's own text (the line the command-line
// tool prints after "lumasift ERROR: "). Conditions that only a fault of
// the program can violate are assertions and abort instead.
#pragma once

#include <stdexcept>
#include <string>

namespace lumasift {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A run stopped because its observer asked for it.
class Cancelled : public Error {
 public:
  Cancelled() : Error("cancelled") {}
};

// A run stopped because the compressor script it waited for was ended by
// a signal (RDLS_MODE 1000).
class Interrupted : public Error {
 public:
  explicit Interrupted(int signal) : Error("interrupted"), signal_(signal) {}
  [[nodiscard]] int signal() const noexcept { return signal_; }

 private:
  int signal_;
};

}  // namespace lumasift
