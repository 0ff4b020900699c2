// The compact code of level tables (lumasift/packing.h): per channel the
// cheapest of gaps in Elias gamma codes, gaps in Rice codes and run lengths
// of a bitmap, its exact length known before anything is written.
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/diagnostics.h"
#include "lumasift/packing.h"

namespace lumasift {

namespace {

// Turns level tables into one bit string and back. Both encoder and length query validate the
// tables first, then call the same planner, so the predicted length matches what is written. The
// string holds the depth, then for each channel its count less one, a method number and the
// method's numbers. The decoder reads these fields in the same order and rejects a string that
// does not fit its recorded length exactly.
constexpr int32_t kDepthBits = 4;
constexpr int32_t kMethodBits = 2;
constexpr int32_t kRiceParameterBits = 4;
constexpr int32_t kMaxRiceParameter = 15;

// These values are written into the code itself, so renumbering them makes existing codes decode
// wrongly. They must fit in kMethodBits.
enum Method : uint32_t { kGammaGaps = 0, kRiceGaps = 1, kRuns = 2 };

// The bits of the Elias gamma code of x (at least 1).
uint64_t gamma_bits(uint32_t x) noexcept {
  int32_t floor_log = 0;
  while ((x >> (floor_log + 1)) != 0) ++floor_log;
  return 2 * static_cast<uint64_t>(floor_log) + 1;
}

uint64_t rice_bits(uint32_t x, int32_t k) noexcept { return (static_cast<uint64_t>(x) >> k) + 1 + static_cast<uint64_t>(k); }

// The gaps of a table: the first level + 1, then each level less the one before; each at least 1.
std::vector<uint32_t> gaps_of(const std::vector<uint16_t>& levels) {
  // Levels 0, 1, 2, 6 give gaps 1, 1, 1, 4. The subtraction relies on strictly ascending levels;
  // otherwise a gap would be 0 or wrap around.
  std::vector<uint32_t> gaps(levels.size());
  uint32_t before = 0;
  for (size_t i = 0; i < levels.size(); ++i) {
    gaps[i] = static_cast<uint32_t>(levels[i]) + (i == 0 ? 1 : 0) - before;
    before = levels[i];
  }
  return gaps;
}

// The runs of a table from level 0: the unused run before the first level
// + 1, then used and unused runs in turn up to the last level; each at least 1.
std::vector<uint32_t> runs_of(const std::vector<uint16_t>& levels) {
  std::vector<uint32_t> runs;
  // Needs a non-empty table, which check_tables ensures. The + 1 lets a table starting at level 0
  // be coded, as a gamma code cannot express 0. Levels 0, 1, 2, 6 give runs 1, 3, 3, 1.
  runs.push_back(static_cast<uint32_t>(levels.front()) + 1);
  uint32_t used = 1;
  for (size_t i = 1; i < levels.size(); ++i) {
    if (levels[i] == levels[i - 1] + 1) {
      ++used;
      continue;
    }
    runs.push_back(used);
    runs.push_back(static_cast<uint32_t>(levels[i]) - levels[i - 1] - 1);
    used = 1;
  }
  runs.push_back(used);
  return runs;
}

// How one channel's levels are coded, and in how many bits after its count.
struct ChannelPlan {
  Method method = kGammaGaps;
  int32_t k = 0;
  uint64_t bits = 0;  // the method's bits included
};

// Prices every method without writing anything. For levels 0, 1, 2, 6 the gamma gaps take 2 + 1 +
// 1 + 1 + 5 = 10 bits, the best Rice code 13 (k = 0) and the runs 2 + 1 + 3 + 3 + 1 = 10.
ChannelPlan plan_channel(const std::vector<uint16_t>& levels) {
  const std::vector<uint32_t> gaps = gaps_of(levels);
  ChannelPlan best{kGammaGaps, 0, kMethodBits};
  for (const uint32_t g : gaps) best.bits += gamma_bits(g);
  for (int32_t k = 0; k <= kMaxRiceParameter; ++k) {
    uint64_t bits = kMethodBits + kRiceParameterBits;
    for (const uint32_t g : gaps) bits += rice_bits(g - 1, k);
    // The strict comparison settles ties for the earlier candidate: gamma gaps before Rice, a
    // smaller k before a larger one, and runs last.
    if (bits < best.bits) best = {kRiceGaps, k, bits};
  }
  uint64_t bits = kMethodBits;
  for (const uint32_t r : runs_of(levels)) bits += gamma_bits(r);
  if (bits < best.bits) best = {kRuns, 0, bits};
  return best;
}

// Must run before planning or writing: the gap and run helpers assume non-empty, strictly
// ascending levels. It also bounds a channel to 2^depth levels, so its count less one fits in
// depth bits.
void check_tables(const LevelTables& t) {
  if (t.bit_depth < 1 || t.bit_depth > 16) fail(ErrorCode::bad_arguments, "Bit depth must be 1 to 16");
  for (const std::vector<uint16_t>& l : t.levels) {
    if (l.empty()) fail(ErrorCode::bad_arguments, "Level tables: a channel has no level");
    for (size_t i = 0; i < l.size(); ++i) {
      if ((l[i] >> t.bit_depth) != 0 || (i > 0 && l[i] <= l[i - 1]))
        fail(ErrorCode::bad_arguments, "Level tables are not ascending levels of the image's depth");
    }
  }
}

class BitWriter {
 public:
  void put(uint64_t value, int32_t count) {
    // Highest bit first, the order in which BitReader::get rebuilds the value.
    for (int32_t b = count - 1; b >= 0; --b) bit(((value >> b) & 1) != 0);
  }
  void gamma(uint32_t x) {
    int32_t floor_log = 0;
    while ((x >> (floor_log + 1)) != 0) ++floor_log;
    // The zeros tell the reader how many bits follow the leading 1. For x = 5 this writes 00 and
    // then 101, the 5 bits gamma_bits counts.
    put(0, floor_log);
    put(x, floor_log + 1);
  }
  void rice(uint32_t x, int32_t k) {
    // The quotient goes out as ones ended by a zero, then the low k bits. For x = 5 and k = 1 that
    // is 110 and 1, 4 bits as in rice_bits.
    for (uint32_t q = x >> k; q > 0; --q) bit(true);
    bit(false);
    put(x, k);
  }
  // Moves the bytes out, so it must be the last call on a writer.
  LevelCode done() { return {std::move(bytes_), bits_}; }

 private:
  void bit(bool one) {
    // A new zero byte starts at every eighth bit, so unused bits at the end stay zero, as the
    // decoder demands.
    if (bits_ % 8 == 0) bytes_.push_back(0);
    if (one) bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80u >> (bits_ % 8)));
    ++bits_;
  }
  std::vector<uint8_t> bytes_;
  uint64_t bits_ = 0;
};

[[noreturn]] void bad_code(const std::string& what) { fail(ErrorCode::bad_input, "Packing tables: " + what); }

class BitReader {
 public:
  BitReader(std::span<const uint8_t> bytes, uint64_t bits) : bytes_(bytes), bits_(bits) {}
  uint32_t get(int32_t count) {
    uint32_t v = 0;
    for (int32_t b = 0; b < count; ++b) v = v << 1 | bit();
    return v;
  }
  // At most 32 bits of value, as the writer never makes more.
  uint32_t gamma() {
    int32_t zeros = 0;
    while (bit() == 0) {
      // Stopping at 31 zeros keeps the shift below the width of uint32_t.
      if (++zeros > 31) bad_code("a gamma code longer than 32 bits");
    }
    return uint32_t{1} << zeros | get(zeros);
  }
  uint32_t rice(int32_t k) {
    uint64_t q = 0;
    while (bit() == 1) {
      // A gap less one is below 2^16, so even with k = 0 no valid quotient reaches this limit. It
      // also keeps q << k within 32 bits for k up to 15.
      if (++q > (uint64_t{1} << 16)) bad_code("a Rice code longer than its levels allow");
    }
    return static_cast<uint32_t>(q << k | get(k));
  }
  [[nodiscard]] uint64_t position() const noexcept { return at_; }

 private:
  uint32_t bit() {
    // The bound is in bits, so padding is never read as code. The decoder's size check beforehand
    // makes the byte index valid too.
    if (at_ >= bits_) bad_code("the code ends early, after " + std::to_string(bits_) + " bits");
    const uint32_t b = (bytes_[at_ / 8] >> (7 - at_ % 8)) & 1u;
    ++at_;
    return b;
  }
  std::span<const uint8_t> bytes_;
  uint64_t bits_;
  uint64_t at_ = 0;
};

}  // namespace

uint64_t level_tables_bits(const LevelTables& tables) {
  check_tables(tables);
  uint64_t bits = kDepthBits;
  for (const std::vector<uint16_t>& l : tables.levels) bits += static_cast<uint64_t>(tables.bit_depth) + plan_channel(l).bits;
  return bits;
}

LevelCode encode_level_tables(const LevelTables& tables) {
  check_tables(tables);
  BitWriter w;
  w.put(static_cast<uint64_t>(tables.bit_depth - 1), kDepthBits);
  for (const std::vector<uint16_t>& l : tables.levels) {
    // The count is stored less one so that a full table fits: 256 levels of 8 bits are written as
    // 255.
    w.put(l.size() - 1, tables.bit_depth);
    const ChannelPlan plan = plan_channel(l);
    w.put(plan.method, kMethodBits);
    if (plan.method == kRuns) {
      for (const uint32_t r : runs_of(l)) w.gamma(r);
      continue;
    }
    if (plan.method == kRiceGaps) w.put(static_cast<uint64_t>(plan.k), kRiceParameterBits);
    for (const uint32_t g : gaps_of(l)) {
      if (plan.method == kGammaGaps) {
        w.gamma(g);
      } else {
        w.rice(g - 1, plan.k);
      }
    }
  }
  return w.done();
}

LevelTables decode_level_tables(std::span<const uint8_t> bytes, uint64_t bits) {
  // Must precede any reading, since BitReader checks its position only against the bit count.
  if (bytes.size() != (bits + 7) / 8) {
    bad_code("the code has " + std::to_string(bytes.size()) + " bytes, " + std::to_string(bits) + " bits take " +
             std::to_string((bits + 7) / 8));
  }
  BitReader r(bytes, bits);
  LevelTables t;
  t.bit_depth = static_cast<int32_t>(r.get(kDepthBits)) + 1;
  const uint32_t size = uint32_t{1} << t.bit_depth;
  for (int c = 0; c < 3; ++c) {
    const std::string channel = "channel " + std::to_string(c + 1);
    const uint32_t count = r.get(t.bit_depth) + 1;
    const uint32_t method = r.get(kMethodBits);
    std::vector<uint16_t>& levels = t.levels[c];
    levels.reserve(count);
    if (method == kRuns) {
      // Unused and used runs in turn, from level 0.
      uint64_t next = static_cast<uint64_t>(r.gamma()) - 1;
      while (levels.size() < count) {
        const uint32_t used = r.gamma();
        // Checked before the levels are appended, so an oversized run can neither grow the table
        // past its count nor be cut down to 16 bits.
        if (next + used > size || levels.size() + used > count)
          bad_code(channel + ": its runs pass level " + std::to_string(size - 1) + " or its count of " +
                   std::to_string(count) + " levels");
        for (uint32_t u = 0; u < used; ++u) levels.push_back(static_cast<uint16_t>(next + u));
        next += used;
        // No unused run follows the last used one, so reading another here would consume the next
        // channel's bits.
        if (levels.size() < count) next += r.gamma();
      }
    } else if (method == kGammaGaps || method == kRiceGaps) {
      const int32_t k = method == kRiceGaps ? static_cast<int32_t>(r.get(kRiceParameterBits)) : 0;
      uint64_t level = 0;
      for (uint32_t i = 0; i < count; ++i) {
        // Rice codes hold the gap less one, so 1 is added back. Each gap is then at least 1, which
        // keeps the decoded levels strictly ascending.
        const uint64_t gap = method == kGammaGaps ? r.gamma() : static_cast<uint64_t>(r.rice(k)) + 1;
        level += gap - (i == 0 ? 1 : 0);
        if (level >= size) bad_code(channel + ": a level above " + std::to_string(size - 1));
        levels.push_back(static_cast<uint16_t>(level));
      }
    } else {
      bad_code(channel + ": unknown method " + std::to_string(method));
    }
  }
  if (r.position() != bits) {
    bad_code("the code holds " + std::to_string(r.position()) + " bits, " + std::to_string(bits) + " are recorded");
  }
  // With 43 bits, 43 % 8 = 3 and the mask 0x1F covers the last five bits.
  if (bits % 8 != 0 && (bytes.back() & (0xFFu >> (bits % 8))) != 0) bad_code("the padding bits are not zero");
  return t;
}

}  // namespace lumasift
