// The run context: its budget (automatic, or given and checked), its task
// pool (every part run once, nested parts without deadlock, errors passed
// on, tasks started ahead), the threads a call takes within the budget, two
// calls on two threads each with its own context and progress, and a
// cancel from another thread that ends a long search leaving nothing
// behind; its cache of large blocks.
#include "lumasift/context.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/block_cache.h"
#include "core/context_state.h"
#include "core/task_pool.h"
#include "lumasift/choose.h"
#include "lumasift/forward.h"
#include "test_support.h"
#include "toolkit/script_compressor.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

RgbImage gradient_image(int width, int height, int maxval, uint32_t seed) {
  std::array<Plane, 3> p = gradient_planes(width, height, maxval, seed);
  return {std::move(p[0]), std::move(p[1]), std::move(p[2]), bit_depth(maxval)};
}

// The threads of this process now.
int process_threads() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  if (d == nullptr) return -1;
  while (const dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(d);
  return n;
}

TEST(RunContext, BudgetIsAutomaticOrAsGiven) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int32_t available = available_threads();
  EXPECT_GE(available, 1);
  EXPECT_LE(available, CPU_COUNT(&set));
  EXPECT_EQ(RunContext().threads(), available);
  EXPECT_EQ(RunContext(kAutomaticThreads).threads(), available);
  EXPECT_EQ(RunContext(3).threads(), 3);
  EXPECT_EQ(RunContext(kMaxThreads).threads(), kMaxThreads);
  for (const int32_t bad : {-1, kMaxThreads + 1}) {
    EXPECT_EQ(fatal_message([&] { (void)RunContext(bad); }), "threads must be from 0 (automatic) to 1024");
    EXPECT_EQ(error_code_of([&] { (void)RunContext(bad); }), ErrorCode::bad_arguments);
  }
  // A context made from another shares its cancellation, both ways.
  RunContext context(2);
  const RunContext relayed = context.with_observer(nullptr);
  EXPECT_FALSE(relayed.cancel_requested());
  context.cancel();
  EXPECT_TRUE(relayed.cancel_requested());
  EXPECT_EQ(fatal_message([&] { run_parts(relayed, 2, [](int) {}); }), "cancelled");
}

// The context's cache of large blocks hands back the pages it was given:
// the head of a longer block (its tail still held), blocks moved into a new
// longer one, at most its bound held.
TEST(BlockCache, HandsOutThePagesItKeeps) {
  constexpr size_t kMiB = size_t{1} << 20;
  auto fill = [](void* p, size_t n, char c) { std::memset(p, c, n); };
  auto all = [](const void* p, size_t n, char c) {
    const char* b = static_cast<const char*>(p);
    return std::all_of(b, b + n, [c](char x) { return x == c; });
  };
  BlockCache cache(nullptr, 2);
  const CallBlocks call(cache);  // only a call under way keeps blocks
  void* a = map_block(4 * kMiB);
  fill(a, 4 * kMiB, 'a');
  ASSERT_TRUE(cache.keep(a, 4 * kMiB));
  void* head = cache.take(kMiB);  // the head of the block; its tail goes back
  EXPECT_EQ(head, a);
  EXPECT_TRUE(all(head, kMiB, 'a'));
  EXPECT_EQ(cache.held(), 0u);
  void* a2 = map_block(3 * kMiB);
  fill(a2, 3 * kMiB, 'a');
  ASSERT_TRUE(cache.keep(a2, 3 * kMiB));
  void* b = map_block(2 * kMiB);
  fill(b, 2 * kMiB, 'b');
  ASSERT_TRUE(cache.keep(b, 2 * kMiB));
  void* c = map_block(kMiB);
  EXPECT_FALSE(cache.keep(c, kMiB));  // full
  unmap_block(c, kMiB);
  // Longer than any held: both move into a new block, longest first.
  char* big = static_cast<char*>(cache.take(8 * kMiB));
  EXPECT_EQ(cache.held(), 0u);
  EXPECT_TRUE(all(big, 3 * kMiB, 'a'));
  EXPECT_TRUE(all(big + 3 * kMiB, 2 * kMiB, 'b'));
  EXPECT_TRUE(all(big + 5 * kMiB, 3 * kMiB, 0));
  ASSERT_TRUE(cache.keep(big, 8 * kMiB));
  unmap_block(head, kMiB);
}

// A plane from a context's blocks: within a call of the context its block
// goes back to the cache and serves the next plane of its size; the call's
// end gives back what is held; a plane that outlives the call, and the
// context, is given back when it goes.
TEST(BlockCache, PlanesFromAContextGoBackToIt) {
  constexpr int32_t kSide = 2048;  // 16 MiB of samples
  std::optional<Plane> kept;
  {
    RunContext context(2);
    const BlockSource& blocks = blocks_of(context);
    {
      const ContextBlocks call(context);
      Plane a = Plane::uninitialized(kSide, kSide, blocks);
      const int32_t* first = a.data();
      a = Plane();
#if !defined(__SANITIZE_ADDRESS__)  // there every block comes from the heap
      EXPECT_EQ(blocks->held(), 1u);
#endif
      Plane b = Plane::uninitialized(kSide, kSide, blocks);
      EXPECT_EQ(blocks->held(), 0u);
#if !defined(__SANITIZE_ADDRESS__)
      EXPECT_EQ(b.data(), first);
#endif
      static_cast<void>(first);
      const Plane copy = b;  // a copy maps its own block
      EXPECT_NE(copy.data(), b.data());
      kept.emplace(std::move(b));
    }
    EXPECT_EQ(blocks->held(), 0u);
    kept->at(kSide - 1, kSide - 1) = 7;
  }
  kept.reset();  // after the context: unmapped, not kept
}

// Every part runs once, whatever the budget and however deep the nesting;
// the first error is thrown once all are done; a task started ahead runs
// once, on a worker or where it is waited for, or never once dropped.
TEST(TaskPool, RunsEveryPartOnceNestedAndPassesErrorsOn) {
  for (const int threads : {1, 2, 3, 8}) {
    SCOPED_TRACE(threads);
    TaskPool pool(threads);
    std::vector<std::atomic<int>> ran(7 * 5 * 3);
    pool.run(7, [&](int a) { pool.run(5, [&](int b) { pool.run(3, [&](int c) { ++ran[(a * 5 + b) * 3 + c]; }); }); });
    for (const std::atomic<int>& r : ran) EXPECT_EQ(r.load(), 1);

    std::atomic<int> after{0};
    EXPECT_THROW(pool.run(4,
                          [&](int p) {
                            if (p == 1) throw std::runtime_error("part 1");
                            ++after;
                          }),
                 std::runtime_error);
    EXPECT_LE(after.load(), 3);

    std::atomic<int> task_runs{0};
    const auto task = pool.submit([&] { ++task_runs; });
    pool.wait(*task);
    EXPECT_EQ(task_runs.load(), 1);
    const auto failing = pool.submit([] { throw std::runtime_error("task"); });
    EXPECT_THROW(pool.wait(*failing), std::runtime_error);
  }
  TaskPool alone(1);  // no worker: a task runs only where it is waited for
  std::atomic<int> runs{0};
  const auto dropped = alone.submit([&] { ++runs; });
  EXPECT_TRUE(alone.drop(*dropped));
  alone.wait(*dropped);
  EXPECT_EQ(runs.load(), 0);
}

// A call takes at most its budget's threads (the caller's own among them):
// the process grows by at most budget - 1 threads while it works.
TEST(RunContext, CallsStayWithinTheBudget) {
  const RgbImage image = gradient_image(96, 80, 255, 3);
  ChooseSettings settings;
  settings.settings = {{0, 0}, {3, 1}, {103, 1}};
  for (const int32_t budget : {1, 2, 3}) {
    SCOPED_TRACE(budget);
    const int before = process_threads();
    std::atomic<bool> done{false};
    std::atomic<int> peak{0};
    std::thread sampler([&] {
      while (!done.load()) {
        peak = std::max(peak.load(), process_threads());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    {
      RunContext context(budget);
      (void)choose(image, settings, context);
      peak = std::max(peak.load(), process_threads());
    }
    done = true;
    sampler.join();
    EXPECT_LE(peak.load(), before + 1 + (budget - 1)) << "before " << before << ", the sampler 1";
  }
}

// Lines of one call, each noted with the thread it arrived on.
class Lines final : public Observer {
 public:
  void progress(std::string_view line) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines.emplace_back(line);
  }
  std::vector<std::string> lines;

 private:
  std::mutex mutex_;
};

// Two choices at once on two threads, each in a context of its own: each
// gets its own lines, and each the table it gets alone.
TEST(RunContext, TwoCallsAtOnceEachGetTheirOwnProgressAndResults) {
  const RgbImage first = gradient_image(64, 48, 255, 5);
  const RgbImage second = gradient_image(40, 56, 1023, 6);
  ChooseSettings settings;
  settings.settings = {{0, 0}, {3, 1}, {2, 2}};
  Lines first_alone;
  Lines second_alone;
  RunContext one(2, &first_alone);
  RunContext two(3, &second_alone);
  const ChooseResult a = choose(first, settings, one);
  const ChooseResult b = choose(second, settings, two);

  Lines first_lines;
  Lines second_lines;
  RunContext first_context(2, &first_lines);
  RunContext second_context(3, &second_lines);
  ChooseResult ra;
  ChooseResult rb;
  std::thread ta([&] { ra = choose(first, settings, first_context); });
  std::thread tb([&] { rb = choose(second, settings, second_context); });
  ta.join();
  tb.join();
  EXPECT_EQ(first_lines.lines, first_alone.lines);
  EXPECT_EQ(second_lines.lines, second_alone.lines);
  EXPECT_NE(first_lines.lines, second_lines.lines);
  for (const auto& [got, alone] : {std::pair{&ra, &a}, std::pair{&rb, &b}}) {
    EXPECT_EQ(got->chosen_index, alone->chosen_index);
    ASSERT_EQ(got->candidates.size(), alone->candidates.size());
    for (size_t k = 0; k < got->candidates.size(); ++k) EXPECT_EQ(got->candidates[k].bits, alone->candidates[k].bits);
    EXPECT_EQ(got->chosen.components, alone->chosen.components);
  }
}

// Counts the lines of a run, and those after it was cancelled.
class Watched final : public Observer {
 public:
  void progress(std::string_view) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++lines_;
    if (cancelled_at_ >= 0) ++after_cancel_;
    started_.notify_all();
  }
  // Cancels `context` once n lines have come and then `pause` has passed,
  // between two lines.
  void cancel_after(int n, std::chrono::milliseconds pause, RunContext& context) {
    std::unique_lock<std::mutex> lock(mutex_);
    started_.wait(lock, [&] { return lines_ >= n; });
    lock.unlock();
    std::this_thread::sleep_for(pause);
    lock.lock();
    cancelled_at_ = lines_;
    context.cancel();
  }
  int after_cancel() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return after_cancel_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable started_;
  int lines_ = 0;
  int cancelled_at_ = -1;
  int after_cancel_ = 0;
};

// A long search cancelled from another thread ends with Cancelled at its
// next point of progress: no more than the line under way arrives after
// the cancel. With the compressor script measuring apart, its scripts are
// ended and the folder is left as it was.
TEST(RunContext, CancelFromAnotherThreadEndsALongSearchLeavingNothing) {
  TempDir dir;
  const fs::path saved = fs::current_path();
  fs::current_path(dir.path());
  write_file(dir / "lumasift_extcompress.bat",
             "sleep 0.2\ngzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  const RgbImage image = gradient_image(48, 40, 255, 8);
  RunPlan entropy(1, 3, kExhaustiveIterations);      // 2,401 trials
  RunPlan scripted(1, 1000, kExhaustiveIterations);  // 2,401 trials, each script 0.2 s
  scripted.set_compressor({3, 0, std::nullopt, make_script_compressor()});
  for (const RunPlan* plan : {&entropy, &scripted}) {
    SCOPED_TRACE(plan->rdls_mode());
    Watched watched;
    RunContext context(4, &watched);
    // The scripts of the first trial are under way 100 ms after its lines.
    std::thread stopper([&] {
      if (plan == &entropy) {
        watched.cancel_after(200, std::chrono::milliseconds(0), context);
      } else {
        watched.cancel_after(3, std::chrono::milliseconds(100), context);
      }
    });
    EXPECT_THROW((void)forward(image, *plan, context), Cancelled);
    stopper.join();
    EXPECT_LE(watched.after_cancel(), 1);
  }
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  fs::current_path(saved);
  EXPECT_EQ(left, std::vector<std::string>{"lumasift_extcompress.bat"});
}

}  // namespace
}  // namespace lumasift::test
