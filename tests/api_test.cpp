// The library's public interface against the command-line tool: the same
// components, filters, extra bits and log line for every transform and
// several modes; the inverse giving the image back; every error thrown as
// lumasift::Error with the tool's message and its code, the process going on; progress
// and cancellation through the observer.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lumasift/lumasift.h"
#include "test_support.h"
#include "toolkit/script_compressor.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// The PGM file the tool writes for a component.
std::string pgm_bytes(const WrittenComponent& c) {
  // The header carries columns before rows, as PGM requires, though the library's own calls take
  // rows first.
  std::string s = "P5\n" + std::to_string(c.samples.cols()) + " " + std::to_string(c.samples.rows()) + "\n" +
                  std::to_string(c.maxval) + "\n";
  for (size_t k = 0; k < c.samples.size(); ++k) {
    const int32_t v = c.samples.data()[k];
    // PGM samples take two bytes, high byte first, once the maximum exceeds 255. A 10-bit sample
    // of 1023 is written as 0x03 0xFF.
    if (c.maxval > 255) s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v & 0xFF));
  }
  return s;
}

// The planes use seed, seed + 1 and seed + 2, so seeds given to different images in one test
// should lie at least 3 apart if no plane is to be generated from the same seed.
RgbImage noisy_image(int32_t rows, int32_t cols, int32_t bit_depth, uint32_t seed) {
  const int32_t max_value = (1 << bit_depth) - 1;
  return {noise_plane(rows, cols, max_value, seed), noise_plane(rows, cols, max_value, seed + 1),
          noise_plane(rows, cols, max_value, seed + 2), bit_depth};
}

// A plan as the tool makes one: RDLS_MODE 1000 priced by the compressor
// script of the current folder.
RunPlan tool_plan(int32_t transform, int32_t mode, int32_t iterations, Engine engine = Engine::fast, int32_t jobs = 0,
                  int32_t timeout = 0) {
  // The timeout is given twice, once to the plan's compressor settings and once to the script
  // compressor itself. The range checks on jobs and timeout are tested through these plans.
  RunPlan plan(transform, mode, iterations);
  plan.set_engine(engine);
  plan.set_compressor({jobs, timeout, std::nullopt, make_script_compressor(timeout)});
  return plan;
}

// Runs in a fresh folder holding a compressor script, for RDLS_MODE 1000.
class ApiTest : public testing::Test {
 protected:
  // The current folder belongs to the whole process, so the old one is saved before the change.
  // The destructor returns to it before dir_ is destroyed, as members go only after the
  // destructor's body has run.
  ApiTest() : saved_(fs::current_path()) {
    fs::current_path(dir_.path());
    write_file(dir_ / "lumasift_extcompress.bat", "gzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  }
  ~ApiTest() override { fs::current_path(saved_); }

  TempDir dir_;

 private:
  fs::path saved_;
};

// Each combination runs once through the tool and once through the library on the same samples,
// then the library's own output goes through the inverse. Both log and component files are
// compared byte for byte.
TEST_F(ApiTest, ForwardMatchesTheToolAndInverseRestores) {
  struct Image {
    const char* name;
    RgbImage image;
    std::vector<int32_t> modes;
  };
  // The 200x201 image is there for mode 103, which works on a subset from 200 x 200 on; the 12x16
  // image runs the same mode below that size.
  const Image images[] = {
      {"8-bit 20x24", noisy_image(20, 24, 8, 5), {0, 3, 1000}},
      {"10-bit 12x16", noisy_image(12, 16, 10, 9), {0, 3, 103}},
      {"8-bit 200x201", noisy_image(200, 201, 8, 13), {103}},
  };
  for (const Image& img : images) {
    write_file(dir_ / "in.ppm", make_ppm(img.image.r, img.image.g, img.image.b, (1 << img.image.bit_depth) - 1));
    // Transform 4 is left out because the library refuses it, as the error test below shows.
    for (const int32_t transform : {0, 1, 2, 3, 5}) {
      for (const int32_t mode : img.modes) {
        SCOPED_TRACE(std::string(img.name) + " transform " + std::to_string(transform) + " mode " +
                     std::to_string(mode));
        const int32_t iterations = mode == 1000 ? 1 : 2;
        const RunResult tool = run_binary(lumasift_bin(),
                                          {std::to_string(transform), std::to_string(mode), std::to_string(iterations),
                                           "in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"},
                                          dir_.path());
        ASSERT_EQ(tool.status, 0) << tool.err;
        const ForwardResult fwd = forward(img.image, tool_plan(transform, mode, iterations));
        const std::array<WrittenComponent, 3> written = written_components(fwd);
        // The comparison sits inside EXPECT_TRUE so that a failure prints the component number and
        // not two binary files.
        for (int c = 0; c < 3; ++c) {
          EXPECT_TRUE(pgm_bytes(written[c]) == read_file(dir_ / ("c" + std::to_string(c + 1) + ".pgm"))) << c + 1;
        }
        // An image passed in memory has no file name, while the tool logs the one it was given.
        // The path is filled in before the lines are compared.
        LogRecord record = fwd.record;
        record.input_path = "in.ppm";
        EXPECT_EQ(format_log_line(record) + "\n", read_file(dir_ / "log.txt"));
        // Removing the log gives the next combination a fresh file, so the comparison is with a
        // single line.
        fs::remove(dir_ / "log.txt");
        // Mode 0 yields no bit estimate and reports NaN; the other modes must report a number.
        EXPECT_EQ(std::isnan(fwd.bits), mode == 0);

        // The inverse needs only the written components and the record, which carries the
        // transform, the filters and the depth.
        const RgbImage back = inverse(written, fwd.record);
        EXPECT_EQ(back.bit_depth, img.image.bit_depth);
        EXPECT_TRUE(back.r == img.image.r && back.g == img.image.g && back.b == img.image.b);
      }
    }
  }
}

// PNM files and a run's files by their paths: the tool's bytes, read back as
// the tools read them; an error names the file and leaves what was there.
TEST_F(ApiTest, FilesByTheirPaths) {
  const RgbImage image = noisy_image(14, 17, 10, 3);
  write_file(dir_ / "in.ppm", make_ppm(image.r, image.g, image.b, 1023));
  const RgbImage read = read_ppm_file("in.ppm");
  EXPECT_TRUE(read.r == image.r && read.g == image.g && read.b == image.b && read.bit_depth == 10);
  const RunResult tool =
      run_binary(lumasift_bin(), {"5", "3", "1", "in.ppm", "c1.pgm", "c2.pgm", "c3.pgm", "log.txt"}, dir_.path());
  ASSERT_EQ(tool.status, 0) << tool.err;
  const ForwardResult fwd = forward(read_ppm_file("in.ppm"), {5, 3, 1});
  // The input name is passed so that the log line can equal the tool's, which names in.ppm.
  write_run_files(fwd, {"d1.pgm", "d2.pgm", "d3.pgm"}, "log2.txt", "in.ppm");
  for (const char* c : {"1", "2", "3"}) {
    EXPECT_TRUE(read_file(dir_ / (std::string("c") + c + ".pgm")) == read_file(dir_ / (std::string("d") + c + ".pgm")));
  }
  EXPECT_EQ(read_file(dir_ / "log2.txt"), read_file(dir_ / "log.txt"));
  // The components are read back from disk, so the restored image also proves that the files
  // written keep all that the inverse needs.
  const std::array<WrittenComponent, 3> components = {read_pgm_file("d1.pgm"), read_pgm_file("d2.pgm"),
                                                      read_pgm_file("d3.pgm")};
  write_ppm_file("back.ppm", inverse(components, fwd.record));
  EXPECT_EQ(read_file(dir_ / "back.ppm"), read_file(dir_ / "in.ppm"));
  write_pgm_file("e1.pgm", components[0]);
  EXPECT_TRUE(read_file(dir_ / "e1.pgm") == read_file(dir_ / "c1.pgm"));

  EXPECT_EQ(fatal_message([] { (void)read_ppm_file("missing.ppm"); }),
            "Cannot open input 'missing.ppm': No such file or directory");
  EXPECT_EQ(fatal_message([] { (void)read_ppm_file("d1.pgm"); }), "Bad input format - not PPM P6");
  EXPECT_EQ(fatal_message([] { (void)read_pgm_file("in.ppm"); }), "Bad component format - not PGM P5");
  // The first two paths can be opened and the third cannot, so this call fails with some outputs
  // already named and existing.
  EXPECT_EQ(fatal_message([&] { write_run_files(fwd, {"d1.pgm", "d2.pgm", "no/such/d3.pgm"}, "log2.txt"); }),
            "Cannot open output");
  EXPECT_EQ(fatal_message([&] { write_run_files(fwd, {"d1.pgm", "d2.pgm", "d1.pgm"}, "log2.txt"); }),
            "Two outputs are the same file");
  // Both failed calls named d1.pgm and log2.txt. A file left empty or a log line added by either
  // of them would show here.
  EXPECT_TRUE(read_file(dir_ / "d1.pgm") == read_file(dir_ / "c1.pgm"));
  EXPECT_EQ(read_file(dir_ / "log2.txt"), read_file(dir_ / "log.txt"));
}

// Library calls in several threads at once give what each gives alone; in
// RDLS_MODE 1000 the calls that share the current folder take turns, and the
// one that waits is told so through its observer.
TEST_F(ApiTest, CallsInThreadsGiveTheResultsOfCallsAlone) {
  struct Notices final : Observer {
    void progress(std::string_view) override {}
    void notice(std::string_view line) override {
      // One observer is shared by the four threads, so notices may arrive at the same time and the
      // vector needs the lock.
      const std::lock_guard<std::mutex> lock(mutex);
      lines.emplace_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
  };
  // The subset modes take their subset from 200 x 200 on.
  const RgbImage large = noisy_image(230, 250, 8, 41);
  const RgbImage small = noisy_image(10, 12, 8, 43);
  // The short sleep keeps each run in the folder long enough for the others to meet it. Without a
  // wait there would be no notice, and the check for one below would fail.
  write_file(dir_ / "lumasift_extcompress.bat", "sleep 0.01\ngzip -9 -n -c ___uncompressed___.tmp > ___compressed___.tmp\n");
  struct Case {
    const char* what;
    // Held by reference, so the images must outlive the cases; both are declared before them.
    const RgbImage& image;
    RunPlan settings;
  };
  const Case cases[] = {
      {"LDgEb 103, fast", large, {5, 103, 2}},
      {"LDgEb 103, reference", large, tool_plan(5, 103, 2, Engine::reference)},
      {"RCT 203, fast", large, {1, 203, 2}},
      {"RCT 203, reference", large, tool_plan(1, 203, 2, Engine::reference)},
      {"RDgDb 1000 in one folder", small, tool_plan(3, 1000, 1)},
  };
  constexpr int kThreads = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ForwardResult alone = forward(c.image, c.settings);
    // Results and errors are sized before the threads start. Each thread then writes only its own
    // element and nothing moves, so no lock is needed.
    std::vector<ForwardResult> results(kThreads);
    std::vector<std::string> errors(kThreads);
    Notices notices;
    std::vector<std::thread> threads;
    for (int k = 0; k < kThreads; ++k) {
      // The index is captured by value because the loop changes k while threads start. Exceptions
      // are caught inside the thread, since one that escaped would end the whole process.
      threads.emplace_back([&, k] {
        try {
          results[k] = forward(c.image, c.settings, &notices);
        } catch (const std::exception& e) {
          errors[k] = e.what();
        }
      });
    }
    // Everything below reads what the threads wrote, including the notices without their lock, so
    // all must have finished first.
    for (std::thread& t : threads) t.join();
    for (int k = 0; k < kThreads; ++k) {
      EXPECT_EQ(errors[k], "");
      EXPECT_EQ(format_log_line(results[k].record), format_log_line(alone.record)) << "thread " << k;
      EXPECT_EQ(results[k].bits, alone.bits) << "thread " << k;
      EXPECT_TRUE(results[k].components == alone.components) << "thread " << k;
    }
    // A notice is allowed in any case but must be this line. Only in mode 1000 must there be at
    // least one.
    for (const std::string& line : notices.lines) {
      EXPECT_EQ(line, "lumasift: waiting for another RDLS_MODE 1000 run in this folder to finish\n");
    }
    if (c.settings.rdls_mode() == 1000) {
      EXPECT_FALSE(notices.lines.empty());
    }
  }
  // The script alone may remain: a leftover work file or folder from any of the runs would add an
  // entry.
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"lumasift_extcompress.bat"});
}

// Records progress lines; asks to stop after `stop_after` of them.
class Recorder final : public Observer {
 public:
  // The default limit is never reached, so such a recorder only collects lines.
  explicit Recorder(size_t stop_after = SIZE_MAX) : stop_after_(stop_after) {}
  void progress(std::string_view line) override { lines.emplace_back(line); }
  // The answer depends on the lines received so far, which makes the stop fall at a set point of
  // the run and not at a moment in time.
  bool cancelled() override { return lines.size() >= stop_after_; }
  std::vector<std::string> lines;

 private:
  size_t stop_after_;
};

TEST_F(ApiTest, ProgressLinesAndCancellation) {
  const RgbImage image = noisy_image(16, 16, 8, 21);
  Recorder all;
  // The count below is 2401 * 4 = 9604 search lines, then three for the final pass, three for the
  // inverse and one for the check: 9611 in all.
  const ForwardResult fwd = forward(image, {1, 3, -1000}, &all);
  // 2,401 combinations of three lines and a line each, the final pass, the
  // inverse pass and the check.
  ASSERT_EQ(all.lines.size(), 2401u * 4 + 7);
  EXPECT_EQ(all.lines.front(), "component: 1 \n");
  EXPECT_EQ(all.lines.back(), "Transform reversibility check ok.\n");
  EXPECT_EQ(all.lines[3].rfind("after combination 1 ( 0 0 0 0 ) bits ", 0), 0u) << all.lines[3];

  Recorder stopper(100);
  EXPECT_THROW((void)forward(image, {1, 3, -1000}, &stopper), Cancelled);
  // Exactly 100 lines means that none is sent once the observer has asked to stop.
  EXPECT_EQ(stopper.lines.size(), 100u);
  // The library is usable again at once, with the same result.
  EXPECT_EQ(forward(image, {1, 3, -1000}).record.filters, fwd.record.filters);
}

// The compressor job count passes through: the same result with three jobs
// as with one, and a run cancelled while scripts run in their private
// folders leaves none of them behind.
TEST_F(ApiTest, CompressorJobs) {
  const RgbImage image = noisy_image(10, 12, 8, 31);
  const ForwardResult one = forward(image, tool_plan(1, 1000, 2));
  const ForwardResult three = forward(image, tool_plan(1, 1000, 2, Engine::fast, 3));
  EXPECT_EQ(three.record.filters, one.record.filters);
  EXPECT_EQ(three.bits, one.bits);
  EXPECT_TRUE(three.components == one.components);

  // Forty lines end the run early in its search, with three script jobs allowed. The folder
  // listing then shows whether the cancelled run cleaned up after itself.
  Recorder stopper(40);
  EXPECT_THROW((void)forward(image, tool_plan(1, 1000, -1000, Engine::fast, 3), &stopper), Cancelled);
  std::vector<std::string> left;
  for (const fs::directory_entry& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"lumasift_extcompress.bat"});
}

TEST_F(ApiTest, ErrorsAreThrownWithTheToolsMessagesAndCodes) {
  const RgbImage image = noisy_image(4, 5, 8, 3);
  // Each faulty input is a copy of a good one with a single thing wrong: a blue plane of 6 columns
  // beside 5, or a sample of 256 where 8 bits end at 255.
  RgbImage ragged = image;
  ragged.b = Plane(4, 6);
  RgbImage too_bright = image;
  too_bright.g.at(1, 1) = 256;
  RgbImage sixteen = noisy_image(2, 2, 16, 1);
  const ForwardResult fwd = forward(image, {2, 3, 1});
  LogRecord bad_filter = fwd.record;
  bad_filter.filters[0][0] = 3;  // step 1 replaces component 1
  std::array<WrittenComponent, 3> short_component = written_components(fwd);
  // The image is 4 by 5, so a 4 by 4 third component no longer matches the other two.
  short_component[2].samples = Plane(4, 4);

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string message;
    ErrorCode code;
  };
  // The job and timeout values lie just outside their limits: -1 and 65, -1 and 86401. Some of
  // these cases use mode 3, which shows that the settings are checked even when the mode is not
  // 1000.
  const Case cases[] = {
      {"transform 4",
       [&] {
         (void)forward(image, {4, 0, 0});
       },
       "In main() bad TRANSF_TYPE", ErrorCode::bad_arguments},
      {"mode 4",
       [&] {
         (void)forward(image, {1, 4, 0});
       },
       "estimate_bits_component_RDLS_MODE() bad RDLS_MODE", ErrorCode::bad_arguments},
      {"planes differ",
       [&] {
         (void)forward(ragged, {1, 0, 0});
       },
       "Image planes differ in size", ErrorCode::bad_arguments},
      {"sample above the depth",
       [&] {
         (void)forward(too_bright, {1, 0, 0});
       },
       "Read val out of bpp", ErrorCode::bad_input},
      {"16 bits with YCoCg-R",
       [&] {
         (void)forward(sixteen, {2, 0, 0});
       },
       "Output component would exceed 16 bits per sample", ErrorCode::too_wide},
      {"depth 0",
       [&] {
         (void)forward(RgbImage{image.r, image.g, image.b, 0}, {0, 0, 0});
       },
       "Bit depth must be 1 to 16", ErrorCode::bad_arguments},
      {"filter at the replaced component", [&] { (void)inverse(written_components(fwd), bad_filter); },
       "Log line: filter at step 1 component 1, which that step replaces", ErrorCode::bad_input},
      {"components differ in size", [&] { (void)inverse(short_component, fwd.record); }, "Components differ in size",
       ErrorCode::bad_input},
      {"log line with a missing field", [&] { (void)parse_log_line("a.ppm\t1\t0\t0\t0"); },
       "Log line has 5 fields, expected at least 14", ErrorCode::bad_input},
      {"negative compressor jobs", [&] { (void)forward(image, tool_plan(1, 1000, 1, Engine::fast, -1)); },
       "compressor_jobs must be from 0 (automatic) to 64", ErrorCode::bad_arguments},
      {"65 compressor jobs", [&] { (void)forward(image, tool_plan(1, 3, 1, Engine::fast, 65)); },
       "compressor_jobs must be from 0 (automatic) to 64", ErrorCode::bad_arguments},
      {"compressor timeout above a day", [&] { (void)forward(image, tool_plan(1, 1000, 1, Engine::fast, 1, 86401)); },
       "compressor_timeout_seconds must be from 0 (no limit) to 86400", ErrorCode::bad_arguments},
      {"negative compressor timeout", [&] { (void)forward(image, tool_plan(1, 3, 1, Engine::fast, 1, -1)); },
       "compressor_timeout_seconds must be from 0 (no limit) to 86400", ErrorCode::bad_arguments},
      {"estimate with levels 3", [&] { (void)estimate_bits(image.r, 3, 3); },
       "levels must be a power of two from 2 to 131072", ErrorCode::bad_arguments},
      {"compressor writes nothing",
       [&] {
         // This script succeeds but writes no output. It stays in the folder afterwards, which
         // does not matter to the next case, as that one has no compressor.
         write_file(dir_ / "lumasift_extcompress.bat", "true\n");
         (void)forward(image, tool_plan(3, 1000, 1));
       },
       "get_actual_compressed_file_size_in_bits() compressed file empty or missing", ErrorCode::compressor},
      {"RDLS_MODE 1000 without a compressor",
       [&] {
         (void)forward(image, {3, 1000, 1});
       },
       kNoCompressorMessage, ErrorCode::bad_arguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The call runs twice, once for the message and once for the code, so each case must fail the
    // same way when repeated.
    EXPECT_EQ(fatal_message(c.call), c.message);
    EXPECT_EQ(error_code_of(c.call), c.code);
  }
}

TEST_F(ApiTest, EstimateBitsPricesOneComponent) {
  // A plane with one value costs exactly 0 bits in mode 1, so equality is tested. For mode 3 the
  // test asks only that noise costs more than the flat plane.
  const Plane flat(30, 30, 7);
  const Plane noisy = noise_plane(30, 30, 255, 4);
  EXPECT_EQ(estimate_bits(flat, 1, 256), 0.0);
  EXPECT_GT(estimate_bits(noisy, 3, 256), estimate_bits(flat, 3, 256));
  // Mode 1000: eight bits per byte of what the script writes.
  write_file(dir_ / "lumasift_extcompress.bat", "printf 12345 > ___compressed___.tmp\n");
  // The script writes five bytes whatever the plane holds, and 5 * 8 = 40 bits.
  EXPECT_EQ(estimate_bits(noisy, 1000, 256, 0, {.external = make_script_compressor()}), 40.0);
}

// The memory the check counts for a run's settings is at least what such
// runs were seen to reach at their peak (resident bytes a pixel on photos),
// and grows with the compressor measurements under way at once.
TEST(MemoryNeed, CountsAtLeastTheMeasuredPeaks) {
  const int32_t width = 8000;
  const int32_t height = 6250;  // 50 MP
  // 8000 * 6250 is 50,000,000 pixels, so a figure of 30 bytes a pixel asks for at least 1.5
  // billion bytes.
  const double pixels = double{width} * height;
  struct Case {
    RunPlan plan;
    double seen;  // bytes a pixel
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, 30.0},
      {{1, 3, 2}, 54.0},
      {{2, 3, kExhaustiveIterations}, 55.8},
      {{1, 103, 2}, 38.6},
      {tool_plan(2, 3, 1, Engine::reference), 44.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plan.transform()) + " " + std::to_string(c.plan.rdls_mode()) + " " +
                 std::to_string(c.plan.iterations()));
    EXPECT_GE(static_cast<double>(forward_memory_need(c.plan, width, height)), c.seen * pixels);
  }
  // Plans that use this codec are tried only where the build offers it; elsewhere this part is
  // skipped without failing.
  if (codecs::codec_available(codecs::Codec::jxl)) {
    RunPlan one(3, 1000, 1);
    one.set_compressor({1, 0, codecs::Codec::jxl});
    // Copying the plan and replacing only its compressor settings leaves the job count as the one
    // difference, so the gap in memory comes from the second job. It must be at least 40 *
    // 50,000,000 = 2 billion bytes.
    RunPlan two = one;
    two.set_compressor({2, 0, codecs::Codec::jxl});
    EXPECT_GE(static_cast<double>(forward_memory_need(one, width, height)), 88.0 * pixels);
    // Two encodings at once, where the run has two threads for them.
    EXPECT_GE(forward_memory_need(two, width, height, 2) - forward_memory_need(one, width, height, 2),
              static_cast<uint64_t>(40.0 * pixels));
  }
}

}  // namespace
}  // namespace lumasift::test
