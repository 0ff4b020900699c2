// lumasift_choose: the candidate transform x setting that a measure prices
// lowest for one image, written exactly as lumasift writes that candidate's
// run (the three components and the log line), so that lumasift_restore
// needs nothing new.
#pragma once

namespace lumasift {

// The whole tool on argv; returns its exit status: 0 after a complete run,
// 2 for arguments refused before anything is read or written (a codec
// missing from this build among them); any other failure ends the process
// with its message and status 255, an interrupt with 128 + the signal, the
// outputs left as they were.
int run_choose_tool(int argc, char** argv);

// The text of --help.
[[nodiscard]] const char* choose_tool_usage_text() noexcept;

}  // namespace lumasift
