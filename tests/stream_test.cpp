// The plain run in bands of rows (forward_stream) against the run of the
// whole image (forward() and write_pgm()), and the restore in bands
// (inverse_stream) against inverse() and write_ppm(): the same bytes,
// record and progress lines at 1, 2, 3 and all threads, with band
// boundaries after the first row and before the last, bands of one row,
// single-row images and fewer bands than threads; the rasters' errors
// before any line, in a sample-by-sample read's order; a write that fails
// after bands were written, reported after the lines.
#include "lumasift/stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lumasift/forward.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/pnm.h"
#include "test_images.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

struct Lines : Observer {
  std::vector<std::string> seen;
  void progress(std::string_view line) override { seen.emplace_back(line); }
};

File opened(const std::string& bytes) {
  File f(std::tmpfile(), &std::fclose);
  std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  std::rewind(f.get());
  return f;
}

std::string contents(std::FILE* f) {
  std::string bytes;
  std::rewind(f);
  char chunk[65536];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;) bytes.append(chunk, n);
  return bytes;
}

// The streamed run of `ppm`: the three components' bytes and the log line,
// or the error's message; the progress lines in `lines`.
std::vector<std::string> streamed(const std::string& ppm, const RunPlan& plan, int32_t threads,
                                  std::vector<std::string>& lines, std::array<std::FILE*, 3> outputs = {}) {
  const File in = opened(ppm);
  std::vector<File> made;
  for (std::FILE*& o : outputs) {
    if (o == nullptr) o = made.emplace_back(std::tmpfile(), &std::fclose).get();
  }
  Lines observer;
  RunContext context(threads, &observer);
  std::vector<std::string> out;
  try {
    PnmReader reader(in.get());
    const PnmHeader header = reader.header();
    const StreamedRun run = forward_stream(in.get(), header, plan, outputs, context);
    for (std::FILE* o : outputs) out.push_back(contents(o));
    out.push_back(format_log_line(run.record));
  } catch (const Error& e) {
    out = {std::string("error: ") + e.what()};
  }
  lines = observer.seen;
  return out;
}

// The same of forward() on the whole image.
std::vector<std::string> whole(const std::string& ppm, const RunPlan& plan, std::vector<std::string>& lines) {
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(ppm.data()), ppm.size());
  PnmReader reader(bytes);
  const PnmHeader header = reader.header();
  RgbImage image = reader.rgb(header);
  Lines observer;
  RunContext context(1, &observer);
  const ForwardResult r = forward(std::move(image), plan, context);
  std::vector<std::string> out;
  for (int c = 0; c < 3; ++c) {
    const std::vector<uint8_t> pgm = pgm_bytes(r.components[c], (int32_t{1} << r.depth[c]) - 1, r.offset[c]);
    out.emplace_back(pgm.begin(), pgm.end());
  }
  out.push_back(format_log_line(r.record));
  lines = observer.seen;
  return out;
}

// The streamed restore of components given as their files' bytes: the
// image's bytes, or the error's message; the progress lines in `lines`.
std::string streamed_restore(const std::array<std::string, 3>& pgm, const LogRecord& record, int32_t threads,
                             std::vector<std::string>& lines, std::FILE* output = nullptr) {
  std::vector<File> in;
  for (const std::string& bytes : pgm) in.push_back(opened(bytes));
  const File made(std::tmpfile(), &std::fclose);
  if (output == nullptr) output = made.get();
  Lines observer;
  RunContext context(threads, &observer);
  std::string out;
  try {
    std::array<ComponentStream, 3> components;
    for (int c = 0; c < 3; ++c) components[c] = check_component_stream(in[c].get(), context);
    const StreamedImage image = inverse_stream(components, record, output, context);
    out = contents(output) + " " + std::to_string(image.width) + "x" + std::to_string(image.height) + " " +
          std::to_string(image.bit_depth);
  } catch (const Error& e) {
    out = std::string("error: ") + e.what();
  }
  lines = observer.seen;
  return out;
}

// The same of inverse() on the whole components.
std::string whole_restore(const std::array<std::string, 3>& pgm, const LogRecord& record,
                          std::vector<std::string>& lines) {
  std::array<WrittenComponent, 3> components;
  Lines observer;
  try {
    for (int c = 0; c < 3; ++c) {
      PnmReader reader(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(pgm[c].data()), pgm[c].size()));
      components[c] = read_pgm(reader);
    }
    RunContext context(1, &observer);
    const RgbImage image = inverse(std::move(components), record, context);
    const std::vector<uint8_t> ppm = ppm_bytes(image);
    lines = observer.seen;
    return std::string(ppm.begin(), ppm.end()) + " " + std::to_string(image.r.cols()) + "x" +
           std::to_string(image.r.rows()) + " " + std::to_string(image.bit_depth);
  } catch (const Error& e) {
    lines = observer.seen;
    return std::string("error: ") + e.what();
  }
}

TEST(ForwardStream, SameBytesAsTheWholeRunAtEveryThreadCount) {
  struct Case {
    int width, height, maxval;
    std::vector<int> transforms;
  };
  // 2^16 samples a band: 4100 wide takes bands of 15 rows, 2^16 wide bands
  // of one row (fewer than threads, where there are more than three).
  const std::vector<Case> cases = {
      {1, 1, 255, {0, 1, 2, 3, 5}},  {9, 1, 255, {1, 5}},         {1, 40, 1023, {2, 5}},
      {4100, 16, 255, {1, 3, 5}},    {4100, 46, 65535, {0}},      {4100, 31, 32767, {1, 3}},
      {65536, 3, 255, {2}},          {65537, 2, 1, {5}},         {33, 17, 127, {0, 1, 2, 3, 5}},
  };
  for (const Case& c : cases) {
    const std::string ppm = gradient_ppm(c.width, c.height, c.maxval, 7);
    for (const int t : c.transforms) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " maxval " + std::to_string(c.maxval) +
                   " transform " + std::to_string(t));
      const RunPlan plan(t, 0, 1);
      std::vector<std::string> expected_lines;
      const std::vector<std::string> expected = whole(ppm, plan, expected_lines);
      const std::array<std::string, 3> pgm = {expected[0], expected[1], expected[2]};
      const LogRecord record = parse_log_line(expected[3]);
      std::vector<std::string> restore_lines;
      const std::string restored = whole_restore(pgm, record, restore_lines);
      for (const int32_t threads : {1, 2, 3, kAutomaticThreads}) {
        std::vector<std::string> lines;
        EXPECT_EQ(streamed(ppm, plan, threads, lines), expected) << "threads " << threads;
        EXPECT_EQ(lines, expected_lines);
        EXPECT_EQ(streamed_restore(pgm, record, threads, lines), restored) << "threads " << threads;
        EXPECT_EQ(lines, restore_lines);
      }
    }
  }
}

TEST(ForwardStream, RasterErrorsComeFirstAsASequentialReadMeetsThem) {
  const std::string ppm10 = gradient_ppm(300, 20, 1023, 3);
  const size_t header10 = ppm10.size() - 300 * 20 * 6;
  std::string bad_late = ppm10;
  bad_late[header10 + 300 * 20 * 6 - 4] = 0x04;  // the last pixel's B 1024
  std::string bad_then_short = bad_late.substr(0, bad_late.size() - 1);
  std::string bad_first = ppm10;
  bad_first[header10] = static_cast<char>(0xFF);
  const std::string ppm8 = gradient_ppm(300, 20, 255, 3);
  struct Case {
    const char* what;
    std::string ppm;
    int transform;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a byte too many", ppm8 + "x", 1, "Error infile too long"},
      {"a byte short", ppm8.substr(0, ppm8.size() - 1), 1, "Error reading val"},
      {"no raster", ppm8.substr(0, ppm8.size() - 300 * 20 * 3), 1, "Error reading val"},
      {"the last sample beyond the depth", bad_late, 1, "Read val out of bpp"},
      {"beyond the depth, then short", bad_then_short, 1, "Read val out of bpp"},
      {"beyond the depth, then long", bad_first + "xy", 1, "Read val out of bpp"},
      {"16 bits that a transform widens", gradient_ppm(8, 8, 65535, 1) + "x", 2, kTooWideMessage},
      {"not P6", "P5\n2 2\n255\nabcd", 1, "Bad input format - not PPM P6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const int32_t threads : {1, 3, kAutomaticThreads}) {
      std::vector<std::string> lines;
      EXPECT_EQ(streamed(c.ppm, RunPlan(c.transform, 0, 1), threads, lines),
                std::vector<std::string>{"error: " + c.message});
      EXPECT_TRUE(lines.empty());
    }
  }
}

TEST(ForwardStream, AFailedWriteIsReportedAfterTheCheck) {
  // Four bands of 15 rows; the second component cannot be written.
  const std::string ppm = gradient_ppm(4100, 60, 255, 2);
  const RunPlan plan(3, 0, 1);
  std::vector<std::string> expected_lines;
  (void)whole(ppm, plan, expected_lines);
  for (const int32_t threads : {1, 2, kAutomaticThreads}) {
    // A pipe takes the header, but no band at its place.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const File unplaced(fdopen(ends[1], "wb"), &std::fclose);
    std::vector<std::string> lines;
    EXPECT_EQ(streamed(ppm, plan, threads, lines, {nullptr, unplaced.get(), nullptr}),
              std::vector<std::string>{"error: Error writting val"});
    EXPECT_EQ(lines, expected_lines);
    close(ends[0]);
  }
}

TEST(ForwardStream, RefusesWhatItDoesNotRun) {
  std::vector<std::string> lines;
  EXPECT_TRUE(plan_streams(RunPlan(1, 0, 5)));
  EXPECT_FALSE(plan_streams(RunPlan(1, 1, 1)));
  RunPlan packed(1, 0, 1);
  packed.set_packing(Packing::on);
  EXPECT_FALSE(plan_streams(packed));
  EXPECT_EQ(streamed(gradient_ppm(4, 4, 255, 1), RunPlan(1, 3, 1), 1, lines),
            std::vector<std::string>{"error: forward_stream() runs RDLS_MODE 0 without packing"});
}

TEST(InverseStream, ErrorsComeInTheOrderOfTheWholeRestore) {
  const RunPlan plan(3, 0, 1);
  std::vector<std::string> lines;
  // 600 x 250 at 10 bits: R at 10 bits, Dg and Db at 11; bands of 109 rows.
  const std::vector<std::string> run = whole(gradient_ppm(600, 250, 1023, 4), plan, lines);
  const LogRecord record = parse_log_line(run[3]);
  const std::array<std::string, 3> pgm = {run[0], run[1], run[2]};
  const auto pgm_of = [](const Plane& p, int32_t maxval) {
    const std::vector<uint8_t> bytes = pgm_bytes(p, maxval);
    return std::string(bytes.begin(), bytes.end());
  };
  const auto with = [&](int c, const std::string& bytes) {
    std::array<std::string, 3> changed = pgm;
    changed[static_cast<size_t>(c)] = bytes;
    return changed;
  };
  std::string above = pgm[0];
  above[above.size() - 2] = 0x04;  // the last sample 1024 + ...
  std::string outside = pgm[1];
  outside[outside.size() - 1] = static_cast<char>(0xFF);
  outside[outside.size() - 2] = 0x07;  // the last Dg 2047
  const struct {
    const char* what;
    std::array<std::string, 3> pgm;
    LogRecord record;
  } cases[] = {
      {"a component short", with(1, pgm[1].substr(0, pgm[1].size() - 1)), record},
      {"a component too long", with(2, pgm[2] + "x"), record},
      {"a sample above maxval", with(0, above), record},
      {"not P5", with(0, "P6" + pgm[0].substr(2)), record},
      {"sizes that differ", with(2, pgm_of(Plane(250, 599), 2047)), record},
      {"a maxval that is not 2^depth - 1", with(2, pgm_of(Plane(250, 600), 2000)), record},
      {"depths that do not agree", with(1, pgm_of(Plane(250, 600), 1023)), record},
      {"a restored sample outside the depth", with(1, outside), record},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> expected_lines;
    const std::string expected = whole_restore(c.pgm, c.record, expected_lines);
    ASSERT_EQ(expected.rfind("error: ", 0), 0u) << expected.substr(0, 40);
    for (const int32_t threads : {1, 3, kAutomaticThreads}) {
      EXPECT_EQ(streamed_restore(c.pgm, c.record, threads, lines), expected);
      EXPECT_EQ(lines, expected_lines);
    }
  }
  // A failed write after the lines, as the whole restore writes at the end.
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const File unplaced(fdopen(ends[1], "wb"), &std::fclose);
  std::vector<std::string> expected_lines;
  (void)whole_restore(pgm, record, expected_lines);
  EXPECT_EQ(streamed_restore(pgm, record, kAutomaticThreads, lines, unplaced.get()), "error: Error writting val");
  EXPECT_EQ(lines, expected_lines);
  close(ends[0]);
  EXPECT_FALSE(record_streams(parse_log_line("x.ppm\t3\t3\t1\t0\t0\t0\t0\t0\t5\t0\t0\t0\t0")));
}

}  // namespace
}  // namespace lumasift::test
