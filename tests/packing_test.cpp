// Level packing: the tables, the samples packed and unpacked at every depth
// and level count, the tables' code and its damage, and forward runs with
// packing through every transform and back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "lumasift/forward.h"
#include "lumasift/inverse.h"
#include "lumasift/log_line.h"
#include "lumasift/packing.h"
#include "test_images.h"
#include "test_support.h"

namespace lumasift {
namespace {

using namespace test;

// An image of `levels` levels per channel spread over a bit_depth-bit range
// (each channel's own offset and spacing), in a pseudo-random order.
RgbImage spread_image(int32_t bit_depth, int32_t levels, int32_t rows, int32_t cols, uint32_t seed) {
  RgbImage image{Plane(rows, cols), Plane(rows, cols), Plane(rows, cols), bit_depth};
  const int64_t top = (int64_t{1} << bit_depth) - 1;
  Plane* planes[3] = {&image.r, &image.g, &image.b};
  for (int c = 0; c < 3; ++c) {
    const int32_t count = levels;
    uint32_t s = seed + static_cast<uint32_t>(c) * 7919u;
    int32_t* v = planes[c]->data();
    for (size_t k = 0; k < planes[c]->size(); ++k) {
      // Every level appears once first, then at random.
      s = s * 1664525u + 1013904223u;
      const int64_t index = k < static_cast<size_t>(count) ? static_cast<int64_t>(k) : (s >> 8) % count;
      v[k] = static_cast<int32_t>(count == 1 ? (top * c) / 2 : (index * top) / (count - 1));
    }
  }
  return image;
}

TEST(Packing, RoundTripsAtEveryDepthAndLevelCount) {
  for (int32_t depth = 1; depth <= 16; ++depth) {
    const int32_t all = int32_t{1} << depth;
    for (const int32_t levels : {1, 2, 3, all / 2 + 1, all}) {
      if (levels > all || levels < 1) continue;
      SCOPED_TRACE(testing::Message() << depth << " bits, " << levels << " levels");
      const int32_t cols = 256;
      const int32_t rows = std::max(1, (levels + cols - 1) / cols);
      const RgbImage image = spread_image(depth, levels, rows + 1, cols, static_cast<uint32_t>(depth));
      const LevelTables tables = level_tables(image);
      for (const std::vector<uint16_t>& l : tables.levels) ASSERT_EQ(l.size(), static_cast<size_t>(levels));
      int32_t expected = 1;
      while ((int32_t{1} << expected) < levels) ++expected;
      EXPECT_EQ(tables.packed_depth(), expected);

      RgbImage packed = image;
      pack_levels(packed, tables);
      EXPECT_EQ(packed.bit_depth, expected);
      for (const Plane* p : {&packed.r, &packed.g, &packed.b}) {
        EXPECT_LT(*std::max_element(p->data(), p->data() + p->size()), levels);
      }
      unpack_levels(packed, tables);
      EXPECT_EQ(packed.bit_depth, depth);
      EXPECT_EQ(packed.r, image.r);
      EXPECT_EQ(packed.g, image.g);
      EXPECT_EQ(packed.b, image.b);

      const LevelCode code = encode_level_tables(tables);
      EXPECT_EQ(code.bits, level_tables_bits(tables));
      EXPECT_EQ(code.bytes.size(), (code.bits + 7) / 8);
      EXPECT_EQ(decode_level_tables(code.bytes, code.bits), tables);
    }
  }
}

TEST(Packing, CodesEachKindOfTableCompactly) {
  struct Case {
    const char* what;
    int32_t depth;
    std::vector<uint16_t> levels;  // one channel; the others hold level 0 alone
    uint64_t most_bits;            // of that channel, beyond its count
  };
  std::vector<uint16_t> every(4096), scaled(256), dense(1001);
  for (size_t k = 0; k < every.size(); ++k) every[k] = static_cast<uint16_t>(k);
  for (size_t k = 0; k < scaled.size(); ++k) scaled[k] = static_cast<uint16_t>(k * 4095 / 255);
  for (size_t k = 0; k < dense.size(); ++k) dense[k] = static_cast<uint16_t>(3000 + k);
  const std::vector<Case> cases = {
      {"every level: two runs", 12, every, 2 + 1 + 25},
      {"8-bit levels scaled to 12 bits: Rice gaps", 12, scaled, 2 + 4 + 256 * 6},
      {"one dense range: runs", 12, dense, 2 + 23 + 21},
      {"one level", 16, {65535}, 2 + 33},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LevelTables t{c.depth, {c.levels, {0}, {0}}};
    // The header, three counts, and the other two channels' one level (3 bits each).
    const uint64_t rest = 4 + 3 * static_cast<uint64_t>(c.depth) + 2 * 3;
    EXPECT_LE(level_tables_bits(t), rest + c.most_bits);
    const LevelCode code = encode_level_tables(t);
    EXPECT_EQ(decode_level_tables(code.bytes, code.bits), t);
  }
}

TEST(Packing, DamagedCodesNameWhatDoesNotFit) {
  LevelTables t{12, {std::vector<uint16_t>{1, 5, 9, 4000}, {0, 1, 2, 3}, {7}}};
  const LevelCode code = encode_level_tables(t);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    uint64_t bits;
    std::string message;
  };
  std::vector<uint8_t> longer = code.bytes;
  longer.push_back(0);
  std::vector<Case> cases = {
      {"cut short", code.bytes, code.bits - 3, "Packing tables: the code "},
      {"one byte short", {code.bytes.begin(), code.bytes.end() - 1}, code.bits - 8, "Packing tables: the code ends early"},
      {"more bits than recorded", longer, code.bits + 8, "Packing tables: the code holds"},
      {"unknown method", {0xB0, 0x03, 0xC0}, 20, "Packing tables: channel 1: unknown method 3"},
      {"level beyond the depth", {0x00, 0xC0}, 10, "Packing tables: channel 1: a level above 1"},
      {"bytes for other bits", code.bytes, code.bits + 16, "Packing tables: the code has"},
  };
  if (code.bits % 8 != 0) {
    std::vector<uint8_t> padded = code.bytes;
    padded.back() = static_cast<uint8_t>(padded.back() | 1);
    cases.push_back({"padding", padded, code.bits, "Packing tables: the padding bits are not zero"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string message = fatal_message([&] { (void)decode_level_tables(c.bytes, c.bits); });
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
  }
}

TEST(Packing, TriesWhereItLowersTheDepthOrAChannelIsSparse) {
  const LevelTables every{8, {std::vector<uint16_t>(256), {}, {}}};
  LevelTables t = every;
  for (int c = 0; c < 3; ++c) {
    t.levels[c].resize(256);
    for (size_t k = 0; k < 256; ++k) t.levels[c][k] = static_cast<uint16_t>(k);
  }
  EXPECT_FALSE(packing_worth_trying(t));  // every level: nothing to gain
  t.levels[1] = {0, 255};                  // 2 of 256 between least and greatest
  EXPECT_TRUE(packing_worth_trying(t));
  t.levels[1] = {100, 101, 102};  // a dense run: all of its span
  EXPECT_FALSE(packing_worth_trying(t));
  for (std::vector<uint16_t>& l : t.levels) l = {3, 4, 5};  // 2 bits instead of 8
  EXPECT_TRUE(packing_worth_trying(t));
}

TEST(Packing, RefusesSamplesItsTablesLack) {
  const RgbImage image = spread_image(10, 40, 4, 16, 3);
  const LevelTables tables = level_tables(image);
  RgbImage other = spread_image(10, 41, 4, 16, 3);
  EXPECT_EQ(fatal_message([&] { pack_levels(other, tables); }), "Sample not in the level tables");
  RgbImage packed = image;
  pack_levels(packed, tables);
  packed.g.at(2, 3) = 45;
  EXPECT_EQ(fatal_message([&] { unpack_levels(packed, tables); }),
            "Packed sample 45 of channel 2 is beyond its table of 40 levels");
}

// The decision of an image ends a channel's pass once more than half of
// all levels are seen: it is always the decision of the image's tables,
// and a sample out of range after that point is still caught.
TEST(Packing, TheDecisionOfAnImageIsTheDecisionOfItsTables) {
  RgbImage image{Plane(300, 300), Plane(300, 300), Plane(300, 300), 8};
  const auto fill = [&](int32_t (*g)(size_t), int32_t (*b)(size_t)) {
    for (size_t k = 0; k < image.r.size(); ++k) {
      image.r.data()[k] = static_cast<int32_t>(k % 256);  // every level at once: ends early
      image.g.data()[k] = g(k);
      image.b.data()[k] = b(k);
    }
  };
  const struct {
    const char* name;
    int32_t (*g)(size_t);
    int32_t (*b)(size_t);
    bool worth;
  } cases[] = {
      {"every channel dense", [](size_t k) { return static_cast<int32_t>(k / 400 % 256); },
       [](size_t k) { return static_cast<int32_t>(k % 200); }, false},
      {"a channel of 2 levels", [](size_t k) { return static_cast<int32_t>(k % 2 * 255); },
       [](size_t k) { return static_cast<int32_t>(k % 200); }, true},
      {"a dense run of few levels", [](size_t k) { return static_cast<int32_t>(100 + k % 3); },
       [](size_t k) { return static_cast<int32_t>(k % 256); }, false},
      {"few levels late in the channel", [](size_t k) { return static_cast<int32_t>(k < 80000 ? 0 : 3 * (k % 80)); },
       [](size_t k) { return static_cast<int32_t>(k % 256); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fill(c.g, c.b);
    EXPECT_EQ(packing_worth_trying(level_tables(image)), c.worth);
    EXPECT_EQ(packing_worth_trying(image), c.worth);
  }
  fill(cases[0].g, cases[0].b);
  image.r.data()[image.r.size() - 1] = 256;
  EXPECT_EQ(fatal_message([&] { (void)packing_worth_trying(image); }), "Read val out of bpp");
}

// A 16-bit image of 8-bit content (each level times 257) and its copy at 8 bits.
RgbImage sixteen_bit_sparse(int32_t rows, int32_t cols) {
  const std::array<Plane, 3> p = gradient_planes(cols, rows, 255, 5);
  RgbImage image{p[0], p[1], p[2], 16};
  for (Plane* q : {&image.r, &image.g, &image.b}) {
    for (size_t k = 0; k < q->size(); ++k) q->data()[k] *= 257;
  }
  return image;
}

TEST(Packing, SixteenBitSparseImagesTakeEveryTransformWithRdlsAndComeBack) {
  const RgbImage image = sixteen_bit_sparse(24, 30);
  const LevelTables tables = level_tables(image);
  for (const int32_t transform : {0, 1, 2, 3, 5}) {
    SCOPED_TRACE(transform);
    RunPlan plain(transform, 3, 1);
    if (transform != 0) {
      EXPECT_EQ(error_code_of([&] { (void)forward(image, plain); }), ErrorCode::too_wide);
    }
    RunPlan plan = plain;
    plan.set_packing(Packing::on);
    ForwardResult r = forward(image, plan);
    ASSERT_TRUE(r.record.packing.has_value());
    EXPECT_EQ(*r.record.packing, tables);
    EXPECT_EQ(r.packing_bits, level_tables_bits(tables));
    // The run of the packed image at its depth, as any image of that depth.
    RgbImage packed = image;
    pack_levels(packed, tables);
    const ForwardResult at_depth = forward(packed, plain);
    EXPECT_EQ(r.components, at_depth.components);
    EXPECT_EQ(r.record.filters, at_depth.record.filters);
    EXPECT_EQ(r.bits, at_depth.bits + static_cast<double>(r.packing_bits));

    // Back from the record's line alone, proved by its checksums.
    const std::string line = format_log_line(r.record);
    ASSERT_EQ(line.rfind("lumasift-record 1\t", 0), 0u);
    // The tables' bits that the price counted are the bits the record stores.
    const size_t at = line.find("\ttable_bits=");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(line.substr(at + 12, line.find('\t', at + 1) - at - 12), std::to_string(r.packing_bits));
    const LogRecord record = parse_log_line(line);
    EXPECT_EQ(record.checksums->input_maxval, 65535);
    const RgbImage back = inverse(written_components(r), record);
    EXPECT_EQ(back.bit_depth, 16);
    EXPECT_EQ(back.r, image.r);
    EXPECT_EQ(back.g, image.g);
    EXPECT_EQ(back.b, image.b);
  }
}

TEST(Packing, AutomaticKeepsAPlainRunWhereEveryLevelIsUsed) {
  // Every level of every channel: no pass beyond the histogram, the plain run's results.
  RgbImage dense{Plane(16, 16), Plane(16, 16), Plane(16, 16), 8};
  for (int32_t k = 0; k < 256; ++k) {
    dense.r.data()[k] = k;
    dense.g.data()[k] = (k * 7) % 256;
    dense.b.data()[k] = 255 - k;
  }
  for (const auto& [mode, iterations] : {std::pair{0, 0}, {3, 1}}) {
    RunPlan plan(3, mode, iterations);
    const ForwardResult off = forward(dense, plan);
    plan.set_packing(Packing::automatic);
    const ForwardResult automatic = forward(dense, plan);
    EXPECT_EQ(automatic.components, off.components);
    EXPECT_EQ(format_log_line(automatic.record), format_log_line(off.record));
    EXPECT_FALSE(automatic.record.packing.has_value());
  }
  // 5-bit content scaled to 12 bits: packed, and cheaper with its tables; at 16
  // bits, where the plain run of LDgEb cannot be written, packed.
  for (const int32_t depth : {12, 16}) {
    SCOPED_TRACE(depth);
    const std::array<Plane, 3> p = gradient_planes(64, 64, 31, 9);
    RgbImage sparse{p[0], p[1], p[2], depth};
    for (Plane* q : {&sparse.r, &sparse.g, &sparse.b}) {
      // Spread unevenly, as scaling to the full range spreads them.
      for (size_t k = 0; k < q->size(); ++k) q->data()[k] = q->data()[k] * ((1 << depth) - 1) / 31;
    }
    RunPlan plan(5, 3, 1);
    plan.set_packing(Packing::automatic);
    const ForwardResult automatic = forward(sparse, plan);
    ASSERT_TRUE(automatic.record.packing.has_value());
    EXPECT_EQ(automatic.record.packing->packed_depth(), 5);
    if (depth == 12) {
      plan.set_packing(Packing::off);
      EXPECT_LT(automatic.bits, forward(sparse, plan).bits);
    }
  }
}

}  // namespace
}  // namespace lumasift
