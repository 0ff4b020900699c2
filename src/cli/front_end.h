// What the command-line tools share around the library: progress lines
// printed on standard output, errors turned into one message line and an
// exit status, and the frame of a tool with options.
#pragma once

#include <functional>
#include <string_view>

#include "lumasift/observer.h"

namespace lumasift {

// Prints progress lines on standard output, flushing at most every 200 ms
// so that a watching user sees them through a pipe too, and notices on
// standard error. When standard output's reader has gone (a broken pipe),
// the run ends as interrupted by SIGPIPE.
class StdoutObserver final : public Observer {
 public:
  void progress(std::string_view line) override;
  void notice(std::string_view line) override;
};

// The name that error lines begin with: "lumasift" unless a tool sets its
// own. `name` must outlive the process's use of it.
void set_program_name(const char* name) noexcept;

// Flushes stdout and writes "\n<program> ERROR: <message>\n" to stderr.
void report_error(const char* message) noexcept;

// The interrupt path: removes what the run guards (ending a compressor
// script with the same signal, and killing it after a grace), writes
// "\n<program> ERROR: interrupted\n" and ends the process with status 128 +
// signal. Once a commit has begun it waits instead, so that the committing
// thread ends the process.
[[noreturn]] void interrupt_exit(int signal) noexcept;

// What the thread that waits for SIGINT, SIGTERM, SIGHUP and SIGPIPE does
// with each: the first starts interrupt_exit() on a thread of its own; any
// later one cuts the grace of the scripts short (a second Ctrl-C).
void on_interrupt_signal(int signal) noexcept;

// The end of a completed run: flushes standard output and returns
// `status`, or 128 + SIGPIPE when its reader has gone (the run's files stay
// as committed).
[[nodiscard]] int finish_stdout(int status) noexcept;

// Runs a tool's body. An Error ends the process with its message on
// standard error and status 255 (-1), an interrupted compressor script with
// status 128 + its signal; both remove the run's temporaries first.
int run_front_end(const std::function<int()>& body);

// A whole tool beyond lumasift (lumasift_restore, lumasift_codec,
// lumasift_choose), named `name` on its error lines, with the habits of
// command-line tools: interrupts handled; "--help" (or "-h") anywhere among
// the arguments prints `usage` on standard output and gives status 0;
// "--version" prints "NAME VERSION" and gives status 0; otherwise `parse`
// reads the arguments, and an Error it throws is reported as
// "MESSAGE (NAME --help shows the usage)" with status 2, before any file is
// opened; then `body` runs as run_front_end() does.
int run_tool_with_options(const char* name, const char* usage, int argc, char** argv,
                          const std::function<void()>& parse, const std::function<int()>& body);

}  // namespace lumasift
