// lumasift_codec: lossless JPEG-LS, JPEG 2000 and JPEG XL coding of PGM and
// PPM files with the codecs built into lumasift.
#include "cli/codec_tool.h"

int main(int argc, char** argv) { return lumasift::run_codec_tool(argc, argv); }
