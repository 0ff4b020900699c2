// Transforms a small synthetic image with RDLS-RDgDb in a run context of
// two threads, prints the filters and the estimated bits, and checks that
// the inverse gives the image back; then searches again priced by each
// built-in codec the library has.
#include <lumasift/lumasift.h>

#include <cstdio>
#include <string>

int main() {
  lumasift::RgbImage image;
  image.bit_depth = 8;
  image.r = lumasift::Plane(40, 48);
  image.g = lumasift::Plane(40, 48);
  image.b = lumasift::Plane(40, 48);
  unsigned s = 1;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 48; ++j) {
      s = s * 1664525u + 1013904223u;
      const int noise = static_cast<int>(s >> 28) - 8;
      image.r.at(i, j) = 100 + 2 * i + noise;
      image.g.at(i, j) = 90 + j + noise / 2;
      image.b.at(i, j) = 80 + i + j;
    }
  }
  const lumasift::RgbImage original = image;

  std::printf("lumasift %s\n", LUMASIFT_VERSION);
  try {
    lumasift::RunContext context(2);  // two threads, no observer
    const lumasift::ForwardResult fwd = lumasift::forward(image, {3, 3, 1}, context);
    std::printf("%s\nbits %.0f\n", lumasift::format_log_line(fwd.record).c_str(), fwd.bits);
    const lumasift::RgbImage back = lumasift::inverse(lumasift::written_components(fwd), fwd.record, context);
    const bool same = back.r == original.r && back.g == original.g && back.b == original.b && back.bit_depth == 8;
    for (const lumasift::codecs::Codec codec : lumasift::codecs::kCodecs) {
      if (!lumasift::codecs::codec_available(codec)) continue;
      lumasift::RunPlan priced(3, 1000, 1);
      priced.set_compressor({.codec = codec});
      std::printf("%s: bits %.0f\n", std::string(lumasift::codecs::codec_name(codec)).c_str(),
                  lumasift::forward(image, priced, context).bits);
    }
    std::printf("%s\n", same ? "restored exactly" : "RESTORED IMAGE DIFFERS");
    return same ? 0 : 1;
  } catch (const lumasift::Error& e) {
    std::printf("error: %s\n", e.what());
    return 1;
  }
}
