// RunContext (lumasift/context.h): the budget resolved from the process's
// CPU affinity and control-group quota, the pool made for it, and the
// cancellation shared by a context and those made from it.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <thread>

#include "core/cgroup.h"
#include "core/context_state.h"
#include "core/diagnostics.h"

namespace lumasift {

namespace {

// The CPUs of the affinity mask.
int32_t affinity_cpus() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? static_cast<int32_t>(std::min<unsigned>(n, kMaxThreads)) : 1;
}

// A whole number of microseconds from a quota file, or -1 for none.
long long quota_number(const std::string& word) {
  if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos || word.size() > 15) return -1;
  return std::stoll(word);
}

// The CPUs a quota of `quota` per `period` microseconds gives, rounded up;
// 0 where there is no quota.
int32_t quota_cpus(long long quota, long long period) {
  if (quota <= 0 || period <= 0) return 0;
  const long long cpus = (quota + period - 1) / period;
  return static_cast<int32_t>(std::clamp<long long>(cpus, 1, kMaxThreads));
}

// The least CPU quota of the process's groups and those above them.
int32_t cgroup_cpus() {
  int32_t least = 0;
  for (const CgroupFolder& f : cgroup_folders("cpu")) {
    int32_t cpus = 0;
    if (f.v2) {
      // "max 100000" or "QUOTA PERIOD".
      std::ifstream in(f.path + "/cpu.max");
      std::string quota;
      std::string period;
      if (in >> quota >> period) cpus = quota_cpus(quota_number(quota), quota_number(period));
    } else {
      cpus = quota_cpus(quota_number(first_word(f.path + "/cpu.cfs_quota_us")),
                        quota_number(first_word(f.path + "/cpu.cfs_period_us")));
    }
    if (cpus > 0 && (least == 0 || cpus < least)) least = cpus;
  }
  return least;
}

int32_t resolved_budget(int32_t threads) {
  if (threads < kAutomaticThreads || threads > kMaxThreads) {
    fail(ErrorCode::bad_arguments, "threads must be from 0 (automatic) to " + std::to_string(kMaxThreads));
  }
  return threads == kAutomaticThreads ? available_threads() : threads;
}

}  // namespace

int32_t available_threads() noexcept {
  int32_t n = std::min(affinity_cpus(), kMaxThreads);
  try {
    const int32_t quota = cgroup_cpus();
    if (quota > 0) n = std::min(n, quota);
  } catch (...) {  // unreadable: no quota known from there
  }
  return std::max<int32_t>(n, 1);
}

RunContext::State::State(int32_t threads) : pool(std::make_shared<TaskPool>(threads)) {}

RunContext RunContext::State::sub_context(const RunContext& parent, Observer* observer) {
  return RunContext(std::make_shared<State>(parent.state_->pool, parent.state_), observer);
}

RunContext::RunContext(int32_t threads, Observer* observer)
    : state_(std::make_shared<State>(resolved_budget(threads))), observer_(observer) {}

RunContext::RunContext(std::shared_ptr<State> state, Observer* observer) noexcept
    : state_(std::move(state)), observer_(observer) {}

RunContext::~RunContext() = default;
RunContext::RunContext(RunContext&&) noexcept = default;
RunContext& RunContext::operator=(RunContext&&) noexcept = default;

int32_t RunContext::threads() const noexcept { return state_->pool->threads(); }

void RunContext::cancel() noexcept { state_->cancelled.store(true, std::memory_order_release); }

bool RunContext::cancel_requested() const noexcept { return state_->cancel_requested(); }

RunContext RunContext::with_observer(Observer* observer) const { return RunContext(state_, observer); }

}  // namespace lumasift
