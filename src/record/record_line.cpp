// The self-describing record: the line a run with level packing appends to
// the filters log in place of lumasift's line, written and read here.
//
// The format, version 1. One line, its fields separated by tabs:
//
//   lumasift-record 1<TAB>input=PATH<TAB>transform=T<TAB>rdls_mode=M<TAB>iterations=I<TAB>extra_bits=E1 E2 E3
//   <TAB>filters=F11 F12 F13 F21 F22 F23 F31 F32 F33<TAB>maxval=V<TAB>table_bits=N<TAB>tables=BASE64
//   <TAB>sha256_components=H1 H2 H3<TAB>sha256_input=H
//
// The first field is the tag and the version. Every other field is a name,
// "=" and a value; a writer puts them in the order above, a reader takes
// them in any order, each once, and refuses a name it does not know.
//
//   input              the input path as given, with "\\" for a backslash, "\t" for a tab, "\n" for a line
//                      feed and "\r" for a carriage return, so the record keeps to one line
//   transform, rdls_mode, iterations
//                      TRANSF_NR, RDLS_MODE, ITERATIONS, as lumasift's line has them
//   extra_bits         the extra bits each component took (0 to 2), separated by spaces
//   filters            the nine filter numbers, [lifting step][component], separated by spaces
//   maxval             the input's maxval (1 to 65535), which the restored image gets back
//   table_bits, tables the level tables of the packing (lumasift/packing.h): the exact bits of their
//                      code, and the code's (N + 7) / 8 bytes in base64 (the standard alphabet, with
//                      padding); both or neither (a record without packing)
//   sha256_components  the checksums of the three components as written (lumasift/checksums.h),
//                      64 hexadecimal digits each, separated by spaces
//   sha256_input       the checksum of the input raster with its maxval
//
// A later version adds names (the steps of a fitted transform, for one);
// the tag's version says which names a reader must know.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/diagnostics.h"
#include "lumasift/pnm.h"
#include "record/log_line.h"

namespace lumasift {

namespace {

constexpr std::string_view kPrefix = "Record: ";

[[noreturn]] void bad(const std::string& what) { fail(ErrorCode::bad_input, std::string(kPrefix) + what); }

constexpr std::string_view kNames[] = {"input",  "transform",  "rdls_mode", "iterations",        "extra_bits", "filters",
                                       "maxval", "table_bits", "tables",    "sha256_components", "sha256_input"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
enum Field : size_t {
  kInput,
  kTransform,
  kRdlsMode,
  kIterations,
  kExtraBits,
  kFilters,
  kMaxval,
  kTableBits,
  kTables,
  kComponentSums,
  kInputSum
};

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (size_t k = 0; k < bytes.size(); k += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - k);
    uint32_t v = uint32_t{bytes[k]} << 16;
    if (n > 1) v |= uint32_t{bytes[k + 1]} << 8;
    if (n > 2) v |= bytes[k + 2];
    for (size_t q = 0; q < 4; ++q) out += q <= n ? kBase64[(v >> (18 - 6 * q)) & 63] : '=';
  }
  return out;
}

// The bytes of canonical base64 (padding where due, unused bits zero); nullopt for anything else.
std::optional<std::vector<uint8_t>> from_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  for (size_t k = 0; k < text.size(); k += 4) {
    uint32_t v = 0;
    size_t pad = 0;
    for (size_t q = 0; q < 4; ++q) {
      const char c = text[k + q];
      const char* at = c == '\0' ? nullptr : std::char_traits<char>::find(kBase64, 64, c);
      if (c == '=' && k + 4 == text.size() && q >= 2) {
        ++pad;
      } else if (at == nullptr || pad > 0) {
        return std::nullopt;
      }
      v = v << 6 | (at == nullptr ? 0u : static_cast<uint32_t>(at - kBase64));
    }
    const size_t n = 3 - pad;
    if ((pad == 1 && (v & 0xFFu) != 0) || (pad == 2 && (v & 0xFFFFu) != 0)) return std::nullopt;
    for (size_t q = 0; q < n; ++q) bytes.push_back(static_cast<uint8_t>(v >> (16 - 8 * q)));
  }
  return bytes;
}

std::string escaped(std::string_view path) {
  std::string out;
  for (const char c : path) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string unescaped(std::string_view text) {
  std::string out;
  for (size_t k = 0; k < text.size(); ++k) {
    if (text[k] != '\\') {
      out += text[k];
      continue;
    }
    const char next = k + 1 < text.size() ? text[k + 1] : '\0';
    const char* known = next == '\\' ? "\\" : next == 't' ? "\t" : next == 'n' ? "\n" : next == 'r' ? "\r" : nullptr;
    if (known == nullptr) bad("input has a backslash that is none of \\\\, \\t, \\n, \\r");
    out += known;
    ++k;
  }
  return out;
}

template <size_t N>
std::string numbers(const std::array<int32_t, N>& values) {
  std::string out;
  for (const int32_t v : values) {
    if (!out.empty()) out += ' ';
    out += std::to_string(v);
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

int32_t number(std::string_view name, std::string_view text) {
  const std::optional<int32_t> v = parse_field(text);
  if (!v) bad(std::string(name) + " is not a whole number: \"" + std::string(text) + "\"");
  return *v;
}

template <size_t N>
std::array<int32_t, N> number_list(std::string_view name, std::string_view text) {
  const std::vector<std::string_view> parts = split(text, ' ');
  if (parts.size() != N) bad(std::string(name) + " holds " + std::to_string(parts.size()) + " values, " + std::to_string(N) + " expected");
  std::array<int32_t, N> values{};
  for (size_t k = 0; k < N; ++k) values[k] = number(name, parts[k]);
  return values;
}

Sha256Digest checksum(std::string_view name, std::string_view text) {
  const std::optional<Sha256Digest> d = checksum_from_hex(text);
  if (!d) bad(std::string(name) + " is not a SHA-256 checksum (64 hexadecimal digits)");
  return *d;
}

}  // namespace

bool is_record_line(std::string_view line) noexcept {
  return line.size() > kRecordTag.size() && line.starts_with(kRecordTag) && line[kRecordTag.size()] == ' ';
}

std::string format_record_line(const LogRecord& r) {
  if (!r.checksums) fail(ErrorCode::bad_arguments, "A record with packing tables needs the run's checksums");
  std::string line = std::string(kRecordTag) + " " + std::to_string(kRecordVersion);
  const auto field = [&line](Field name, const std::string& value) {
    line += '\t';
    line += kNames[name];
    line += '=';
    line += value;
  };
  field(kInput, escaped(r.input_path));
  field(kTransform, std::to_string(r.transform));
  field(kRdlsMode, std::to_string(r.rdls_mode));
  field(kIterations, std::to_string(r.iterations));
  field(kExtraBits, numbers(r.extra_bits));
  std::array<int32_t, 9> filters{};
  for (size_t k = 0; k < 9; ++k) filters[k] = r.filters[k / 3][k % 3];
  field(kFilters, numbers(filters));
  field(kMaxval, std::to_string(r.checksums->input_maxval));
  if (r.packing) {
    const LevelCode code = encode_level_tables(*r.packing);
    field(kTableBits, std::to_string(code.bits));
    field(kTables, base64(code.bytes));
  }
  std::string sums;
  for (const Sha256Digest& d : r.checksums->components) {
    if (!sums.empty()) sums += ' ';
    sums += checksum_hex(d);
  }
  field(kComponentSums, sums);
  field(kInputSum, checksum_hex(r.checksums->input));
  return line;
}

LogRecord parse_record_line(std::string_view line) {
  const std::vector<std::string_view> fields = split(line, '\t');
  const std::string version(fields[0].substr(kRecordTag.size() + 1));
  if (version != std::to_string(kRecordVersion))
    bad("version \"" + version + "\" is not one this restore reads (" + std::to_string(kRecordVersion) + ")");
  std::array<std::optional<std::string_view>, kNameCount> value;
  for (size_t k = 1; k < fields.size(); ++k) {
    const size_t eq = fields[k].find('=');
    if (eq == std::string_view::npos) bad("field " + std::to_string(k + 1) + " is not NAME=VALUE");
    const std::string_view name = fields[k].substr(0, eq);
    size_t n = 0;
    while (n < kNameCount && kNames[n] != name) ++n;
    if (n == kNameCount) bad("unknown field \"" + std::string(name) + "\"");
    if (value[n]) bad("field " + std::string(name) + " is given twice");
    value[n] = fields[k].substr(eq + 1);
  }
  for (size_t n = 0; n < kNameCount; ++n) {
    if (!value[n] && n != kTableBits && n != kTables) bad("no field " + std::string(kNames[n]));
  }
  const auto text = [&](Field f) { return *value[f]; };

  LogRecord r;
  r.input_path = unescaped(text(kInput));
  r.transform = number("transform", text(kTransform));
  r.rdls_mode = number("rdls_mode", text(kRdlsMode));
  r.iterations = number("iterations", text(kIterations));
  check_settings_fields(r, kPrefix);
  r.extra_bits = number_list<3>("extra_bits", text(kExtraBits));
  const std::array<int32_t, 9> filters = number_list<9>("filters", text(kFilters));
  for (size_t k = 0; k < 9; ++k) r.filters[k / 3][k % 3] = filters[k];
  check_filter_fields(r, kPrefix);

  RunChecksums sums;
  sums.input_maxval = number("maxval", text(kMaxval));
  if (sums.input_maxval < 1 || sums.input_maxval > 65535)
    bad("maxval " + std::to_string(sums.input_maxval) + " is outside 1 to 65535");
  if (value[kTableBits].has_value() != value[kTables].has_value())
    bad(std::string("field ") + (value[kTables] ? "tables" : "table_bits") + " without " +
        (value[kTables] ? "table_bits" : "tables"));
  if (value[kTables]) {
    const int32_t bits = number("table_bits", text(kTableBits));
    if (bits < 1) bad("table_bits " + std::to_string(bits) + " is not a length of a code");
    const std::optional<std::vector<uint8_t>> bytes = from_base64(text(kTables));
    if (!bytes) bad("tables is not base64");
    r.packing = decode_level_tables(*bytes, static_cast<uint64_t>(bits));
    if (sample_bits(sums.input_maxval) != r.packing->bit_depth) {
      bad("maxval " + std::to_string(sums.input_maxval) + " is not of the tables' " +
          std::to_string(r.packing->bit_depth) + "-bit levels");
    }
  }
  const std::vector<std::string_view> parts = split(text(kComponentSums), ' ');
  if (parts.size() != 3) bad("sha256_components holds " + std::to_string(parts.size()) + " checksums, 3 expected");
  for (int c = 0; c < 3; ++c) sums.components[c] = checksum("sha256_components", parts[static_cast<size_t>(c)]);
  sums.input = checksum("sha256_input", text(kInputSum));
  r.checksums = sums;
  return r;
}

}  // namespace lumasift
