// What the tools share around the library (front_end.h): progress on
// standard output, the error line and exit status, the interrupt path, and
// the frame of a tool with --help and --version.
#include "cli/front_end.h"

#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/interrupts.h"
#include "guard/run_guard.h"
#include "lumasift/error.h"
#include "lumasift/version.h"

namespace lumasift {

namespace {

std::atomic<const char*> g_program_name{"lumasift"};
std::atomic<bool> g_interrupting{false};

// Whether standard output's reader has gone (a pipe or socket with no one
// at the other end).
bool stdout_reader_gone() noexcept {
  pollfd p{STDOUT_FILENO, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLERR) != 0;
}

// Another thread may be blocked writing to stdout (a pipe nobody reads):
// flush only when the stream can be had within a moment.
void flush_stdout() noexcept {
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (ftrylockfile(stdout) == 0) {
      std::fflush(stdout);
      funlockfile(stdout);
      return;
    }
    const timespec pause{0, 1000000};
    nanosleep(&pause, nullptr);
  }
}
// Under an address-space limit (ulimit -v), the threads share the main
// heap: an arena of their own would reserve 64 MiB of the limit each.
void fit_allocator_to_address_limit() noexcept {
#ifdef M_ARENA_MAX
  rlimit as{};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) (void)mallopt(M_ARENA_MAX, 1);
#endif
}

}  // namespace

void set_program_name(const char* name) noexcept { g_program_name.store(name); }

void report_error(const char* message) noexcept {
  flush_stdout();
  std::fputs("\n", stderr);
  std::fputs(g_program_name.load(), stderr);
  std::fputs(" ERROR: ", stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void interrupt_exit(int signal) noexcept {
  g_interrupting.store(true);
  claim_end();
  remove_guarded(signal);
  remove_kept();
  report_error("interrupted");
  _exit(128 + signal);
}

void on_interrupt_signal(int signal) noexcept {
  if (g_interrupting.exchange(true)) {
    hurry_guarded();
    return;
  }
  try {
    std::thread([signal] { interrupt_exit(signal); }).detach();
  } catch (...) {  // no thread to be had: end here, without a second chance
    interrupt_exit(signal);
  }
}

int finish_stdout(int status) noexcept {
  if (std::fflush(stdout) != 0 && stdout_reader_gone()) return 128 + SIGPIPE;
  return status;
}

void StdoutObserver::progress(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last = Clock::now();
  const Clock::time_point now = Clock::now();
  if (now - last >= std::chrono::milliseconds(200)) {
    std::fflush(stdout);
    last = now;
  }
  if (std::ferror(stdout) && stdout_reader_gone()) interrupt_exit(SIGPIPE);
}

void StdoutObserver::notice(std::string_view line) {
  flush_stdout();
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

int run_front_end(const std::function<int()>& body) {
  fit_allocator_to_address_limit();
  const char* message = nullptr;
  try {
    return body();
  } catch (const Interrupted& e) {
    interrupt_exit(e.signal());
  } catch (const Error& e) {
    // A run whose reader went away ends as interrupted, whatever failed
    // then (a script that wrote to the broken pipe, most likely).
    flush_stdout();
    if (stdout_reader_gone()) interrupt_exit(SIGPIPE);
    claim_end();
    remove_guarded();
    report_error(e.what());
    std::exit(-1);
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const std::system_error&) {
    message = "Out of resources (threads or processes)";
  }
  claim_end();
  remove_guarded();
  report_error(message);
  std::exit(-1);
}

int run_tool_with_options(const char* name, const char* usage, int argc, char** argv,
                          const std::function<void()>& parse, const std::function<int()>& body) {
  set_program_name(name);
  handle_interrupts();
  const auto asked = [&](std::initializer_list<std::string_view> options) {
    for (int k = 1; k < argc; ++k) {
      for (const std::string_view option : options) {
        if (argv[k] == option) return true;
      }
    }
    return false;
  };
  if (asked({"--help", "-h"})) {
    std::fputs(usage, stdout);
    return std::fflush(stdout) == 0 ? 0 : 255;
  }
  if (asked({"--version"})) {
    std::printf("%s %s\n", name, LUMASIFT_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 255;
  }
  try {
    parse();
  } catch (const Error& e) {
    report_error((std::string(e.what()) + " (" + name + " --help shows the usage)").c_str());
    return 2;
  }
  return run_front_end(body);
}

}  // namespace lumasift
