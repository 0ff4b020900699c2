// Errors of the library. Every error that input can cause is thrown as an
// Error whose message is the tool's own text (the line the command-line
// tool prints after "lumasift ERROR: ") and whose code says what kind of
// failure it is: callers branch on the code, the message is for people.
// Conditions that only a fault of the program can violate are assertions
// and abort instead.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <string_view>

namespace lumasift {

enum class ErrorCode {
  bad_arguments,  // a setting, option or argument the call does not take (a TRANSF_NR, an RDLS_MODE, a path)
  bad_input,      // an input that is malformed or does not fit: a PNM file, a component, a log line, coded data
  too_wide,       // a component would need more than 16 bits per sample: a limit of the transform and the depth
  out_of_memory,  // more memory than the run may use
  io,             // a file that cannot be opened, read, written or put in place
  compressor,     // the compressor script of RDLS_MODE 1000 or its files
  codec,          // a built-in codec this build lacks, or that failed
  cancelled,      // the run's observer asked it to stop
  interrupted,    // the compressor script was ended by a signal
  internal,       // a check only a fault of the program can fail (the reversibility check)
};

// The codes by name, in the order of the enum: the names the Python module
// and the tool's run report use.
inline constexpr std::array<std::string_view, 10> kErrorCodeNames = {
    "bad_arguments", "bad_input", "too_wide",  "out_of_memory", "io",
    "compressor",    "codec",     "cancelled", "interrupted",   "internal"};
static_assert(kErrorCodeNames.size() == static_cast<size_t>(ErrorCode::internal) + 1, "every error code has a name");

[[nodiscard]] constexpr std::string_view error_code_name(ErrorCode code) noexcept {
  return kErrorCodeNames[static_cast<size_t>(code)];
}

class Error : public std::runtime_error {
 public:
  Error(ErrorCode code, const std::string& message) : std::runtime_error(message), code_(code) {}
  Error(ErrorCode code, const char* message) : std::runtime_error(message), code_(code) {}
  [[nodiscard]] ErrorCode code() const noexcept { return code_; }

 private:
  ErrorCode code_;
};

// A run stopped because its observer asked for it.
class Cancelled : public Error {
 public:
  Cancelled() : Error(ErrorCode::cancelled, "cancelled") {}
};

// A run stopped because the compressor script it waited for was ended by
// a signal (RDLS_MODE 1000).
class Interrupted : public Error {
 public:
  explicit Interrupted(int signal) : Error(ErrorCode::interrupted, "interrupted"), signal_(signal) {}
  [[nodiscard]] int signal() const noexcept { return signal_; }

 private:
  int signal_;
};

}  // namespace lumasift
