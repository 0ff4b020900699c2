// The candidates of one choose() call, run in a few parts on the run
// context's threads: each part takes the next candidate in table order,
// runs it on a copy of the image, prices it and hands it back; the best so
// far is kept by (bits, table position), so the outcome does not depend on
// which part ends first.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <optional>
#include <vector>

#include "choose/pricing.h"
#include "lumasift/choose.h"
#include "lumasift/context.h"
#include "pipeline/sample_forward.h"

namespace lumasift::choosing {

// The image with its levels packed, and the tables it was packed with.
struct PackedInput {
  RgbImage image;
  LevelTables tables;
};

class CandidateRunner {
 public:
  // `table` lists the candidates in table order; the image, its packed form
  // (where a candidate is packed), the settings (checked) and the context
  // must outlive the runner.
  CandidateRunner(const RgbImage& image, const PackedInput* packed, const ChooseSettings& settings,
                  std::vector<Candidate> table, RunContext& context);

  [[nodiscard]] size_t size() const noexcept { return table_.size(); }

  // Runs every candidate, `parallel` at a time (the caller's thread among
  // them); throws the error of the first candidate in table order that
  // failed, or "Every candidate was skipped: REASON".
  [[nodiscard]] ChooseResult run(int32_t parallel);

 private:
  // What a forward run tells the caller's observer: whether to stop, and
  // its notices; its progress lines stay with the candidate.
  class Relay final : public Observer {
   public:
    explicit Relay(CandidateRunner& runner) noexcept : runner_(runner) {}
    void progress(std::string_view) override {}
    bool wants_progress() override { return false; }
    bool cancelled() override;
    void notice(std::string_view line) override;

   private:
    CandidateRunner& runner_;
  };

  void work();
  void run_one(size_t k);
  // Records candidate k's outcome and reports the lines now due.
  void finished(size_t k, std::optional<ForwardResult> result);
  void failed(size_t k, std::exception_ptr error);
  // The price of a run's components where it is known without pricing them:
  // the search's own total in the measure's RDLS_MODE, or the price of a
  // candidate with the same components (one of the same transform, filters
  // and extra bits).
  std::optional<double> known_price(const ForwardResult& result);
  // Under mutex_: whether the caller's context or observer asks to stop
  // (the observer is asked until it says yes once, and then the candidates'
  // context is cancelled).
  bool cancelled_locked();

  const RgbImage& image_;
  const PackedInput* packed_;
  // The image in 16-bit samples, made for the first candidate whose run
  // holds them and read by every such candidate after it.
  std::once_flag narrow_made_;
  SampleImage<int16_t> narrow_;
  const ChooseSettings& settings_;
  Observer* observer_;
  Relay relay_{*this};
  RunContext candidates_;  // the caller's threads; cancelled with the caller's, or when its observer asks
  int64_t pixels_;

  std::mutex mutex_;
  std::vector<Candidate> table_;
  std::vector<bool> done_;
  std::vector<std::exception_ptr> errors_;
  size_t next_report_ = 0;
  // What the candidates priced so far cost, by what makes their components.
  struct Priced {
    bool packed;
    int32_t transform;
    std::optional<TransformSteps> steps;
    std::array<std::array<int32_t, 3>, 3> filters;
    std::array<int32_t, 3> extra_bits;
    double bits;
  };
  std::vector<Priced> priced_;
  CodedComponents coded_;
  std::optional<ForwardResult> best_;
  size_t best_index_ = 0;
  bool halted_ = false;      // an error or a cancel: no candidate starts any more
  bool cancelled_ = false;   // the caller's observer asked to stop
  std::atomic<size_t> next_{0};
};

}  // namespace lumasift::choosing
