// lumasift_corpus_helper: the library's tables and PNM files for the corpus
// tool (tools/lumasift_corpus) where Python's compiled module is not at
// hand, so that the tool keeps no copy of either. It prints the tables as
// JSON (the members the module exports), and reads and writes PNM files
// with the library's reader and writer: their headers, a PPM with the
// plainest header, the three channels of a PPM as PGMs and three PGMs as
// one PPM, a PGM given another maxval, and whether two files hold the same
// samples.
//
// Every error prints "lumasift_corpus_helper ERROR: " and its message and
// ends with status 255 (2 for a command line it does not take); `same`
// ends with 1 where the files differ.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "lumasift/codecs.h"
#include "lumasift/error.h"
#include "lumasift/pnm.h"
#include "lumasift/tables.h"
#include "lumasift/version.h"

namespace {

using lumasift::Error;
using lumasift::ErrorCode;
using lumasift::PnmHeader;
using lumasift::PnmReader;

constexpr const char* kUsage =
    "usage: lumasift_corpus_helper tables\n"
    "       lumasift_corpus_helper info FILE...\n"
    "       lumasift_corpus_helper canonical IN.ppm OUT.ppm\n"
    "       lumasift_corpus_helper split IN.ppm MAXVAL1 MAXVAL2 MAXVAL3 OUT1.pgm OUT2.pgm OUT3.pgm\n"
    "       lumasift_corpus_helper join IN1.pgm IN2.pgm IN3.pgm OUT.ppm\n"
    "       lumasift_corpus_helper set-maxval FILE.pgm MAXVAL\n"
    "       lumasift_corpus_helper same A B\n";

// What the Python module calls the description of RDLS_MODE 0.
constexpr std::string_view kNoRdls = "no RDLS: the plain lifting transform";

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

template <typename T, typename Fn>
std::string json_list(const T& items, Fn&& item) {
  std::string out = "[";
  for (const auto& v : items) out += (out.size() > 1 ? ", " : "") + item(v);
  return out + "]";
}

// The tables with the members and the order of the module's TRANSFORM_TABLE, RDLS_MODES and CODECS, and
// its MAX_COMPRESSOR_JOBS.
std::string tables_json() {
  const auto number = [](int32_t v) { return std::to_string(v); };
  const std::string transforms = json_list(lumasift::transform_table(), [&](const lumasift::TransformEntry& t) {
    return "{\"number\": " + number(t.number) + ", \"name\": " + json_text(t.name) +
           ", \"components\": " + json_list(t.components, json_text) +
           ", \"expansion\": " + json_list(t.expansion, number) +
           ", \"rdls_expansion\": " + json_list(t.rdls_expansion, number) + "}";
  });
  const std::string modes = json_list(lumasift::rdls_mode_table(), [&](const lumasift::RdlsModeEntry& m) {
    std::string row = "{\"number\": " + number(m.number) + ", ";
    if (!m.estimate) return row + "\"measure\": null, \"subset\": null, \"description\": " + json_text(kNoRdls) + "}";
    const std::string description = std::string(lumasift::measure_text(m.estimate->measure)) +
                                    std::string(lumasift::subset_text(m.estimate->subset));
    return row + "\"measure\": " + json_text(lumasift::measure_name(m.estimate->measure)) +
           ", \"subset\": " + json_text(lumasift::subset_name(m.estimate->subset)) +
           ", \"description\": " + json_text(description) + "}";
  });
  const std::string codecs = json_list(
      lumasift::codecs::kCodecs, [](lumasift::codecs::Codec c) { return json_text(lumasift::codecs::codec_name(c)); });
  return "{\"version\": " + json_text(lumasift::kVersion) + ", \"TRANSFORM_TABLE\": " + transforms +
         ", \"RDLS_MODES\": " + modes + ", \"CODECS\": " + codecs +
         ", \"MAX_COMPRESSOR_JOBS\": " + number(lumasift::kMaxCompressorJobs) + "}\n";
}

// A PNM file read whole: its header and its samples, row by row (three to a pixel for P6).
struct Pnm {
  PnmHeader header;
  std::vector<uint16_t> samples;
};

class File {
 public:
  File(const std::string& path, const char* mode) : file_(std::fopen(path.c_str(), mode)) {
    if (file_ == nullptr) throw Error(ErrorCode::io, "cannot open " + path);
  }
  ~File() {
    if (file_ != nullptr) std::fclose(file_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::FILE* get() const noexcept { return file_; }
  bool close() noexcept {
    const bool ok = std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }

 private:
  std::FILE* file_;
};

// A binary PGM or PPM as the tools read one: P6 samples checked against the depth of maxval, P5 samples against
// maxval, nothing after the raster.
Pnm read_pnm(const std::string& path) {
  File f(path, "rb");
  PnmReader reader(f.get());
  Pnm pnm;
  pnm.header = reader.header();
  if (pnm.header.magic == '5') {
    const lumasift::WrittenComponent grey = reader.grey(pnm.header);
    pnm.samples.assign(grey.samples.data(), grey.samples.data() + grey.samples.size());
  } else if (pnm.header.magic == '6') {
    const lumasift::RgbImage rgb = reader.rgb(pnm.header);
    const lumasift::Plane* planes[3] = {&rgb.r, &rgb.g, &rgb.b};
    pnm.samples.resize(rgb.r.size() * 3);
    for (size_t k = 0; k < rgb.r.size(); ++k) {
      for (size_t c = 0; c < 3; ++c) pnm.samples[k * 3 + c] = static_cast<uint16_t>(planes[c]->data()[k]);
    }
  } else {
    throw Error(ErrorCode::bad_input, "not a binary PGM (P5) or PPM (P6)");
  }
  if (!reader.at_end()) throw Error(ErrorCode::bad_input, "bytes after the raster");
  return pnm;
}

// The file written under a name of its own beside `path`, put in place once whole.
void write_pnm(const std::string& path, const PnmHeader& header, const std::vector<uint16_t>& samples) {
  const std::string part = path + ".part";
  {
    File f(part, "wb");
    lumasift::write_pnm(f.get(), header, samples);
    if (!f.close()) throw Error(ErrorCode::io, "cannot write " + part);
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) throw Error(ErrorCode::io, "cannot replace " + path);
}

int32_t maxval_of(const std::string& text) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 65535) {
    throw Error(ErrorCode::bad_arguments, "maxval \"" + text + "\": a number from 1 to 65535 expected");
  }
  return static_cast<int32_t>(value);
}

// Channel k of the PPM as a PGM of the given maxval; fails where a sample is above it.
void split(const std::vector<std::string>& a) {
  const Pnm ppm = read_pnm(a[0]);
  if (ppm.header.magic != '6') throw Error(ErrorCode::bad_input, a[0] + ": not a 3-channel image (P6)");
  const size_t pixels = ppm.samples.size() / 3;
  for (size_t c = 0; c < 3; ++c) {
    const int32_t top = maxval_of(a[1 + c]);
    std::vector<uint16_t> channel(pixels);
    for (size_t k = 0; k < pixels; ++k) {
      channel[k] = ppm.samples[k * 3 + c];
      if (channel[k] > top) {
        throw Error(ErrorCode::bad_input,
                    "channel " + std::to_string(c + 1) + " holds samples above its maxval " + std::to_string(top));
      }
    }
    write_pnm(a[4 + c], {'5', ppm.header.width, ppm.header.height, top}, channel);
  }
}

// Three PGMs of one size as the channels of one PPM, at the largest of their maxvals.
void join(const std::vector<std::string>& a, std::string& file) {
  std::vector<Pnm> grey;
  for (size_t c = 0; c < 3; ++c) {
    file = a[c];
    grey.push_back(read_pnm(a[c]));
    if (grey[c].header.magic != '5') throw Error(ErrorCode::bad_input, "not a grey image (P5)");
    if (grey[c].header.width != grey[0].header.width || grey[c].header.height != grey[0].header.height) {
      throw Error(ErrorCode::bad_input, "not of the size of " + a[0]);
    }
  }
  const size_t pixels = grey[0].samples.size();
  std::vector<uint16_t> samples(pixels * 3);
  int32_t top = 1;
  for (size_t c = 0; c < 3; ++c) {
    top = std::max(top, grey[c].header.maxval);
    for (size_t k = 0; k < pixels; ++k) samples[k * 3 + c] = grey[c].samples[k];
  }
  file = a[3];
  write_pnm(a[3], {'6', grey[0].header.width, grey[0].header.height, top}, samples);
}

int run(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  const std::vector<std::string> a(args.begin() + (args.empty() ? 0 : 1), args.end());
  const auto wants = [&](size_t count) {
    if (a.size() != count)
      throw Error(ErrorCode::bad_arguments,
                  command + " takes " + std::to_string(count) + " arguments, not " + std::to_string(a.size()));
  };
  // Errors of the reader and the writer, which do not know the file, name it.
  std::string file;
  try {
    if (command == "tables") {
      wants(0);
      std::fputs(tables_json().c_str(), stdout);
    } else if (command == "info") {
      if (a.empty()) throw Error(ErrorCode::bad_arguments, "info takes one file or more");
      for (const std::string& path : a) {
        file = path;
        File f(path, "rb");
        PnmReader reader(f.get());
        const PnmHeader h = reader.header();
        std::printf("P%c %d %d %d\n", h.magic, h.width, h.height, h.maxval);
      }
    } else if (command == "canonical") {
      wants(2);
      file = a[0];
      const Pnm ppm = read_pnm(a[0]);
      if (ppm.header.magic != '6') throw Error(ErrorCode::bad_input, "not a colour image (P6)");
      file = a[1];
      write_pnm(a[1], ppm.header, ppm.samples);
    } else if (command == "split") {
      wants(7);
      file = a[0];
      split(a);
    } else if (command == "join") {
      wants(4);
      join(a, file);
    } else if (command == "set-maxval") {
      wants(2);
      file = a[0];
      const int32_t top = maxval_of(a[1]);
      Pnm pnm = read_pnm(a[0]);
      for (const uint16_t v : pnm.samples) {
        if (v > top) throw Error(ErrorCode::bad_input, "holds samples above maxval " + std::to_string(top));
      }
      pnm.header.maxval = top;
      write_pnm(a[0], pnm.header, pnm.samples);
    } else if (command == "same") {
      wants(2);
      file = a[0];
      const Pnm first = read_pnm(a[0]);
      file = a[1];
      const Pnm second = read_pnm(a[1]);
      const bool same = first.header.magic == second.header.magic && first.header.width == second.header.width &&
                        first.header.height == second.header.height && first.samples == second.samples;
      std::puts(same ? "same" : "different");
      return same ? 0 : 1;
    } else {
      throw Error(ErrorCode::bad_arguments, "unknown command \"" + command + "\"");
    }
  } catch (const Error& e) {
    if (e.code() == ErrorCode::bad_arguments || file.empty()) throw;
    throw Error(e.code(), file + ": " + e.what());
  }
  if (std::fflush(stdout) != 0) throw Error(ErrorCode::io, "cannot write standard output");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return run(args);
  } catch (const Error& e) {
    std::fprintf(stderr, "lumasift_corpus_helper ERROR: %s\n", e.what());
    if (e.code() == ErrorCode::bad_arguments) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    return 255;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lumasift_corpus_helper ERROR: %s\n", e.what());
    return 255;
  }
}
