#include "cli/codec_tool.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/front_end.h"
#include "cli/interrupts.h"
#include "cli/output_files.h"
#include "codecs/codec.h"
#include "core/diagnostics.h"
#include "core/run_guard.h"
#include "pnm/pnm.h"

namespace lumasift {

namespace {

using codecs::Codec;
using codecs::Image;

constexpr int kBadArguments = 2;

struct Arguments {
  bool help = false;
  bool encode = true;
  Codec codec = Codec::jpegls;
  std::string in;
  std::string out;
  std::optional<codecs::JpeglsColor> color;
  std::optional<codecs::JpeglsInterleave> interleave;
};

// The value of option `name` ("--name VALUE" or "--name=VALUE") at argv[k],
// or nullopt where argv[k] is not that option; k moves past a separate value.
std::optional<std::string_view> option_value(int argc, char** argv, int& k, std::string_view name,
                                             const char* allowed) {
  const std::string_view arg = argv[k];
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (arg != name) return std::nullopt;
  if (k + 1 == argc) fail(std::string(name) + " needs a value: " + allowed);
  return std::string_view(argv[++k]);
}

// Fails on anything but "--help", or "encode|decode CODEC IN OUT" with
// "--color NAME" and "--interleave MODE" (or "--color=NAME", ...) anywhere
// after the command.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  std::vector<std::string_view> words;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      a.help = true;
      return a;
    }
    if (const auto value = option_value(argc, argv, k, "--color", "none, hp1, hp2 or hp3")) {
      if (a.color) fail("--color given twice");
      a.color = codecs::parse_jpegls_color(*value);
      continue;
    }
    if (const auto value = option_value(argc, argv, k, "--interleave", "line or sample")) {
      if (a.interleave) fail("--interleave given twice");
      a.interleave = codecs::parse_jpegls_interleave(*value);
      continue;
    }
    if (arg.size() > 1 && arg.front() == '-') {
      fail("unknown option \"" + std::string(arg) + "\": --color, --interleave or --help");
    }
    words.push_back(arg);
  }
  if (words.empty()) fail("no command given: encode or decode");
  if (words[0] != "encode" && words[0] != "decode") {
    fail("unknown command \"" + std::string(words[0]) + "\": encode or decode");
  }
  a.encode = words[0] == "encode";
  if (words.size() < 2) fail("no codec given: jpegls, j2k or jxl");
  a.codec = codecs::parse_codec(words[1]);
  if (words.size() != 4) {
    fail(std::string(words[0]) + " takes CODEC IN OUT, but " + std::to_string(words.size() - 1) +
         (words.size() == 2 ? " argument was" : " arguments were") + " given");
  }
  a.in = words[2];
  a.out = words[3];
  if (!a.encode && a.color) fail("--color is for encode only");
  if (!a.encode && a.interleave) fail("--interleave is for encode only");
  if (!codecs::codec_available(a.codec)) fail(codecs::unavailable_message(a.codec));
  return a;
}

// Errors of the PNM reader, which does not know the file's name.
template <typename Fn>
auto naming_file(const std::string& path, Fn&& fn) {
  try {
    return fn();
  } catch (const Cancelled&) {
    throw;
  } catch (const Error& e) {
    fail(path + ": " + e.what());
  }
}

Image read_pnm(std::FILE* f, const std::string& path) {
  return naming_file(path, [&] {
    PnmHeader h;
    read_pnm_header(f, h);
    if (h.magic != '5' && h.magic != '6') fail("not a binary PGM (P5) or PPM (P6)");
    Image im;
    im.width = h.width;
    im.height = h.height;
    im.maxval = h.maxval;
    if (h.magic == '5') {
      // The component reader takes the whole file, header and all.
      if (std::fseek(f, 0, SEEK_SET) != 0) fail("a PGM is read from a file, not a pipe");
      Plane p;
      read_pgm_component(f, p, h);
      im.samples.assign(p.data(), p.data() + p.size());
      return im;
    }
    im.components = 3;
    Plane planes[3];
    read_rgb_raster(f, h, bpp_for_val(h.maxval + 1), planes[0], planes[1], planes[2]);
    if (std::getc(f) != EOF) fail("Error component file too long");
    im.samples.resize(planes[0].size() * 3);
    for (size_t k = 0; k < planes[0].size(); ++k) {
      for (size_t c = 0; c < 3; ++c) {
        const int32_t v = planes[c].data()[k];
        if (v > h.maxval) fail("Read val above maxval");
        im.samples[k * 3 + c] = static_cast<uint16_t>(v);
      }
    }
    return im;
  });
}

std::vector<uint8_t> read_bytes(std::FILE* f, const std::string& path) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  if (std::ferror(f) != 0) fail("Cannot read input " + path);
  return bytes;
}

void write_bytes(std::FILE* f, const void* data, size_t size, const std::string& path) {
  if (size != 0 && std::fwrite(data, 1, size, f) != size) fail("Cannot write output " + path);
}

// The header "P5\n<w> <h>\n<maxval>\n" (P6 for three components), then the
// samples, two bytes each, most significant first, above maxval 255.
void write_pnm(std::FILE* f, const Image& im, const std::string& path) {
  write_pnm_header(f, {im.components == 3 ? '6' : '5', im.width, im.height, im.maxval});
  if (im.maxval <= 255) {
    const std::vector<uint8_t> bytes(im.samples.begin(), im.samples.end());
    write_bytes(f, bytes.data(), bytes.size(), path);
    return;
  }
  std::vector<uint8_t> bytes(im.samples.size() * 2);
  for (size_t k = 0; k < im.samples.size(); ++k) {
    bytes[2 * k] = static_cast<uint8_t>(im.samples[k] >> 8);
    bytes[2 * k + 1] = static_cast<uint8_t>(im.samples[k] & 0xFF);
  }
  write_bytes(f, bytes.data(), bytes.size(), path);
}

int codec_main(const Arguments& a) {
  RunFiles files;
  std::FILE* in = std::fopen(a.in.c_str(), "rb");
  if (in == nullptr) fail("Cannot open input " + a.in);
  files.add_input(in);
  OutputTarget target(a.out, files);
  std::FILE* out = target.file();
  if (a.encode) {
    const Image image = read_pnm(in, a.in);
    std::fclose(in);
    const std::vector<uint8_t> bytes =
        codecs::encode(a.codec, image,
                       {a.color.value_or(codecs::JpeglsColor::none),
                        a.interleave.value_or(codecs::JpeglsInterleave::line)});
    write_bytes(out, bytes.data(), bytes.size(), a.out);
  } else {
    const std::vector<uint8_t> bytes = read_bytes(in, a.in);
    std::fclose(in);
    write_pnm(out, codecs::decode(a.codec, bytes), a.out);
  }
  target.close();
  begin_commit();
  if (!commit_run({&target}, nullptr, "")) fail("Cannot write output " + a.out);
  return finish_stdout(0);
}

}  // namespace

const char* codec_tool_usage_text() noexcept {
  return "\n"
         "lumasift_codec: lossless JPEG-LS, JPEG 2000 and JPEG XL coding of binary PGM and PPM files with the codecs "
         "built into lumasift.\n"
         "\n"
         "syntax: lumasift_codec encode CODEC IN OUT [--color none|hp1|hp2|hp3] [--interleave line|sample]\n"
         "        lumasift_codec decode CODEC IN OUT\n"
         "        lumasift_codec --help\n"
         "  CODEC: jpegls, j2k or jxl\n"
         "  encode: IN is a binary PGM (P5) or PPM (P6), maxval 1 to 65535; OUT receives the coded bytes\n"
         "  decode: IN holds the coded bytes; OUT receives the PGM (P6: PPM) as lumasift writes its components:\n"
         "          \"P5\\n<width> <height>\\n<maxval>\\n\", then the samples, two bytes each, most significant first,\n"
         "          where maxval is above 255\n"
         "  --color: HP's reversible colour transformation for jpegls on a PPM of 8 or 16 bits (default none)\n"
         "  --interleave: how jpegls codes the three components of a PPM in its one scan: line by line\n"
         "          (default) or sample by sample\n"
         "\n"
         "codecs:\n"
         "  jpegls  JPEG-LS (CharLS), 2 to 16 bits per sample: maxval 1 is coded at 2 bits; every maxval comes back\n"
         "  j2k     JPEG 2000 codestream (OpenJPEG), coded as examples/extcompress/j2k.sh codes it; every maxval comes "
         "back\n"
         "  jxl     JPEG XL codestream (libjxl), effort 7, coded as examples/extcompress/jxl.sh codes it; a maxval\n"
         "          comes back as 2^n - 1, n its number of bits\n"
         "\n"
         "exit status: 0 done; 2 arguments refused (nothing read or written), also for a codec this build lacks;\n"
         "  255 any other error (an unreadable input or one the codec cannot decode, an output that cannot be\n"
         "  written); 128 + the signal when interrupted. On an error OUT is left as it was.\n";
}

int run_codec_tool(int argc, char** argv) {
  set_program_name("lumasift_codec");
  handle_interrupts();
  Arguments a;
  try {
    a = parse_arguments(argc, argv);
  } catch (const Error& e) {
    report_error((std::string(e.what()) + " (lumasift_codec --help shows the usage)").c_str());
    return kBadArguments;
  }
  if (a.help) {
    std::fputs(codec_tool_usage_text(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 255;
  }
  return run_front_end([&] { return codec_main(a); });
}

}  // namespace lumasift
