// The checksums of runs: SHA-256 against the published test vectors, the
// CPU's SHA instructions against the portable rounds, the bytes a raster's
// checksum covers, and the run report's checksums read back from its JSON,
// with every malformed report refused by its message.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "lumasift/checksums.h"
#include "record/json_reader.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

std::string hex_of(std::string_view bytes) { return checksum_hex(sha256(bytes)); }

// The lengths 0, 3, 56, 112 and 1000000 each pad differently. After 56 bytes the block has no room
// for the 0x80 byte and the 8-byte length, so the padding runs into a second block. A million
// bytes fill exactly 15625 blocks, so their padding is a block of its own.
TEST(Sha256, GivesThePublishedDigests) {
  const std::pair<std::string, const char*> vectors[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& [message, digest] : vectors) EXPECT_EQ(hex_of(message), digest) << message.size() << " bytes";
}

TEST(Sha256, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  // The standard fixes the sequence of mt19937 for a seed, so a failing split comes back on the
  // next run.
  std::mt19937 random(7);
  std::string bytes(1000, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  // The lengths sit on both sides of the 64-byte block: 55 bytes with the 0x80 byte and the 8-byte
  // length fill one block exactly, and 56 need another. 119 and 120 do the same at the end of the
  // second block. For 0 the loop makes no update at all, so finish() runs on an untouched hash.
  for (size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 1000}) {
    const std::string_view whole = std::string_view(bytes).substr(0, length);
    Sha256 hash;
    for (size_t at = 0; at < length;) {
      // A piece has 0 to 69 bytes, cut to what is left. So some updates are empty, some end inside
      // a block and some span more than one. An empty piece leaves `at` where it was and the loop
      // draws again.
      const size_t n = std::min<size_t>(length - at, random() % 70);
      hash.update(whole.data() + at, n);
      at += n;
    }
    EXPECT_EQ(hash.finish(), sha256(whole)) << length << " bytes";
  }
}

TEST(Sha256, TheCpusInstructionsGiveThePortableRoundsState) {
  // Without the instructions there is no second implementation to compare, so the test is skipped
  // rather than passed.
  if (!sha256_blocks::accelerated()) GTEST_SKIP() << "this CPU has no SHA instructions: the portable rounds serve";
  std::mt19937 random(11);
  std::vector<uint8_t> blocks(64 * 9);
  for (int round = 0; round < 50; ++round) {
    for (uint8_t& b : blocks) b = static_cast<uint8_t>(random());
    uint32_t a[8], p[8];
    // Both states start from the same random words, not from SHA-256's initial ones, so the two
    // functions must agree from an arbitrary state, as they meet it in the middle of a message.
    for (int k = 0; k < 8; ++k) a[k] = p[k] = static_cast<uint32_t>(random());
    // The count goes through 1 to 9 and starts again: round 0 gives 1, round 8 gives 9, round 9
    // gives 1. Calls with several blocks check that the state is carried from one block to the
    // next, and 9 is as many as `blocks` holds.
    const size_t count = 1 + static_cast<size_t>(round) % 9;
    sha256_blocks::compress(a, blocks.data(), count);
    sha256_blocks::compress_portable(p, blocks.data(), count);
    EXPECT_TRUE(std::equal(a, a + 8, p)) << "round " << round;
  }
}

// Width, height and maxval as 32-bit big-endian numbers, then each sample
// as 16-bit big-endian.
std::string raster_bytes(int32_t width, int32_t height, int32_t maxval, const std::vector<int32_t>& samples) {
  // This builds the expected bytes independently of the library, so a change of layout there shows
  // up as another digest and not as a change on both sides.
  std::string bytes;
  for (const int32_t v : {width, height, maxval}) {
    // The value is shifted as unsigned, highest byte first: 511 becomes 00 00 01 FF.
    for (int b = 3; b >= 0; --b) bytes.push_back(static_cast<char>(static_cast<uint32_t>(v) >> (8 * b)));
  }
  for (const int32_t s : samples) {
    // Only the low 16 bits of a sample are kept, so callers must pass written samples from 0 to
    // 65535, with the offset already added: 383 + 128 = 511 gives 01 FF.
    bytes.push_back(static_cast<char>(s >> 8));
    bytes.push_back(static_cast<char>(s));
  }
  return bytes;
}

TEST(RasterChecksums, CoverTheSizeTheMaxvalAndTheSamplesInOrder) {
  // A component as written: the values plus the offset.
  Plane values(2, 3);
  // With the offset 128 the ends of this range land on the ends of the raster's: -128 becomes 0
  // and 383 becomes 511, the maxval.
  const std::vector<int32_t> signed_values = {-128, -1, 0, 5, 300, 383};
  for (size_t k = 0; k < signed_values.size(); ++k) values.data()[k] = signed_values[k];
  std::vector<int32_t> written;
  for (const int32_t v : signed_values) written.push_back(v + 128);
  // Plane takes rows before columns, while raster_bytes takes the width first, so Plane(2, 3) is
  // 3, 2 here.
  EXPECT_EQ(component_checksum(values, 511, 128), sha256(raster_bytes(3, 2, 511, written)));
  // A WrittenComponent holds the samples as they stand in the file, offset included, so its
  // overload takes no offset and must still give the same checksum.
  WrittenComponent component{Plane(2, 3), 511};
  for (size_t k = 0; k < written.size(); ++k) component.samples.data()[k] = written[k];
  EXPECT_EQ(component_checksum(component), component_checksum(values, 511, 128));
  // Another maxval, or the same samples in another shape, is another raster.
  EXPECT_NE(component_checksum(values, 1023, 128), component_checksum(values, 511, 128));
  Plane tall = Plane::uninitialized(3, 2);
  // The six values keep their order in memory, so only the width and height at the head of the
  // bytes can tell the two planes apart.
  std::copy(values.data(), values.data() + 6, tall.data());
  EXPECT_NE(component_checksum(tall, 511, 128), component_checksum(values, 511, 128));

  // An image: R, G, B of each pixel in turn, with its header's maxval; and
  // more samples than one buffer holds.
  RgbImage image{Plane(70, 90), Plane(70, 90), Plane(70, 90), 12};
  std::vector<int32_t> pixels;
  // The remainders reach 4000, the maxval used below. The factors 7 and 13 make the three channels
  // differ, so taking them in the wrong order would change the digest. 70 x 90 pixels give 18900
  // samples, or 37800 bytes.
  for (size_t k = 0; k < image.r.size(); ++k) {
    image.r.data()[k] = static_cast<int32_t>(k % 4001);
    image.g.data()[k] = static_cast<int32_t>((k * 7) % 4001);
    image.b.data()[k] = static_cast<int32_t>((k * 13) % 4001);
    pixels.insert(pixels.end(), {image.r.data()[k], image.g.data()[k], image.b.data()[k]});
  }
  // The maxval is passed apart from the image, whose depth of 12 bits alone would not tell 4000
  // from 4095.
  EXPECT_EQ(image_checksum(image, 4000), sha256(raster_bytes(90, 70, 4000, pixels)));
}

TEST(RasterChecksums, ThreeAtOnceAreEachComponentsOwn) {
  // Small ones on this thread, large ones on a thread each.
  for (const auto& [rows, cols] : {std::pair{3, 5}, std::pair{600, 500}}) {
    std::array<Plane, 3> planes;
    for (int c = 0; c < 3; ++c) {
      planes[c] = Plane(rows, cols);
      // The values run from -100 to 599, so even the smallest offset, 100, brings them to 0 or
      // more, and the largest, 300, to at most 899, within each maxval.
      for (size_t k = 0; k < planes[c].size(); ++k) planes[c].data()[k] = static_cast<int32_t>((k * (c + 3)) % 700) - 100;
    }
    // Each component has its own offset, and the middle one its own maxval, so pairing a plane
    // with another's parameters would give a different checksum.
    const std::array<Sha256Digest, 3> all =
        component_checksums({&planes[0], &planes[1], &planes[2]}, {1023, 2047, 1023}, {100, 200, 300});
    EXPECT_EQ(all[0], component_checksum(planes[0], 1023, 100));
    EXPECT_EQ(all[1], component_checksum(planes[1], 2047, 200));
    EXPECT_EQ(all[2], component_checksum(planes[2], 1023, 300));
  }
}

TEST(RasterChecksums, HexadecimalTextReadsBack) {
  const Sha256Digest d = sha256("abc");
  EXPECT_EQ(checksum_from_hex(checksum_hex(d)), d);
  std::string upper = checksum_hex(d);
  // toupper is undefined for a negative char, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(checksum_from_hex(upper), d);
  // One digit too few, one too many, 64 characters of which the last is no hexadecimal digit, and
  // none at all: each gives nullopt.
  for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g", std::string()})
    EXPECT_EQ(checksum_from_hex(bad), std::nullopt) << bad;
}

// ---------------------------------------------------------------------------
// The run report's checksums.

const std::string kA = checksum_hex(sha256("a"));
const std::string kB = checksum_hex(sha256("b"));
const std::string kC = checksum_hex(sha256("c"));
const std::string kI = checksum_hex(sha256("input"));

// Both arguments go in as raw JSON, so a case can put a list where an object belongs. In the
// default path the raw string keeps \t as a JSON escape, so even the plain report makes the reader
// handle one.
std::string report(const std::string& checksums, const std::string& input = R"({"path": "x\ty.ppm", "maxval": 4000})") {
  return R"({"tool": "lumasift", "status": "ok", "input": )" + input + R"(, "checksums": )" + checksums + "}";
}

// The input and the algorithm bring their own quotation marks, so that a case can replace either
// with any JSON text.
std::string sums(const std::string& components, const std::string& input = "\"" + kI + "\"",
                 const std::string& algorithm = "\"sha256\"") {
  return R"({"algorithm": )" + algorithm + R"(, "input": )" + input + R"(, "components": )" + components + "}";
}

// This must stay below kA, kB and kC: constants built at start-up are initialized in the order
// they are defined within a file.
const std::string kThree = "[\"" + kA + "\", \"" + kB + "\", \"" + kC + "\"]";

TEST(ReportChecksums, ReadsTheComponentsTheInputAndItsMaxval) {
  const RunChecksums r = report_checksums(report(sums(kThree)) + "\n");
  EXPECT_EQ(r.components[0], sha256("a"));
  EXPECT_EQ(r.components[1], sha256("b"));
  EXPECT_EQ(r.components[2], sha256("c"));
  EXPECT_EQ(r.input, sha256("input"));
  EXPECT_EQ(r.input_maxval, 4000);
  // Escapes and members of any kind on the way are read over.
  const std::string extra = R"({"x": [1.5e-3, -0, true, false, null, {"y": "\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t"}],)";
  // substr(1) drops the report's opening brace, so its members continue the object that `extra`
  // opens and leaves unclosed.
  EXPECT_EQ(report_checksums(extra + report(sums(kThree)).substr(1)).input_maxval, 4000);
}

TEST(ReportChecksums, RefusesWhatIsNotTheReportOfACompletedRun) {
  // The expected message names byte 201, so reading must stop at the 201st bracket, far short of
  // the 100000 that follow one another here.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // Bytes are counted from 1: in {"a": 1}} the surplus brace is byte 9. 255.0 is refused as a
  // maxval although its value is whole.
  const std::pair<std::string, std::string> cases[] = {
      {"", "Run report is not JSON: it ends too early"},
      {"{\"a\": 1", "Run report is not JSON: it ends too early"},
      {"{\"a\": 1}}", "Run report is not JSON: text after the value at byte 9"},
      {"{'a': 1}", "Run report is not JSON: a member without a quoted name at byte 2"},
      {"{\"a\" 1}", "Run report is not JSON: a member name without ':' at byte 6"},
      {"[1 2]", "Run report is not JSON: an item not followed by ',' or ']' at byte 4"},
      {"{\"a\": 01}", "Run report is not JSON: a number with a leading zero at byte 8"},
      {"{\"a\": 1.}", "Run report is not JSON: a number without digits after '.' at byte 9"},
      {"{\"a\": tru}", "Run report is not JSON: an unknown word at byte 7"},
      {"{\"a\": \"x\ty\"}", "Run report is not JSON: a control character in a string at byte 9"},
      {"{\"a\": \"\\x\"}", "Run report is not JSON: an unknown escape in a string at byte 9"},
      {"{\"a\": \"\\u12g4\"}", "Run report is not JSON: a \\u escape without four hexadecimal digits at byte 12"},
      {deep, "Run report is not JSON: nesting too deep at byte 201"},
      {"[]", "Run report is not a JSON object"},
      {R"({"tool": "lumasift", "status": "failed", "error": {}})",
       "Run report is of a failed run, which has no checksums"},
      {R"({"tool": "lumasift", "status": "ok"})", "Run report has no checksums"},
      {report("[]"), "Run report: checksums is not an object"},
      {report(sums(kThree, "\"" + kI + "\"", "\"md5\"")), "Run report: checksums.algorithm is not \"sha256\""},
      {report(sums("[\"" + kA + "\"]")), "Run report: checksums.components is not a list of three checksums"},
      {report(sums("[\"" + kA + "\", \"" + kB + "\", 7]")),
       "Run report: checksums.components[2] is not a SHA-256 checksum (64 hexadecimal digits)"},
      {report(sums(kThree, "\"" + kI.substr(1) + "\"")),
       "Run report: checksums.input is not a SHA-256 checksum (64 hexadecimal digits)"},
      {report(R"({"algorithm": "sha256", "components": )" + kThree + "}"), "Run report: no checksums.input"},
      {report(sums(kThree), R"({"maxval": 0})"), "Run report: input.maxval is not a whole number from 1 to 65535"},
      {report(sums(kThree), R"({"maxval": 255.0})"),
       "Run report: input.maxval is not a whole number from 1 to 65535"},
      {report(sums(kThree), R"({"path": "in.ppm"})"),
       "Run report: input.maxval is not a whole number from 1 to 65535"},
  };
  for (const auto& [text, message] : cases) {
    // The trace is cut to 80 characters because the nested case is 200000 long.
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(fatal_message([&] { (void)report_checksums(text); }), message);
    EXPECT_EQ(error_code_of([&] { (void)report_checksums(text); }), ErrorCode::bad_input);
  }
}

TEST(ReportChecksums, ComponentsAndTheRestoredImageAreChecked) {
  // Within this test the local `sums` hides the function of that name.
  RunChecksums sums;
  std::array<WrittenComponent, 3> components;
  for (int c = 0; c < 3; ++c) {
    components[c] = {Plane(2, 2, 10 * (c + 1)), 255};
    sums.components[c] = component_checksum(components[c]);
  }
  const RgbImage image{Plane(2, 2, 1), Plane(2, 2, 2), Plane(2, 2, 3), 8};
  sums.input = image_checksum(image, 200);
  sums.input_maxval = 200;
  check_components(components, sums);
  check_restored_image(image, sums);

  // Component 1 now has the samples recorded for component 3, so the message can say where they
  // belong. The swap is undone afterwards, so that the next case has a single fault.
  std::swap(components[0], components[2]);
  EXPECT_EQ(fatal_message([&] { check_components(components, sums); }),
            "Component 1 does not match its checksum in the run report: it is the report's component 3");
  std::swap(components[0], components[2]);
  // With 21 in place of 20 the component matches none of the three checksums, so the message names
  // no other component.
  components[1].samples.at(1, 1) = 21;
  EXPECT_EQ(fatal_message([&] { check_components(components, sums); }),
            "Component 2 does not match its checksum in the run report");
  // The samples stay the same. The maxval alone makes the recomputed checksum differ, as it is
  // part of the bytes covered.
  sums.input_maxval = 255;
  EXPECT_EQ(fatal_message([&] { check_restored_image(image, sums); }),
            "Restored image does not match the input's checksum in the run report");
}

}  // namespace
}  // namespace lumasift::test
