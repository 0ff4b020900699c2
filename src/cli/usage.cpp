// lumasift's usage text, printed for any argument count but eight.
#include "cli/usage.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "lumasift/version.h"

// The version the usage text shows, written out: the text is part of the
// tool's contract, so a new version in CMakeLists.txt must come with a
// deliberate change here too.
#define LUMASIFT_USAGE_VERSION "0.9"
// Holds the fixed help text of the command-line tool and the way out for a call that cannot be
// run. The version is checked while compiling, so a build in which the text and the library
// disagree does not succeed. print_usage() writes what usage_text() returns and then ends the
// process, so control does not come back to its caller.
static_assert(std::string_view(LUMASIFT_USAGE_VERSION) == lumasift::kVersion,
              "the usage text shows another version than project(lumasift VERSION ...) sets");

namespace lumasift {

// Returns one string constant, joined by the compiler from the adjacent literals, so there is
// nothing to free and nothing that can fail. The version has to be a macro for this: a literal can
// be pasted between its neighbours, a string_view such as kVersion cannot. A line of output ends
// only where "\n" stands, so a literal without it runs on into the next one and needs its trailing
// blank. The "//" marks are inside the strings and are printed.
const char* usage_text() noexcept {
  return "\n"
         "lumasift v. " LUMASIFT_USAGE_VERSION
         "\n"
         "\t\n"
         "Find best denoising for given image and a RDLS-modified transform, verify reversibility, output transformed "
         "image.\n"
         "\t\n"
         "Image formats: PPM P6 (for RGB image), PGM P5 (for components), PPM plane order RGB assumed, untransformed "
         "and transformed intensities assumed unsigned.\n"
         "\t\n"
         "\n"
         "syntax: lumasift TRANSF_NR RDLS_MODE ITERATIONS infilergb.ppm redT.pgm greenT.pgm blueT.pgm filters.txt\n"
         "  \n"
         "  TRANSF_NR:  (* - 1-bit non-RDLS expansion, # - 1-bit additional optional RDLS-expansion):\n"
         "    //  0  - RGB (no transformation),          \n"
         "    //       components outputted in a following order: R G B      \n"
         "    //  1  - RCT (from JPEG2000 standard) / RDLS-RCT,          \n"
         "    //       components outputted in a following order: Cv* Y# Cu*     \n"
         "    //  2  - YCoCg-R (from JPEG-XR standard) / RDLS-YCoCg-R       \n"
         "    //       components outputted in a following order: Co* Y## Cg*#   \n"
         "    //  3  - RDgDb / RDLS-RDgDb                                  \n"
         "    //       components outputted in a following order: R Dg* Db*      \n"
         "    //  5  - LDgEb / RDLS-LDgEb                                 \n"
         "    //       components outputted in a following order: L# Dg* Eb*#      \n"
         "  \n"
         "  RDLS_MODE:\n"
         "    //  0  - no RDLS, regular lifting transform,          \n"
         "    //  1  - denoising filters selected by heuristics based on component's H0  \n"
         "    //  2  - denoising filters selected by heuristics based on H0 of component's AVG pred. error \n"
         "    //  3  - denoising filters selected by heuristics based on H0 of component's MED pred. error \n"
         "    //  101, 102, 103  - filters selected by heuristics using 10k pixels or pred. errors (for images > "
         "200x200) \n"
         "    //  201, 202, 203  - filters selected by heuristics using 100 10x10 non-overlapping fields (for images > "
         "200x200) \n"
         "    //  1000 - filters selected using, instead of estimated bitrate, the actual compressed component "
         "bitrate, obtained by calling lumasift_extcompress.bat, that should compress ___uncompressed___.tmp to "
         "___compressed___.tmp\n"
         "  \n"
         "  ITERATIONS: iterations in heuristics, 0 disables heuristics, -1000 do filter exhaustive search instead\n"
         "  \n"
         "examples: \n"
         "  Split sampla.ppm RGB color image into red green and blue components, saved as grayscale images R.ppm "
         "G.ppm B.ppm:\n"
         "      lumasift 0 0 0 sampla.ppm R.pgm G.pgm B.pgm ignore.txt\n"
         "  Transform sampla.ppm using YCoCg-R transformation, save resulting components as Co.ppm Y.ppm Cg.ppm:\n"
         "      lumasift 2 0 0 sampla.ppm Co.pgm Y.pgm Cg.pgm ignore.txt\n"
         "  For sampla.ppm and RDLS-RDgDb transformation find denoising filters in 1 iteration of heuristics step B "
         "(which is optimal in the case of RDLS-RDgDb) based on H0 of component's MED pred. error, transform "
         "sampla.ppm, verify transform reversibility, save resulting components as R.ppm Dg.ppm Db.ppm and log "
         "applied filters to filters.txt\n"
         "      lumasift 3 3 1 sampla.ppm R.pgm Dg.pgm Db.pgm filters.txt\n"
         "  For sampla.ppm and RDLS-RCT transformation find denoising filters in 2 iterations of heuristics step B "
         "based on H0 of component's MED pred. error of 10000 pseudo-randomly selected pixels, transform sampla.ppm, "
         "verify transform reversibility, save resulting components as Cv.ppm Y.ppm Cu.ppm and log applied filters "
         "to filters.txt\n"
         "      lumasift 1 103 2 sampla.ppm Cv.pgm Y.pgm Cu.pgm filters.txt\n";
}

// Must be called only where nothing is left to finish: std::exit() runs the static destructors and
// the atexit handlers, but not the destructors of local objects in the calling functions.
void print_usage() {
  // Written with fputs() and not as a printf() format, so a percent sign added to the text would
  // be printed as it stands. Unlike puts(), it adds no newline of its own; the text brings its
  // last one.
  std::fputs(usage_text(), stdout);
  std::fflush(stdout);
  // On POSIX systems the parent sees only the low eight bits of the status, so -1 arrives as 255.
  std::exit(-1);
}

}  // namespace lumasift
