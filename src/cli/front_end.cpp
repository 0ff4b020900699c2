#include "cli/front_end.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "core/diagnostics.h"
#include "core/run_guard.h"
#include "lumasift/error.h"

namespace lumasift {

void StdoutObserver::progress(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  using Clock = std::chrono::steady_clock;
  static Clock::time_point last = Clock::now();
  const Clock::time_point now = Clock::now();
  if (now - last >= std::chrono::milliseconds(200)) {
    std::fflush(stdout);
    last = now;
  }
}

int run_front_end(const std::function<int()>& body) {
  const char* message = nullptr;
  try {
    return body();
  } catch (const Interrupted& e) {
    interrupt_exit(e.signal());
  } catch (const Error& e) {
    remove_guarded();
    report_error(e.what());
    std::exit(-1);
  } catch (const std::bad_alloc&) {
    message = "Out of memory";
  } catch (const std::system_error&) {
    message = "Out of resources (threads or processes)";
  }
  remove_guarded();
  report_error(message);
  std::exit(-1);
}

}  // namespace lumasift
