// Opening the inputs of the tools beyond lumasift, and naming files that
// are not PNM by their kind.
#include "cli/input_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lumasift/error.h"

namespace lumasift {

namespace {

struct Signature {
  std::string_view bytes;  // the file's first bytes
  // Follows the words "PATH is " in the message reading_pnm() builds, so each text starts with an
  // article and has no final full stop.
  const char* kind;
};

// Longer signatures of a family before shorter ones (JPEG-LS before JPEG).
constexpr std::string_view operator""_b(const char* s, size_t n) { return {s, n}; }
// The _b suffix keeps the literal's full length, so zero bytes count: "II*\x00" is four bytes, not
// three. The array size must equal the number of entries, since an empty signature would match
// every file.
const std::array<Signature, 16> kSignatures = {{
    {"\x89PNG\r\n\x1a\n"_b, "a PNG file; convert it with pngtopnm"},
    {"\xff\xd8\xff\xf7"_b, "a JPEG-LS file; decode it with lumasift_codec decode jpegls"},
    {"\xff\xd8\xff"_b, "a JPEG file; convert it with jpegtopnm"},
    {"\xff\x4f\xff\x51"_b, "a JPEG 2000 codestream; decode it with lumasift_codec decode j2k"},
    {"\x00\x00\x00\x0cjP  \r\n\x87\n"_b, "a JPEG 2000 (JP2) file; decode it with opj_decompress"},
    {"\xff\x0a"_b, "a JPEG XL codestream; decode it with lumasift_codec decode jxl"},
    {"\x00\x00\x00\x0cJXL \r\n\x87\n"_b, "a JPEG XL file; decode it with djxl"},
    {"GIF8"_b, "a GIF file; convert it with giftopnm"},
    {"II*\x00"_b, "a TIFF file; convert it with tifftopnm"},
    {"MM\x00*"_b, "a TIFF file; convert it with tifftopnm"},
    {"BM"_b, "a BMP file; convert it with bmptopnm"},
    {"P1"_b, "a plain (ASCII) PBM bitmap (P1); convert it with ppmtoppm"},
    {"P2"_b, "a plain (ASCII) PGM file (P2); convert it with pnmtopnm"},
    {"P3"_b, "a plain (ASCII) PPM file (P3); convert it with pnmtopnm"},
    {"P4"_b, "a PBM bitmap (P4); convert it with ppmtoppm"},
    {"P7"_b, "a PAM file (P7); convert it with pamtopnm"},
}};

}  // namespace

std::FILE* open_input(const std::string& path, const std::string& what) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // Saved at once, because the fstat and fclose below may change errno.
  int reason = errno;
  struct stat st {};
  // Opening a folder for reading can succeed and only fail at the first read, so it is turned into
  // an open error here.
  if (f != nullptr && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(f);
    f = nullptr;
    reason = EISDIR;
  }
  if (f == nullptr) throw Error(ErrorCode::io, "Cannot open " + what + " '" + path + "': " + std::strerror(reason));
  return f;
}

std::optional<std::string> foreign_file_kind(std::FILE* f) {
  struct stat st {};
  if (f == nullptr || fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  char head[16] = {};
  // pread leaves the stream's position and buffer alone, so this works even after a reader has
  // consumed part of the file. The 16 bytes must cover the longest signature, now 12.
  const ssize_t n = pread(fileno(f), head, sizeof head, 0);
  if (n <= 0) return std::nullopt;
  const std::string_view bytes(head, static_cast<size_t>(n));
  for (const Signature& s : kSignatures) {
    // A file shorter than a signature does not match it: the three bytes FF D8 FF miss JPEG-LS and
    // match JPEG.
    if (bytes.starts_with(s.bytes)) return s.kind;
  }
  return std::nullopt;
}

// `read` must leave `f` open when it throws, as the file is examined afterwards.
void reading_pnm(std::FILE* f, const std::string& path, const std::function<void()>& read) {
  try {
    read();
  } catch (const Error& e) {
    if (e.code() != ErrorCode::bad_input) throw;
    const std::optional<std::string> kind = foreign_file_kind(f);
    // Rethrows the reader's own error, message unchanged.
    if (!kind) throw;
    throw Error(ErrorCode::bad_input, path + " is " + *kind);
  }
}

}  // namespace lumasift
