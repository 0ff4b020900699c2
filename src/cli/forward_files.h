// The files of one forward run as the tools that write components handle
// them (lumasift, lumasift_choose): the input PPM, the three components and
// the filters log named on the command line. The input is opened first,
// then every output is admitted (not the input, not another output, a place
// that can be written) before the input is read; the components are written
// under temporary names and put in place together with the log line, all or
// nothing (files/output_files.h).
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "files/output_files.h"
#include "lumasift/context.h"
#include "lumasift/error.h"
#include "lumasift/forward.h"
#include "lumasift/image.h"
#include "lumasift/plan.h"

namespace lumasift {

class ForwardFiles {
 public:
  // Fails with "Cannot open input", then as OutputTarget and LogAppender do.
  // A report path, where given, is an output too, admitted after the log.
  // `opened`, where given, is the input already opened by the caller (which
  // hands it over).
  ForwardFiles(const std::string& input, const std::array<std::string, 3>& components, const std::string& log,
               const std::string& report = "", std::FILE* opened = nullptr);
  ~ForwardFiles();
  ForwardFiles(const ForwardFiles&) = delete;
  ForwardFiles& operator=(const ForwardFiles&) = delete;

  // The input image, read once: a P6 header ("Bad input format - not PPM
  // P6"), checked against `plan`'s transform where one is given
  // (check_input_depth) before the raster is read; the raster only where
  // the memory the run needs for an image of the header's width and height
  // (`memory_need`, in bytes) is within memory_limit_bytes(threads) ("Out
  // of memory" before it is read); nothing after it ("Error infile too
  // long"). The samples are laid out on `context`'s threads where one is
  // given.
  [[nodiscard]] RgbImage read_image(const std::function<uint64_t(int32_t width, int32_t height)>& memory_need,
                                    int32_t threads, const RunPlan* plan = nullptr, RunContext* context = nullptr);
  // The maxval of the input's header, once read_image() has read it.
  [[nodiscard]] int32_t input_maxval() const noexcept { return input_maxval_; }
  // Whether the run writes a report.
  [[nodiscard]] bool reporting() const noexcept { return !report_path_.empty(); }
  // The input, open until read_image() has read it.
  [[nodiscard]] std::FILE* input() const noexcept { return input_; }

  // Writes the components of `result` and commits them with its log line
  // (the input's path as given) and, where a report path was given, the
  // report that `report` makes of the result: once begun, an interrupt
  // waits for the commit. Fails with "Cannot replace output" where the
  // files could not be put in place (every one left as it was).
  void commit(ForwardResult& result, const std::function<std::string(const ForwardResult&)>& report = {});

  // Whether run_streamed() can run `plan`: a plain run (plan_streams) of an
  // input that is a regular file, without a report (whose checksums are
  // of whole components).
  [[nodiscard]] bool streams(const RunPlan& plan) const;
  // The run of `plan` in bands (forward_stream): the header read and
  // checked as read_image() checks it, the components written as the run
  // goes, then committed with the log line as commit() commits them.
  void run_streamed(const RunPlan& plan, RunContext& context);

  // Runs `run` (the run once the files are open). Where it fails (not
  // interrupted), puts the record `failure` makes of the error ("Out of
  // memory" for std::bad_alloc) in place at the report path, if one was
  // given, alone and as the commit would, then passes the failure on. A
  // record that cannot be written, or whose path now leads to another file
  // than at the start, is left out.
  void run_reporting_failure(const std::function<void()>& run,
                             const std::function<std::string(const Error&)>& failure);

 private:
  // Commits the components written (and the report, where one is) with
  // the log line of `record`, which gets the input's path.
  void commit_written(LogRecord& record);
  void commit_failure_report(const std::string& text) noexcept;

  std::string input_path_;
  std::FILE* input_;
  int32_t input_maxval_ = 0;
  RunFiles files_;
  std::array<std::optional<OutputTarget>, 3> components_;
  std::optional<LogAppender> log_;
  std::string report_path_;
  std::string report_target_;  // the file the report path led to at the start
  std::optional<OutputTarget> report_;
};

}  // namespace lumasift
