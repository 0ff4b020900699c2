// The image back from the components a forward run wrote (or a lossless
// codec gave back) and the record of that run: the inverse transform run
// with the logged filters exactly as the run's reversibility check ran it.
// It needs only the transforms and filters, never the search.
//
//   const lumasift::RgbImage image = lumasift::inverse(std::move(components), record);
//   const lumasift::RgbImage proved = lumasift::inverse(std::move(components), record, report_checksums(text));
#pragma once

#include <array>
#include <cstdint>

#include "lumasift/checksums.h"
#include "lumasift/context.h"
#include "lumasift/image.h"
#include "lumasift/log_line.h"
#include "lumasift/observer.h"

namespace lumasift {

// The memory an inverse needs per pixel at the least: the three components
// as planes of 32-bit samples.
inline constexpr uint64_t kRestoreBytesPerPixel = 3 * 4;

// The image back from written components and the record of their run;
// fails where they do not fit it, as the restore tool does. Its progress
// lines (the inverse pass's) go to the context's observer.
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               RunContext& context);
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               Observer* observer = nullptr);

// The same, proved by the checksums of the run (report_checksums()): the
// components are checked before the inverse, the image after it, and
// either one that does not match fails (check_components(),
// check_restored_image()).
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               const RunChecksums& check, RunContext& context);
[[nodiscard]] RgbImage inverse(std::array<WrittenComponent, 3> components, const LogRecord& record,
                               const RunChecksums& check, Observer* observer = nullptr);

}  // namespace lumasift
