// Header grammar, samples of 1 to 16 bits, the raster reader's guards and
// component output with and without the extra-bit offset.
#include "lumasift/pnm.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "pnm/pnm.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// A temporary regular file holding `bytes`, positioned at its start.
File file_with(const std::string& bytes) {
  // A null file from tmpfile is passed on, and callers check for it with ASSERT_TRUE where they
  // need to. Writing leaves the position at the end, so without the rewind a reader would meet the
  // end of the file at once.
  File f(std::tmpfile(), &std::fclose);
  if (f && !bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f.get());
  if (f) std::rewind(f.get());
  return f;
}

File empty_file() { return file_with(""); }

// Returns the whole file whatever the position was, and leaves it at the end, so a test that reads
// the file again must rewind first. The int from getc keeps a 0xFF byte apart from EOF.
std::string contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string s;
  for (int ch = std::getc(f); ch != EOF; ch = std::getc(f)) s.push_back(static_cast<char>(ch));
  return s;
}

// Builds strings that hold zero bytes, at which a string made from a plain literal would stop.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

// ---------------------------------------------------------------- headers

struct HeaderCase {
  const char* what;
  std::string text;
  std::string error;  // "" when accepted
  // Rows with an error leave this field and the next at filler values, which the loop never
  // compares.
  PnmHeader expected;
  int next_byte;  // first raster byte, -1 for end of file
};

TEST(PnmHeader, GrammarTable) {
  // The number in the message tells how far the reader came: 1 no leading P, 2 the end before the
  // width, 3 a bad width or height, 4 the end before maxval, 5 maxval not a number, 6 a value out
  // of range, 7 no line feed after maxval. Comments are taken before the width and before maxval,
  // but not between width and height. After maxval the rest of the line is skipped, so "255
  // ab\ncd" starts its raster at c.
  const std::vector<HeaderCase> cases = {
      {"one field per line", "P6\n3\n2\n255\nX", "", {'6', 3, 2, 255}, 'X'},
      {"all on one line", "P6 3 2 255\nX", "", {'6', 3, 2, 255}, 'X'},
      {"comments before width and before maxval", "P6\n# a\n# b\n3\n2\n# c\n255\nX", "", {'6', 3, 2, 255}, 'X'},
      {"digits right after the magic", "P63 2\n255\nX", "", {'6', 3, 2, 255}, 'X'},
      {"comment after maxval", "P6\n3 2\n255 # rest of line\nX", "", {'6', 3, 2, 255}, 'X'},
      {"CRLF line ends", "P6\r\n3 2\r\n255\r\nX", "", {'6', 3, 2, 255}, 'X'},
      {"tabs and form feeds", "P6\t3\f2\v255\n\n", "", {'6', 3, 2, 255}, '\n'},
      {"raster starts after the first LF after maxval", "P6 1 1 255 ab\ncd", "", {'6', 1, 1, 255}, 'c'},
      {"maxval 1", "P6 1 1 1\n", "", {'6', 1, 1, 1}, -1},
      {"maxval 65535", "P6 1 1 65535\n", "", {'6', 1, 1, 65535}, -1},
      {"any magic: 5", "P5 1 1 255\n", "", {'5', 1, 1, 255}, -1},
      {"any magic: a letter", "PZ 7 9 1000\n", "", {'Z', 7, 9, 1000}, -1},
      {"explicit plus sign", "P6 +3 2 255\n", "", {'6', 3, 2, 255}, -1},

      {"empty file", "", "Bad P?M header 1", {}, 0},
      {"first byte not P", "Q6 3 2 255\n", "Bad P?M header 1", {}, 0},
      {"white space before P", " P6 3 2 255\n", "Bad P?M header 1", {}, 0},
      {"lower-case p", "p6 3 2 255\n", "Bad P?M header 1", {}, 0},
      {"ends after the magic", "P6", "Bad P?M header 2", {}, 0},
      {"ends in white space after the magic", "P6 \n ", "Bad P?M header 2", {}, 0},
      {"comment without LF to the end", "P6\n# no line feed", "Bad P?M header 2", {}, 0},
      {"comment then end", "P6\n# c\n", "Bad P?M header 2", {}, 0},
      {"comment between width and height", "P6\n3\n# c\n2\n255\n", "Bad P?M header 3", {}, 0},
      {"letters for the width", "P6 x 2 255\n", "Bad P?M header 3", {}, 0},
      {"height missing", "P6 3", "Bad P?M header 3", {}, 0},
      {"sign without digits", "P6 3 - 2 255\n", "Bad P?M header 3", {}, 0},
      {"ends after the height", "P6 3 2", "Bad P?M header 4", {}, 0},
      {"ends in a comment after the height", "P6 3 2\n# c", "Bad P?M header 4", {}, 0},
      {"letters for maxval", "P6 3 2 abc\n", "Bad P?M header 5", {}, 0},
      {"maxval 0", "P6 3 2 0\n", "Bad P?M header 6", {}, 0},
      {"maxval 65536", "P6 3 2 65536\n", "Bad P?M header 6", {}, 0},
      {"maxval negative", "P6 3 2 -255\n", "Bad P?M header 6", {}, 0},
      {"width 0", "P6 0 2 255\n", "Bad P?M header 6", {}, 0},
      {"height negative", "P6 3 -2 255\n", "Bad P?M header 6", {}, 0},
      {"width beyond 32 bits", "P6 99999999999 -1 255\n", "Bad P?M header 6", {}, 0},
      {"ends right after maxval", "P6 3 2 255", "Bad P?M header 7", {}, 0},
      {"ends in the rest of the maxval line", "P6 3 2 255 # c", "Bad P?M header 7", {}, 0},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.what);
    File f = file_with(c.text);
    ASSERT_TRUE(f);
    PnmHeader h;
    EXPECT_EQ(fatal_message([&] { read_pnm_header(f.get(), h); }), c.error);
    if (!c.error.empty()) continue;
    EXPECT_EQ(h.magic, c.expected.magic);
    EXPECT_EQ(h.width, c.expected.width);
    EXPECT_EQ(h.height, c.expected.height);
    EXPECT_EQ(h.maxval, c.expected.maxval);
    // The reader must stop right after the line feed that ends the header. In the row with tabs a
    // second line feed follows, and it has to come back as the first raster byte: skipping white
    // space here would eat samples of value 10.
    EXPECT_EQ(std::getc(f.get()), c.next_byte);
  }
}

TEST(PnmHeader, WriteFormat) {
  File f = empty_file();
  // The result is the number of bytes written: 3 for the magic line, 8 for "512 480" and 4 for
  // "511", each with its line feed, make 15.
  EXPECT_EQ(write_pnm_header(f.get(), PnmHeader{'5', 512, 480, 511}), 15);
  EXPECT_EQ(contents(f.get()), "P5\n512 480\n511\n");
}

// ---------------------------------------------------------------- samples

TEST(PnmSamples, BitsForLevelCounts) {
  // The argument is a count of levels, not the highest value: 256 levels fit in 8 bits and 257
  // need 9. For 1001 the answer is 10, since 512 < 1001 <= 1024. A single level needs no bits.
  const std::vector<std::pair<int32_t, int32_t>> cases = {
      {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3}, {256, 8}, {257, 9}, {1001, 10}, {32768, 15}, {65536, 16}};
  for (const auto& [levels, bits] : cases) EXPECT_EQ(bpp_for_val(levels), bits) << levels;
}

struct ReadCase {
  int32_t bpp;
  std::string file;
  int32_t value;      // when error is ""
  std::string error;
};

TEST(PnmSamples, ReadTable) {
  // Up to 8 bits a sample takes one byte, from 9 bits on two, high byte first: 01 2C is 256 + 44 =
  // 300. At 9 bits 02 00 is 512, one above the limit of 511.
  const std::vector<ReadCase> cases = {
      {1, bytes({0x00}), 0, ""},
      {1, bytes({0x01}), 1, ""},
      {1, bytes({0x02}), 0, "Read val out of bpp"},
      {8, bytes({0xFF}), 255, ""},
      {8, bytes({0x00, 0xFF}), 0, ""},  // one byte only
      {8, "", 0, "Error reading val"},
      {9, bytes({0x01, 0xFF}), 511, ""},
      {9, bytes({0x01, 0x2C}), 300, ""},
      {9, bytes({0x02, 0x00}), 0, "Read val out of bpp"},
      {10, bytes({0x04, 0x00}), 0, "Read val out of bpp"},
      {16, bytes({0xFF, 0xFE}), 65534, ""},
      {16, bytes({0xFF, 0xFF}), 65535, ""},
      {16, bytes({0xFF}), 0, "Error reading val"},  // only the high byte left
      {16, "", 0, "Error reading val"},
  };
  // Each case's bytes three times over: one pixel whose samples are alike.
  for (const ReadCase& c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp) + ", " + std::to_string(c.file.size()) + " bytes");
    // Repeating the bytes changes what the short row tests: a single FF at 16 bits becomes FF FF
    // FF, which gives one whole sample and then half of another. The row of two bytes at 8 bits
    // gives 00, FF, 00, so only its red and blue are alike.
    File f = file_with(c.file + c.file + c.file);
    Plane r, g, b;
    // The header says maxval 1 at every depth, yet 255 is accepted at 8 bits: the limit comes from
    // the bpp argument, not from the header.
    EXPECT_EQ(fatal_message([&] { read_rgb_raster(f.get(), PnmHeader{'6', 1, 1, 1}, c.bpp, r, g, b); }), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(r.at(0, 0), c.value);
    }
  }
}

struct WriteCase {
  int32_t bpp;
  int32_t value;
  std::string written;
  std::string error;
};

TEST(PnmSamples, WriteTable) {
  const std::string out_of_bpp = "In write_val_bpp() val out of bpp";
  const std::vector<WriteCase> cases = {
      {1, 1, bytes({0x01}), ""},
      {1, 2, "", out_of_bpp},
      {8, 255, bytes({0xFF}), ""},
      {8, 256, "", out_of_bpp},
      {8, -1, "", out_of_bpp},
      {9, 300, bytes({0x01, 0x2C}), ""},
      {9, 512, "", out_of_bpp},
      {16, 65535, bytes({0xFF, 0xFF}), ""},
      {16, 258, bytes({0x01, 0x02}), ""},
      {16, 65536, "", out_of_bpp},
      {16, -1, "", out_of_bpp},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE("bpp " + std::to_string(c.bpp) + ", value " + std::to_string(c.value));
    File f = empty_file();
    const Plane p(1, 1, c.value);
    // The last argument is the highest sample allowed, 511 for 9 bits, and the offset before it is
    // 0. The rows with -1 and 65536 make sure that such values are refused and not cut down to the
    // bytes FF FF or 00 00.
    EXPECT_EQ(fatal_message([&] { write_samples(f.get(), p, 1, 1, 0, (int32_t{1} << c.bpp) - 1); }), c.error);
    // Checked for refused values too: nothing of the bad sample may reach the file.
    EXPECT_EQ(contents(f.get()), c.written);
  }
}

TEST(PnmSamples, RoundTripAtDepths1_8_9_16) {
  for (int32_t bpp : {1, 8, 9, 16}) {
    const int32_t top = (int32_t{1} << bpp) - 1;
    // The two middle values lie on either side of the top bit. At 9 bits the row is 0, 511, 255,
    // 256, 1, and 255 beside 256 would show swapped bytes at once.
    const Plane values = make_plane({{0, top, top / 2, (top + 1) / 2, 1}});
    File f = empty_file();
    // Here the rows come before the columns, while PnmHeader below takes the width first: one row
    // of five samples is 1, 5 here and 5, 1 there.
    write_samples(f.get(), values, 1, 5, 0, top);
    EXPECT_EQ(contents(f.get()).size(), values.size() * (bpp > 8 ? 2 : 1));
    // The check of the size has read the file to its end, so the position must go back before the
    // raster is read.
    std::rewind(f.get());
    Plane back;
    read_grey_raster(f.get(), PnmHeader{'5', 5, 1, top}, back);
    EXPECT_EQ(back, values) << "bpp " << bpp;
    EXPECT_EQ(std::getc(f.get()), EOF);
  }
}

TEST(PnmSamplesDeathTest, PreconditionsReportTheirExpression) {
  // In this style the child process runs the test program again from its start instead of going on
  // from a bare fork, so the file and planes are set up anew in it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  File f = file_with("ab");
  Plane r, g, b;
  // The pattern holds the asserted expression as it is spelled in the library, spaces and
  // parameter name included, so renaming the parameter changes the expected text.
  EXPECT_DEATH((void)bpp_for_val(0), "Assertion `val>0' failed");
  EXPECT_DEATH(read_rgb_raster(f.get(), PnmHeader{'6', 1, 1, 1}, 17, r, g, b), "Assertion `bpp>0 && bpp <= 16' failed");
}

TEST_NEEDING(PnmSamples, WriteToFullDeviceFails,
             access("/dev/full", W_OK) == 0 ? "" : "no writable /dev/full") {
  // Output is buffered; the component writer flushes so that a full disk
  // surfaces as an error instead of a silently short file.
  File f(std::fopen("/dev/full", "wb"), &std::fclose);
  ASSERT_TRUE(f);
  // Sixteen samples and a short header fit in the stream's buffer. Without the flush the failure
  // would first show in fclose, whose result the deleter drops.
  const Plane p(4, 4, 7);
  EXPECT_EQ(fatal_message([&] {
              write_component(f.get(), PnmHeader{'5', 4, 4, 255}, p, false, 8, 0);
            }),
            "Error writting val");
}

// ---------------------------------------------------------------- raster

TEST(PnmRaster, ReadsInterleavedSamplesAtOneAndTwoBytes) {
  {
    // Six bytes are two pixels of three samples, so each plane takes every third byte: red gets 1
    // and 4.
    File f = file_with(bytes({1, 2, 3, 4, 5, 6}));
    Plane r, g, b;
    read_rgb_raster(f.get(), PnmHeader{'6', 2, 1, 255}, 8, r, g, b);
    EXPECT_EQ(r, make_plane({{1, 4}}));
    EXPECT_EQ(g, make_plane({{2, 5}}));
    EXPECT_EQ(b, make_plane({{3, 6}}));
    EXPECT_EQ(std::getc(f.get()), EOF);
  }
  {
    // One pixel wide and two rows high: the first six bytes fill row 0 (256, 2, 1023) and the next
    // six row 1 (65535, 0, 9). The thirteenth byte belongs to no sample and must still be there
    // afterwards.
    File f = file_with(bytes({0x01, 0x00, 0x00, 0x02, 0x03, 0xFF, 0xFF, 0xFF, 0, 0, 0, 9, 0xAB}));
    Plane r, g, b;
    read_rgb_raster(f.get(), PnmHeader{'6', 1, 2, 65535}, 16, r, g, b);
    EXPECT_EQ(r, make_plane({{256}, {65535}}));
    EXPECT_EQ(g, make_plane({{2}, {0}}));
    EXPECT_EQ(b, make_plane({{1023}, {9}}));
    EXPECT_EQ(std::getc(f.get()), 0xAB);  // nothing read past the raster
  }
}

TEST(PnmRaster, ShortOrBadRasterTable) {
  struct Case {
    const char* what;
    PnmHeader header;
    int32_t bpp;
    std::string raster;
    std::string error;
  };
  // Samples are checked in the order they stand. In the row with a bad sample before a short end,
  // three of twelve samples are present and the third is 5, so the range message wins over the one
  // for the short file. The row with maxval 200 accepts 250, because this reader checks against
  // the depth; read_pgm is the one that holds samples to maxval.
  const std::vector<Case> cases = {
      {"one sample short", {'6', 2, 1, 255}, 8, bytes({1, 2, 3, 4, 5}), "Error reading val"},
      {"ends inside a two-byte sample", {'6', 1, 1, 1023}, 10, bytes({0, 1, 0, 2, 0}), "Error reading val"},
      {"sample above the depth", {'6', 1, 1, 1}, 1, bytes({1, 2, 1}), "Read val out of bpp"},
      {"bad sample before a short end", {'6', 2, 2, 1}, 1, bytes({1, 0, 5}), "Read val out of bpp"},
      {"sample above maxval but within the depth", {'6', 1, 1, 200}, 8, bytes({250, 0, 0}), ""},
      {"2000000000 x 2000000000, a few bytes", {'6', 2000000000, 2000000000, 255}, 8, "abc", "Error reading val"},
      // 1431724848 x 2147380029 x 6 bytes is 2^64 + 11936: a byte count
      // that wrapped would take these few bytes for the whole raster.
      {"byte count beyond 2^64", {'6', 1431724848, 2147380029, 65535}, 16, std::string(11936, '\0'),
       "Error reading val"},
      {"largest header", {'6', 2147483647, 2147483647, 65535}, 16, "abcdef", "Error reading val"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    File f = file_with(c.raster);
    Plane r, g, b;
    // With the huge headers the planes cannot be set aside in full before the data is known to be
    // there: 2000000000 x 2000000000 samples would fail for lack of memory instead of giving this
    // message.
    EXPECT_EQ(fatal_message([&] { read_rgb_raster(f.get(), c.header, c.bpp, r, g, b); }), c.error);
  }
}

TEST(PnmRaster, HugeHeaderOnAPipeGrowsOnlyWithTheData) {
  // A pipe has no size to compare with the header, so the reader can learn only from the data
  // itself that the raster is short.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_EQ(write(fds[1], "abcdefg", 7), 7);
  // Closing the write end is what gives the reader its end of file; left open, the read would wait
  // for ever. The seven bytes fit in the pipe's buffer, so writing them before anything reads does
  // not block.
  close(fds[1]);
  File f(fdopen(fds[0], "rb"), &std::fclose);
  ASSERT_TRUE(f);
  Plane r, g, b;
  EXPECT_EQ(fatal_message([&] {
              read_rgb_raster(f.get(), PnmHeader{'6', 2000000000, 2000000000, 255}, 8, r, g, b);
            }),
            "Error reading val");
  // Two whole pixels had arrived before the end, but the caller's plane must stay empty after the
  // failure.
  EXPECT_TRUE(r.empty());
}

// ---------------------------------------------------------------- components

struct ComponentCase {
  const char* what;
  Plane plane;
  bool widen;
  int32_t outbpp;
  int32_t max_extrabits;
  // Compared only when the row expects no error.
  int32_t extrabits;     // expected result
  std::string written;   // whole file, also on error
  std::string error;
};

TEST(PnmComponent, WriteTable) {
  const std::string two_by_one_8 = "P5\n2 1\n255\n";
  // With widen set, the fewest extra bits that hold all samples are taken, and the added range is
  // split evenly below and above. For 8 bits and one extra the offset is (512 - 256) / 2 = 128,
  // which holds -128 to 383: -20 becomes 108 and 250 becomes 378, bytes 1 and 122. With two it is
  // (1024 - 256) / 2 = 384. Refusals here leave the file empty, while plain output has already
  // written its header and the samples before the bad one.
  const std::vector<ComponentCase> cases = {
      {"plain, 8 bits", make_plane({{0, 255}, {17, 128}}), false, 8, 0, 0, "P5\n2 2\n255\n" + bytes({0, 255, 17, 128}),
       ""},
      {"plain, 9 bits", make_plane({{300, 0, 511}}), false, 9, 0, 0, "P5\n3 1\n511\n" + bytes({1, 0x2C, 0, 0, 1, 0xFF}),
       ""},
      {"plain, 1 bit", make_plane({{1}, {0}}), false, 1, 0, 0, "P5\n1 2\n1\n" + bytes({1, 0}), ""},
      {"offset output of in-range samples equals plain", make_plane({{0, 255}, {17, 128}}), true, 8, 2, 0,
       "P5\n2 2\n255\n" + bytes({0, 255, 17, 128}), ""},
      {"-20..250 take one bit, offset 128", make_plane({{-20, 250}}), true, 8, 1, 1,
       "P5\n2 1\n511\n" + bytes({0, 108, 1, 122}), ""},
      {"256 takes one bit too", make_plane({{0, 256}}), true, 8, 2, 1, "P5\n2 1\n511\n" + bytes({0, 128, 1, 128}), ""},
      {"-200..300 take two bits, offset 384", make_plane({{-200, 300}}), true, 8, 2, 2,
       "P5\n2 1\n1023\n" + bytes({0, 184, 2, 172}), ""},
      {"-200..300 with one bit allowed", make_plane({{-200, 300}}), true, 8, 1, 0, "",
       "In write_component() extrabits>max_extrabits"},
      {"-1 with no bit allowed", make_plane({{-1, 0}}), true, 8, 0, 0, "",
       "In write_component() extrabits>max_extrabits"},
      {"plain output stops at -1", make_plane({{5, 6}, {-1, 7}}), false, 8, 0, 0, "P5\n2 2\n255\n" + bytes({5, 6}),
       "In write_val_bpp() val out of bpp"},
      {"plain output stops at 256", make_plane({{256, 6}}), false, 8, 2, 0, two_by_one_8,
       "In write_val_bpp() val out of bpp"},
      {"offset output wider than 16 bits", make_plane({{-1, 0}}), true, 16, 1, 0, "",
       "Output component would exceed 16 bits per sample"},
      {"15 bits plus two extra", make_plane({{-40000, 0}}), true, 15, 2, 0, "",
       "Output component would exceed 16 bits per sample"},
      {"15 bits plus one extra fits", make_plane({{-1, 32767}}), true, 15, 2, 1,
       "P5\n2 1\n65535\n" + bytes({0x3F, 0xFF, 0xBF, 0xFF}), ""},
  };
  for (const ComponentCase& c : cases) {
    SCOPED_TRACE(c.what);
    File f = empty_file();
    // The maxval passed in is that of the depth before widening. Where bits are added, the written
    // header carries the larger one, such as 511 for 8 bits plus one.
    const PnmHeader ii{'5', c.plane.cols(), c.plane.rows(), (int32_t{1} << c.outbpp) - 1};
    // Kept to show that the offset goes into the written bytes only and the caller's samples stay
    // as they were.
    const Plane before = c.plane;
    // No row expects -1, so a result that was never assigned cannot pass for a real one.
    int32_t extrabits = -1;
    EXPECT_EQ(
        fatal_message([&] { extrabits = write_component(f.get(), ii, c.plane, c.widen, c.outbpp, c.max_extrabits); }),
        c.error);
    if (c.error.empty()) {
      EXPECT_EQ(extrabits, c.extrabits);
    }
    EXPECT_EQ(contents(f.get()), c.written);
    EXPECT_EQ(c.plane, before);
  }
}

TEST(PnmComponent, HeaderMustMatchDepth) {
  // The header's maxval must be exactly the highest value of outbpp: 9 bits need 511, not 255, and
  // 8 bits need 255, not 200. One file serves both calls, and it must still be empty at the end,
  // so the check has to come before the header is written.
  File f = empty_file();
  const Plane p(1, 1);
  EXPECT_EQ(fatal_message([&] {
              write_component(f.get(), PnmHeader{'5', 1, 1, 255}, p, false, 9, 0);
            }),
            "In write_component() ii vs. outbpp missmatch");
  EXPECT_EQ(fatal_message([&] {
              write_component(f.get(), PnmHeader{'5', 1, 1, 200}, p, true, 8, 2);
            }),
            "In write_component() ii vs. outbpp missmatch");
  EXPECT_EQ(contents(f.get()), "");
}

TEST(PnmComponent, Depth9Component512x480Has15ByteHeader) {
  File f = empty_file();
  // Plane takes rows, columns and the fill value, the header width and then height. With sides
  // that differ, a swap would show in the header text.
  const Plane p(480, 512, 300);
  EXPECT_EQ(write_component(f.get(), PnmHeader{'5', 512, 480, 511}, p, false, 9, 0), 0);
  const std::string s = contents(f.get());
  // At 9 bits each sample takes two bytes, so 245760 samples and the header make 491535 bytes.
  ASSERT_EQ(s.size(), 15u + 512u * 480u * 2u);
  EXPECT_EQ(s.substr(0, 15), "P5\n512 480\n511\n");
  EXPECT_EQ(s.substr(15, 4), bytes({1, 0x2C, 1, 0x2C}));
}

// ---------------------------------------------------------------- public interface

std::span<const uint8_t> span_of(const std::string& s) {
  // The span only points into the string, so the string must outlive any reader made from it; a
  // temporary must not be passed here.
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string text_of(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A file read through a stream and the same bytes read from memory give the
// same header, samples and messages; what is written reads back the same.
TEST(PnmInterface, StreamsAndMemoryAgreeAndWritingReadsBack) {
  // Red reaches 65535 and the other planes hold small, distinct values, so swapped planes, swapped
  // bytes or a cut high byte would each change the result.
  RgbImage image{make_plane({{1, 1000}, {65535, 0}}), make_plane({{2, 3}, {4, 5}}), make_plane({{6, 7}, {8, 9}}), 16};
  const std::string ppm = text_of(ppm_bytes(image));
  EXPECT_EQ(ppm.substr(0, 13), "P6\n2 2\n65535\n");
  for (const bool from_memory : {false, true}) {
    SCOPED_TRACE(from_memory ? "memory" : "stream");
    File f = file_with(ppm);
    // The file is declared before the reader and so is closed after it is gone, which keeps the
    // stream open for as long as the reader may use it.
    PnmReader in = from_memory ? PnmReader(span_of(ppm)) : PnmReader(f.get());
    const PnmHeader h = in.header();
    EXPECT_EQ(h.magic, '6');
    // The header must be read first: it leaves the reader at the raster and tells rgb how much to
    // take. The end is then asked for separately, as rgb is not what reports bytes left over.
    const RgbImage back = in.rgb(h);
    EXPECT_TRUE(in.at_end());
    EXPECT_EQ(back.bit_depth, 16);
    EXPECT_EQ(back.r, image.r);
    EXPECT_EQ(back.g, image.g);
    EXPECT_EQ(back.b, image.b);
  }
  // A component with its offset, as a forward run writes it.
  const std::string pgm = text_of(pgm_bytes(make_plane({{-128, 127}}), 255, 128));
  // The offset 128 is added on the way out: -128 becomes 0 and 127 becomes 255, which just fills
  // the range of maxval 255.
  EXPECT_EQ(pgm, "P5\n2 1\n255\n" + bytes({0, 255}));
  PnmReader in(span_of(pgm));
  const WrittenComponent c = read_pgm(in);
  // The samples come back with the offset still in them, 0 and 255 and not -128 and 127, since the
  // file carries nothing that tells of it.
  EXPECT_EQ(c.samples, make_plane({{0, 255}}));
  EXPECT_EQ(c.maxval, 255);
}

TEST(PnmInterface, RefusalsTable) {
  struct Case {
    const char* what;
    std::string file;
    std::string error;
  };
  // A component must fill its file exactly, so read_pgm refuses a byte too many as well as one too
  // few. It also holds samples to maxval: 201 is refused under 200 although it fits in eight bits.
  const Case cases[] = {
      {"a P6 where a component is read", "P6 1 1 255\n" + bytes({1, 2, 3}), "Bad component format - not PGM P5"},
      {"bytes after the component", "P5 1 1 255\n" + bytes({1, 2}), "Error component file too long"},
      {"a sample above maxval", "P5 1 1 200\n" + bytes({201}), "Read val above maxval"},
      {"a short raster", "P5 2 1 255\n" + bytes({1}), "Error reading val"},
      {"no header", "", "Bad P?M header 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PnmReader in(span_of(c.file));
    EXPECT_EQ(fatal_message([&] { (void)read_pgm(in); }), c.error);
  }
  // Writers refuse samples outside 0 to maxval, after those before them.
  EXPECT_EQ(fatal_message([] { (void)pgm_bytes(make_plane({{3, 256}}), 255); }), "In write_val_bpp() val out of bpp");
  // At a depth of 2 the highest sample is 3. Red is 2 and passes, green is 4 and is refused.
  EXPECT_EQ(fatal_message([] {
              (void)ppm_bytes({Plane(1, 1, 2), Plane(1, 1, 4), Plane(1, 1, 0), 2});
            }),
            "In write_val_bpp() val out of bpp");
  File f = empty_file();
  // Three samples are one too many for a grey image of 2 x 1, but just right for a single colour
  // pixel. The same data is therefore refused first and then accepted.
  const std::vector<uint16_t> three = {1, 2, 3};
  EXPECT_EQ(fatal_message([&] {
              write_pnm(f.get(), {'5', 2, 1, 255}, three);
            }),
            "PNM samples do not match the header: 3 samples for 2 x 1 pixels");
  EXPECT_EQ(fatal_message([&] { write_pnm(f.get(), {'6', 1, 1, 1000}, three); }), "");
  // The file holds the second image alone, which shows that the refused call wrote nothing. Maxval
  // 1000 is above 255, so each sample takes two bytes.
  EXPECT_EQ(contents(f.get()), "P6\n1 1\n1000\n" + bytes({0, 1, 0, 2, 0, 3}));
}

}  // namespace
}  // namespace lumasift::test
