// The files of a forward run (forward_files.h): opened and admitted, the
// input read within the memory limit, the outputs committed together.
#include "cli/forward_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

#include "guard/memory_limit.h"
#include "guard/run_guard.h"
#include "lumasift/error.h"
#include "lumasift/log_line.h"
#include "lumasift/pnm.h"
#include "lumasift/stream.h"

namespace lumasift {

ForwardFiles::ForwardFiles(const std::string& input, const std::array<std::string, 3>& components,
                           const std::string& log, const std::string& report, std::FILE* opened)
    : input_path_(input), input_(opened != nullptr ? opened : std::fopen(input.c_str(), "rb")), report_path_(report) {
  if (input_ == nullptr) throw Error(ErrorCode::io, "Cannot open input");
  files_.add_input(input_);
  try {
    for (int c = 0; c < 3; ++c) components_[c].emplace(components[c], files_);
    log_.emplace(log, files_);
    if (!report.empty()) {
      report_.emplace(report, files_);
      report_target_ = report_->target();
    }
  } catch (...) {
    std::fclose(input_);
    throw;
  }
}

ForwardFiles::~ForwardFiles() {
  if (input_ != nullptr) std::fclose(input_);
}

RgbImage ForwardFiles::read_image(const std::function<uint64_t(int32_t, int32_t)>& memory_need, int32_t threads,
                                  const RunPlan* plan, RunContext* context) {
  RgbImage image;
  {
    PnmReader reader(input_);
    const PnmHeader header = reader.header();
    if (header.magic != '6') throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
    input_maxval_ = header.maxval;
    // P5 samples hold at most 16 bits: refuse before any work is done.
    if (plan != nullptr) check_input_depth(*plan, sample_bits(header.maxval));
    // The need of the image the header declares, as bytes per pixel, so
    // that a stream is stopped as soon as what has arrived is too much.
    const uint64_t pixels = static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height);
    const uint64_t need = memory_need(header.width, header.height);
    const uint64_t per_pixel = std::max<uint64_t>(1, need / pixels + (need % pixels != 0 ? 1 : 0));
    image = context != nullptr ? reader.rgb(header, {memory_limit_bytes(threads), per_pixel}, *context)
                            : reader.rgb(header, {memory_limit_bytes(threads), per_pixel});
    if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
  }
  std::fclose(input_);
  input_ = nullptr;
  return image;
}

namespace {

void write_text(OutputTarget& target, const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), target.file()) != text.size()) {
    throw Error(ErrorCode::io, "Error writting val");
  }
  // Closing flushes what fwrite() may only have buffered, so a full disk can show up here rather
  // than above.
  target.close();
}

}  // namespace

void ForwardFiles::commit(ForwardResult& result, const std::function<std::string(const ForwardResult&)>& report) {
  for (int c = 0; c < 3; ++c) {
    write_pgm(components_[c]->file(), result.components[c], (int32_t{1} << result.depth[c]) - 1, result.offset[c]);
    components_[c]->close();
  }
  result.record.input_path = input_path_;
  if (report_) write_text(*report_, report ? report(result) : std::string());
  commit_written(result.record);
}

void ForwardFiles::commit_written(LogRecord& record) {
  record.input_path = input_path_;
  std::vector<const OutputTarget*> outputs = {&*components_[0], &*components_[1], &*components_[2]};
  if (report_) outputs.push_back(&*report_);
  // An interrupt from here on waits for the run to end.
  begin_commit();
  if (!commit_run(outputs, &*log_, format_log_line(record) + "\n")) {
    throw Error(ErrorCode::io, "Cannot replace output");
  }
  report_.reset();
}

bool ForwardFiles::streams(const RunPlan& plan) const {
  // Bands are written at their places: the components must be files
  // (their temporaries), not pipes or devices.
  const auto regular = [](std::FILE* f) {
    struct stat st {};
    return f != nullptr && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
  };
  if (!plan_streams(plan) || reporting() || !regular(input_)) return false;
  return std::all_of(components_.begin(), components_.end(), [&](const auto& c) { return regular(c->file()); });
}

void ForwardFiles::run_streamed(const RunPlan& plan, RunContext& context) {
  StreamedRun run;
  {
    PnmReader reader(input_);
    const PnmHeader header = reader.header();
    if (header.magic != '6') throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
    input_maxval_ = header.maxval;
    run = forward_stream(input_, header, plan,
                         {components_[0]->file(), components_[1]->file(), components_[2]->file()}, context);
  }
  std::fclose(input_);
  input_ = nullptr;
  for (int c = 0; c < 3; ++c) components_[c]->close();
  commit_written(run.record);
}

void ForwardFiles::run_reporting_failure(const std::function<void()>& run,
                                         const std::function<std::string(const Error&)>& failure) {
  // Exceptions of other types, such as std::system_error, match no handler here and pass through
  // without a record.
  try {
    run();
  } catch (const Interrupted&) {
    throw;
  } catch (const Error& e) {
    commit_failure_report(failure(e));
    throw;
  } catch (const std::bad_alloc&) {
    commit_failure_report(failure(Error(ErrorCode::out_of_memory, "Out of memory")));
    throw;
  }
}

void ForwardFiles::commit_failure_report(const std::string& text) noexcept {
  if (report_path_.empty()) return;
  try {
    // A target of its own: the one the run opened may have been written,
    // or put back by a commit that failed. The path was admitted then, and
    // must still lead to the same file (not through a link put there since).
    report_.reset();
    RunFiles files;
    OutputTarget target(report_path_, files);
    if (target.target() != report_target_) return;
    write_text(target, text);
    begin_commit();
    (void)commit_run({&target}, nullptr, "");
  } catch (...) {  // the run's own error is the one to report
  }
}

}  // namespace lumasift
