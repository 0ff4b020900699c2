// lumasift_codec: the built-in codecs over files, for scripts and for
// checking the codecs against their own tools. Encodes a binary PGM or PPM
// to a codec's bytes, or decodes them back to the PGM or PPM exactly as
// lumasift writes its components.
#pragma once

namespace lumasift {

// The whole tool on argv; returns its exit status: 0 after a complete run,
// 2 for arguments refused before anything is read (a codec missing from
// this build among them); any other failure ends the process with its
// message and status 255, an interrupt with 128 + the signal, the output
// left as it was.
int run_codec_tool(int argc, char** argv);

// The text of --help.
[[nodiscard]] const char* codec_tool_usage_text() noexcept;

}  // namespace lumasift
