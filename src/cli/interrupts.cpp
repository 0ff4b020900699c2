// The interrupt signals blocked everywhere and waited for on one thread of
// their own (interrupts.h).
#include "cli/interrupts.h"

#include <pthread.h>
#include <signal.h>

#include <system_error>
#include <thread>

#include "cli/front_end.h"

namespace lumasift {

void handle_interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    // A signal the caller ignores (nohup, a background job) stays ignored.
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&set, signal);
  }
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // The interrupt is handled in ordinary thread context, where the run's
  // files can be removed and the message written safely.
  try {
    std::thread([set] {
      for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) == 0) on_interrupt_signal(signal);
      }
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had (an address space too small for its stack): the
    // signals keep their ordinary effect, and the run its own errors.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
}

}  // namespace lumasift
