// The files of one forward run as the tools that write components handle
// them (lumasift, lumasift_choose): the input PPM, the three components and
// the filters log named on the command line. The input is opened first,
// then every output is admitted (not the input, not another output, a place
// that can be written) before the input is read; the components are written
// under temporary names and put in place together with the log line, all or
// nothing (lumasift/output_files.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/output_files.h"
#include "lumasift/plan.h"

namespace lumasift {

class ForwardFiles {
 public:
  // Fails with "Cannot open input", then as OutputTarget and LogAppender do.
  ForwardFiles(const std::string& input, const std::array<std::string, 3>& components, const std::string& log);
  ~ForwardFiles();
  ForwardFiles(const ForwardFiles&) = delete;
  ForwardFiles& operator=(const ForwardFiles&) = delete;

  // The input image, read once: a P6 header ("Bad input format - not PPM
  // P6"), checked against `plan`'s transform where one is given
  // (check_input_depth) before the raster is read; the raster within the
  // memory the run may use at `bytes_per_pixel`; nothing after it ("Error
  // infile too long").
  [[nodiscard]] RgbImage read_image(uint64_t bytes_per_pixel, const RunPlan* plan = nullptr);

  // Writes the components of `result` and commits them with its log line
  // (the input's path as given): once begun, an interrupt waits for the
  // commit. Fails with "Cannot replace output" where the files could not be
  // put in place (every one left as it was).
  void commit(ForwardResult& result);

 private:
  std::string input_path_;
  std::FILE* input_;
  RunFiles files_;
  std::array<std::optional<OutputTarget>, 3> components_;
  std::optional<LogAppender> log_;
};

}  // namespace lumasift
