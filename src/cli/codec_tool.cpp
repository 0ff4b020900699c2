// The lumasift_codec tool (codec_tool.h): its arguments, a PNM file coded
// by a built-in codec or coded data decoded back to PNM, each file named in
// its errors.
#include "cli/codec_tool.h"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/front_end.h"
#include "cli/input_files.h"
#include "files/output_files.h"
#include "guard/run_guard.h"
#include "lumasift/codecs.h"
#include "lumasift/error.h"
#include "lumasift/pnm.h"

namespace lumasift {

namespace {

using codecs::Codec;
using codecs::Image;

// Codes a PNM image with a built-in codec, or decodes coded bytes back to PNM. parse_arguments
// settles the whole command before codec_main opens a file; codec_main then holds the complete
// input in memory, runs the codec and writes the result. Output to a path goes through an
// OutputTarget, which must be closed and then committed, while standard output is written
// directly. color and interleave stay empty until given, so that even a default value spelled out
// can be refused where it does not apply.
struct Arguments {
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
  // The size test comes first so that arg[name.size()] exists. "--color=hp1" yields "hp1",
  // "--color=" yields an empty value, and "--colors" matches neither form and is later refused as
  // unknown.
  if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (arg != name) return std::nullopt;
  if (k + 1 == argc) throw Error(ErrorCode::bad_arguments, std::string(name) + " needs a value: " + allowed);
  // k is the caller's loop index, so moving it here keeps the value from being read again as a
  // word.
  return std::string_view(argv[++k]);
}

// Fails on anything but "encode|decode CODEC IN OUT" with "--color NAME"
// and "--interleave MODE" (or "--color=NAME", ...) anywhere after the
// command, the options for jpegls only; IN and OUT may be "-", standard
// input and output. Every option is checked here, before a file is opened.
Arguments parse_arguments(int argc, char** argv) {
  Arguments a;
  // Receives the command, codec, input and output in that order, with the options already taken
  // out. The views point into argv, so nothing is copied.
  std::vector<std::string_view> words;
  for (int k = 1; k < argc; ++k) {
    const std::string_view arg = argv[k];
    if (const auto value = option_value(argc, argv, k, "--color", "none, hp1, hp2 or hp3")) {
      if (a.color) throw Error(ErrorCode::bad_arguments, "--color given twice");
      // Only the name is checked here; the codec may not have been read yet, so whether the option
      // fits it is decided after the loop.
      a.color = codecs::parse_jpegls_color(*value);
      continue;
    }
    if (const auto value = option_value(argc, argv, k, "--interleave", "line or sample")) {
      if (a.interleave) throw Error(ErrorCode::bad_arguments, "--interleave given twice");
      a.interleave = codecs::parse_jpegls_interleave(*value);
      continue;
    }
    if (arg.size() > 1 && arg.front() == '-') {
      throw Error(ErrorCode::bad_arguments,
                  "unknown option \"" + std::string(arg) + "\": --color, --interleave, --help or --version");
    }
    // A lone "-" reaches this line, since the test above needs more than one character, and later
    // stands for standard input or output.
    words.push_back(arg);
  }
  if (words.empty()) throw Error(ErrorCode::bad_arguments, "no command given: encode or decode");
  if (words[0] != "encode" && words[0] != "decode") {
    throw Error(ErrorCode::bad_arguments, "unknown command \"" + std::string(words[0]) + "\": encode or decode");
  }
  a.encode = words[0] == "encode";
  if (words.size() < 2) throw Error(ErrorCode::bad_arguments, "no codec given: jpegls, j2k or jxl");
  // Parsed before the words are counted, so a misspelled codec is reported as such even when the
  // paths are missing too.
  a.codec = codecs::parse_codec(words[1]);
  if (words.size() != 4) {
    // The command itself is not counted: "encode jpegls a.ppm" is three words and is reported as 2
    // arguments.
    throw Error(ErrorCode::bad_arguments, std::string(words[0]) + " takes CODEC IN OUT, but " +
                                              std::to_string(words.size() - 1) +
                                              (words.size() == 2 ? " argument was" : " arguments were") + " given");
  }
  a.in = words[2];
  a.out = words[3];
  if (!a.encode && a.color) throw Error(ErrorCode::bad_arguments, "--color is for encode only");
  if (!a.encode && a.interleave) throw Error(ErrorCode::bad_arguments, "--interleave is for encode only");
  // Goes by whether an option was given, not by its value, so "--color none" is refused with j2k
  // as well.
  for (const auto& [given, option] :
       {std::pair{a.color.has_value(), "--color"}, std::pair{a.interleave.has_value(), "--interleave"}}) {
    if (given && a.codec != Codec::jpegls) {
      throw Error(ErrorCode::bad_arguments,
                  std::string(option) + " is for jpegls only, not " + std::string(codecs::codec_name(a.codec)));
    }
  }
  // Asked while the arguments are still being handled, so that a codec absent from this build is
  // refused before any file is opened.
  if (!codecs::codec_available(a.codec)) throw Error(ErrorCode::codec, codecs::unavailable_message(a.codec));
  return a;
}

// Errors of the PNM reader and writer, which do not know the file's name.
template <typename Fn>
auto naming_file(const std::string& path, Fn&& fn) {
  try {
    return fn();
  } catch (const Cancelled&) {
    // Passed on unchanged and ahead of the handler for Error, so that a cancellation is never
    // rebuilt as a plain Error with a path in front.
    throw;
  } catch (const Error& e) {
    throw Error(e.code(), path + ": " + e.what());
  }
}

// Loads one whole P5 or P6 image into interleaved 16-bit samples. The stream must end right after
// the samples, so a file with a second image or trailing bytes is refused.
Image read_pnm(std::FILE* f, const std::string& path) {
  return naming_file(path, [&] {
    PnmReader reader(f);
    const PnmHeader h = reader.header();
    // magic is the digit as a character, so the comparison is with '5' and '6', not with the
    // numbers.
    if (h.magic != '5' && h.magic != '6') throw Error(ErrorCode::bad_input, "not a binary PGM (P5) or PPM (P6)");
    Image im;
    im.width = h.width;
    im.height = h.height;
    im.maxval = h.maxval;
    if (h.magic == '5') {
      // A grey image returns from this branch without setting components, relying on the default
      // of Image.
      const WrittenComponent c = reader.grey(h);
      if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error component file too long");
      im.samples.assign(c.samples.data(), c.samples.data() + c.samples.size());
      return im;
    }
    im.components = 3;
    const RgbImage rgb = reader.rgb(h);
    if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error component file too long");
    // The reader gives three separate planes, while the codec image wants the samples of a pixel
    // side by side; this order makes them red, green, blue.
    const Plane* planes[3] = {&rgb.r, &rgb.g, &rgb.b};
    im.samples.resize(rgb.r.size() * 3);
    for (size_t k = 0; k < rgb.r.size(); ++k) {
      for (size_t c = 0; c < 3; ++c) {
        const int32_t v = planes[c]->data()[k];
        // Tested before the cast, because narrowing to uint16_t first could wrap a value above
        // 65535 into one that looks valid.
        if (v > h.maxval) throw Error(ErrorCode::bad_input, "Read val above maxval");
        // With k = 2 and c = 1, the green sample of the third pixel goes to index 7.
        im.samples[k * 3 + c] = static_cast<uint16_t>(v);
      }
    }
    return im;
  });
}

// Reads in pieces of 65536 bytes until fread returns nothing, so it needs no file size and works
// on a pipe. An empty input gives an empty vector, which is left to the decoder.
std::vector<uint8_t> read_bytes(std::FILE* f, const std::string& path) {
  std::vector<uint8_t> bytes;
  uint8_t buffer[1 << 16];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  // fread returns 0 both at the end and on an error; only ferror tells a complete input from a
  // broken one.
  if (std::ferror(f) != 0) throw Error(ErrorCode::io, "Cannot read input " + path);
  return bytes;
}

// An empty vector counts as written without calling fwrite. A full count from fwrite may only mean
// that the bytes are buffered, so later failures have to be caught when the stream is flushed or
// closed.
void write_bytes(std::FILE* f, const std::vector<uint8_t>& bytes, const std::string& path) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    throw Error(ErrorCode::io, "Cannot write output " + path);
  }
}

// The PGM or PPM of a decoded image, as lumasift writes its components.
void write_decoded(std::FILE* f, const Image& im, const std::string& path) {
  try {
    // Three components become a P6 file, anything else a P5.
    write_pnm(f, {im.components == 3 ? '6' : '5', im.width, im.height, im.maxval}, im.samples);
  } catch (const Error&) {
    // The writer's own message and code are replaced, so a failure here reads the same as one from
    // write_bytes.
    throw Error(ErrorCode::io, "Cannot write output " + path);
  }
}

int codec_main(const Arguments& a) {
  RunFiles files;
  // The input is opened before the output target is made, so a missing input fails before any
  // output file exists.
  std::FILE* in = a.in == "-" ? stdin : open_input(a.in);
  files.add_input(in);
  const std::string in_name = a.in == "-" ? "standard input" : a.in;
  const std::string out_name = a.out == "-" ? "standard output" : a.out;
  // A file is written under a temporary name and put in place whole;
  // standard output directly, once the coding has succeeded.
  std::optional<OutputTarget> target;
  // files is declared earlier than target and so outlives it. An empty target means standard
  // output from here on.
  if (a.out != "-") target.emplace(a.out, files);
  std::FILE* out = target ? target->file() : stdout;
  if (a.encode) {
    Image image;
    reading_pnm(in, in_name, [&] { image = read_pnm(in, in_name); });
    // stdin was not opened here, so it is left open.
    if (in != stdin) std::fclose(in);
    // The two options are passed whatever the codec; for j2k and jxl they can only be the
    // defaults, because parse_arguments refuses them otherwise.
    const std::vector<uint8_t> bytes =
        codecs::encode(a.codec, image,
                       {a.color.value_or(codecs::JpeglsColor::none),
                        a.interleave.value_or(codecs::JpeglsInterleave::line)});
    write_bytes(out, bytes, out_name);
  } else {
    const std::vector<uint8_t> bytes = read_bytes(in, in_name);
    if (in != stdin) std::fclose(in);
    // Decoding finishes before write_decoded starts, so data that cannot be decoded puts nothing
    // on standard output.
    write_decoded(out, codecs::decode(a.codec, bytes), out_name);
  }
  if (!target) {
    // Flushed here so that a late write error is reported with the output's name.
    if (std::fflush(stdout) != 0) throw Error(ErrorCode::io, "Cannot write output " + out_name);
    return finish_stdout(0);
  }
  // Closing comes before the commit, so that the file is complete when it takes its final name.
  target->close();
  begin_commit();
  bool committed = false;
  try {
    committed = commit_run({&*target}, nullptr, "");
  } catch (const Error& e) {  // "Cannot replace output": no longer a file there
    // The message from the commit lacks the path, so it is added at the end while the code stays
    // the same.
    throw Error(e.code(), std::string(e.what()) + " " + a.out);
  }
  // A commit can also fail by returning false without an exception, and that must not end in
  // status 0.
  if (!committed) throw Error(ErrorCode::io, "Cannot write output " + a.out);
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
         "        lumasift_codec --help | --version\n"
         "  CODEC: jpegls, j2k or jxl\n"
         "  IN, OUT: files, or - for standard input and standard output\n"
         "  encode: IN is a binary PGM (P5) or PPM (P6), maxval 1 to 65535; OUT receives the coded bytes\n"
         "  decode: IN holds the coded bytes; OUT receives the PGM (P6: PPM) as lumasift writes its components:\n"
         "          \"P5\\n<width> <height>\\n<maxval>\\n\", then the samples, two bytes each, most significant first,\n"
         "          where maxval is above 255\n"
         "  --color: HP's reversible colour transformation for jpegls on a PPM of 8 or 16 bits (default none)\n"
         "  --interleave: how jpegls codes the three components of a PPM in its one scan: line by line\n"
         "          (default) or sample by sample; both options are for jpegls only\n"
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
  Arguments a;
  return run_tool_with_options(
      "lumasift_codec", codec_tool_usage_text(), argc, argv, [&] { a = parse_arguments(argc, argv); },
      [&] { return codec_main(a); });
}

}  // namespace lumasift
