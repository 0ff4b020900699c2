// A call's progress lines on their way to the observer of its run context.
// One Progress is made per call (or per search) and passed by reference to
// the code that prints; without a context its lines go nowhere and nothing
// cancels it. Every line is also a point where the call can stop: where the
// context's cancel was requested, or the observer asks to stop, the line
// throws Cancelled instead. A Recording keeps a copy of the lines sent.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lumasift/context.h"
#include "lumasift/observer.h"

namespace lumasift {

class Progress {
 public:
  // Lines go nowhere and nothing cancels.
  Progress() noexcept = default;
  // Lines go to the context's observer; the context's cancellation stops them.
  explicit Progress(const RunContext& context) noexcept : context_(&context), observer_(context.observer()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // Sends one line (with its line feed); throws Cancelled where the call
  // must stop.
  void line(std::string_view text);
  // The same, formatted as printf formats.
  [[gnu::format(printf, 2, 3)]] void linef(const char* format, ...);
  // Whether the observer takes the lines (Observer::wants_progress); false
  // without one.
  [[nodiscard]] bool wanted() const;
  // A notice line (Observer::notice).
  void notice(std::string_view text) const;
  // Throws Cancelled where the context's cancel was requested (the
  // observer is asked at lines only).
  void check_cancelled() const;

  // Copies every line sent through `progress` into `lines` while it lives.
  class Recording {
   public:
    Recording(Progress& progress, std::vector<std::string>& lines) noexcept;
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

   private:
    Progress& progress_;
    std::vector<std::string>* saved_;
  };

 private:
  const RunContext* context_ = nullptr;
  Observer* observer_ = nullptr;
  std::vector<std::string>* recording_ = nullptr;
};

}  // namespace lumasift
