// Reads a PPM, chooses its transform and setting as lumasift_choose does
// (the default candidates, priced by the MED entropy), writes the chosen
// components and log line, and prints the table:
//   consumer_choose photo.ppm c1.pgm c2.pgm c3.pgm filters.txt
#include <lumasift/choose.h>
#include <lumasift/lumasift.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: consumer_choose photo.ppm c1.pgm c2.pgm c3.pgm filters.txt\n");
    return 2;
  }
  try {
    const lumasift::RgbImage image = lumasift::read_ppm_file(argv[1]);
    const lumasift::ChooseSettings settings;  // transforms 0, 1, 2, 3, 5 x settings 0 0, 3 1, measure 3
    const lumasift::ChooseResult r = lumasift::choose(image, settings);
    for (const lumasift::Candidate& c : r.candidates) {
      std::printf("%d %d %d: %.3f bits, %.6f bpp\n", c.transform, c.rdls_mode, c.iterations, c.bits, c.bpp);
    }
    lumasift::write_run_files(r.chosen, {argv[2], argv[3], argv[4]}, argv[5], argv[1]);
    std::printf("%s\n", lumasift::chosen_line(r.candidates[r.chosen_index]).c_str());
    return 0;
  } catch (const lumasift::Error& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
}
