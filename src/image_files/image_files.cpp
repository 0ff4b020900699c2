// PNM files and a forward run's files by their paths: the readers and
// writers of the pnm layer over files opened and committed as the tools
// open and commit theirs.
#include "lumasift/image_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "files/output_files.h"
#include "guard/memory_limit.h"
#include "lumasift/error.h"
#include "lumasift/log_line.h"
#include "lumasift/pnm.h"

namespace lumasift {

namespace {

// What reading holds per pixel: the planes of 32-bit samples.
constexpr uint64_t kRgbBytesPerPixel = 3 * 4;
constexpr uint64_t kGreyBytesPerPixel = 4;

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File open_input(const std::string& path) {
  File f(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!f) throw Error(ErrorCode::io, "Cannot open input '" + path + "': " + std::strerror(errno));
  return f;
}

// Writes what `write` writes to the file open for `path`, and puts it in place.
template <typename Write>
void write_file(const std::string& path, Write&& write) {
  RunFiles files;
  OutputTarget out(path, files);
  write(out.file());
  out.close();
  if (!commit_run({&out}, nullptr, "")) throw Error(ErrorCode::io, "Cannot replace output");
}

}  // namespace

RgbImage read_ppm_file(const std::string& path) {
  const File f = open_input(path);
  PnmReader reader(f.get());
  const PnmHeader header = reader.header();
  if (header.magic != '6') throw Error(ErrorCode::bad_input, "Bad input format - not PPM P6");
  RgbImage image = reader.rgb(header, {memory_limit_bytes(), kRgbBytesPerPixel});
  if (!reader.at_end()) throw Error(ErrorCode::bad_input, "Error infile too long");
  return image;
}

WrittenComponent read_pgm_file(const std::string& path) {
  const File f = open_input(path);
  PnmReader reader(f.get());
  return read_pgm(reader, {memory_limit_bytes(), kGreyBytesPerPixel});
}

void write_ppm_file(const std::string& path, const RgbImage& image) {
  write_file(path, [&](std::FILE* out) { write_ppm(out, image); });
}

void write_pgm_file(const std::string& path, const WrittenComponent& component) {
  write_file(path, [&](std::FILE* out) { write_pgm(out, component.samples, component.maxval); });
}

void write_run_files(const ForwardResult& result, const std::array<std::string, 3>& components, const std::string& log,
                     const std::string& input_path) {
  RunFiles files;
  std::optional<OutputTarget> out[3];
  for (size_t c = 0; c < 3; ++c) out[c].emplace(components[c], files);
  LogAppender appender(log, files);
  for (size_t c = 0; c < 3; ++c) {
    write_pgm(out[c]->file(), result.components[c], (int32_t{1} << result.depth[c]) - 1, result.offset[c]);
    out[c]->close();
  }
  LogRecord record = result.record;
  record.input_path = input_path;
  if (!commit_run({&*out[0], &*out[1], &*out[2]}, &appender, format_log_line(record) + "\n")) {
    throw Error(ErrorCode::io, "Cannot replace output");
  }
}

}  // namespace lumasift
