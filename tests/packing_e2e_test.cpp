// Level packing end to end: a 16-bit image of few levels through
// lumasift_choose -p on with every transform and RDLS, its components
// through a codec and back through lumasift_restore from the record alone;
// and a table of damaged or inconsistent records, each ending restore with
// its message and no output.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec_support.h"
#include "lumasift/codecs.h"
#include "lumasift/pnm.h"
#include "test_images.h"
#include "test_support.h"

namespace lumasift::test {
namespace {

namespace fs = std::filesystem;

// Drives the choose and restore binaries as separate processes that share nothing but files in a
// temporary directory. choose_packed turns in.ppm into the names in kFiles, and restore reads
// log.txt and three components back into out.ppm, so a run of choose must come first. One test
// puts a lossless codec between the two steps and compares the restored bytes with the input. The
// other keeps one good record, rewrites log.txt from it for each case through with_field or a
// direct edit, and ends by restoring from the good record.
const std::vector<std::string> kFiles = {"c1.pgm", "c2.pgm", "c3.pgm", "log.txt"};

// 5-bit content with noise scaled to 16 bits: at most 32 of 65,536 levels per channel.
std::string sparse16_ppm(int width, int height) {
  // The shift below leaves 32 levels only because these samples stay within 0 to 255.
  std::array<Plane, 3> p = gradient_planes(width, height, 255, 5);
  for (Plane& q : p) {
    // Multiplying before the integer division keeps both ends exact: 255 >> 3 is 31 and becomes
    // 65535, while 8 >> 3 is 1 and becomes 2114. Rounding down makes the steps slightly uneven,
    // 2114 or 2115.
    for (size_t k = 0; k < q.size(); ++k) q.data()[k] = (q.data()[k] >> 3) * 65535 / 31;
  }
  return make_ppm(p[0], p[1], p[2], 65535);
}

// Runs inside `dir`, so the bare file names resolve there. The output names follow the input in
// the order of kFiles: three components, then the log.
RunResult choose_packed(const fs::path& dir, int transform, int mode, int iterations) {
  std::vector<std::string> args = {"-p", "on", "-t", std::to_string(transform), "-s", std::to_string(mode),
                                   std::to_string(iterations), "in.ppm"};
  args.insert(args.end(), kFiles.begin(), kFiles.end());
  return run_binary(LUMASIFT_CHOOSE_BIN, args, dir);
}

// Takes the log first, then the components in channel order, then the output. The component names
// are a parameter so that a test can pass decoded, edited or swapped files.
RunResult restore(const fs::path& dir, const std::vector<std::string>& components) {
  std::vector<std::string> args = {"log.txt"};
  args.insert(args.end(), components.begin(), components.end());
  args.push_back("out.ppm");
  return run_binary(LUMASIFT_RESTORE_BIN, args, dir);
}

// A PGM file through the codec and back, written as `to`.
void through_codec(codecs::Codec codec, const fs::path& from, const fs::path& to) {
  const std::optional<PnmImage> pgm = parse_pnm(read_file(from));
  // A failed ASSERT leaves only this helper, not the calling test; `to` is then not written, and
  // the later restore has no such file to read.
  ASSERT_TRUE(pgm.has_value());
  codecs::Image image{pgm->width, pgm->height, 1, pgm->maxval, {}};
  for (const int v : pgm->samples) image.samples.push_back(static_cast<uint16_t>(v));
  const codecs::Image back = codecs::decode(codec, codecs::encode(codec, image));
  // The codec has to be lossless here, because the record holds checksums of the components.
  ASSERT_EQ(back.samples, image.samples);
  write_file(to, make_pgm(back.width, back.height, back.maxval, std::vector<int>(back.samples.begin(), back.samples.end())));
}

TEST_NEEDING(PackingRestore, SixteenBitSparseImageThroughEveryTransformAndACodec, codec_missing(codecs::Codec::j2k)) {
  const std::string input = sparse16_ppm(24, 16);
  for (const int transform : {1, 2, 3, 5}) {
    SCOPED_TRACE(transform);
    TempDir dir;
    write_file(dir / "in.ppm", input);
    const RunResult chose = choose_packed(dir.path(), transform, 3, 1);
    ASSERT_EQ(chose.status, 0) << chose.err;
    EXPECT_NE(chose.out.find("chosen " + std::to_string(transform) + " 3 1 packed\n"), std::string::npos) << chose.out;
    // rfind with position 0 can match only at the start, so a result of 0 means the log begins
    // with this text.
    ASSERT_EQ(read_file(dir / "log.txt").rfind("lumasift-record 1\tinput=in.ppm\t", 0), 0u);
    for (int c = 1; c <= 3; ++c) {
      const std::string name = "c" + std::to_string(c);
      through_codec(codecs::Codec::j2k, dir / (name + ".pgm"), dir / (name + ".decoded.pgm"));
    }
    // The decoded copies are passed, not the files choose wrote, so the codec's output is what
    // gets checked against the record.
    const RunResult r = restore(dir.path(), {"c1.decoded.pgm", "c2.decoded.pgm", "c3.decoded.pgm"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("checked against the record: the components and the restored image match\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(read_file(dir / "out.ppm"), input);
  }
}

// A set, because directory iteration has no fixed order; two snapshots then compare equal whenever
// the names are the same. Contents are not compared.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// The record with the value of field `name` replaced (or the field removed
// where `value` is null).
std::string with_field(const std::string& record, const std::string& name, const char* value) {
  // The leading tab and the equals sign anchor the whole name, so a field whose name merely ends
  // in `name` is not matched.
  const size_t at = record.find("\t" + name + "=");
  // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value.
  EXPECT_NE(at, std::string::npos) << name;
  // Starting at `at + 1` skips the field's own leading tab. Stopping at a newline as well keeps
  // the line end when the last field is replaced or removed.
  const size_t end = record.find_first_of("\t\n", at + 1);
  const std::string rest = end == std::string::npos ? "" : record.substr(end);
  if (value == nullptr) return record.substr(0, at) + rest;
  return record.substr(0, at) + "\t" + name + "=" + value + rest;
}

TEST(PackingRestore, DamagedRecordsNameWhatDoesNotFitAndWriteNothing) {
  TempDir dir;
  write_file(dir / "in.ppm", sparse16_ppm(12, 8));
  const RunResult chose = choose_packed(dir.path(), 3, 0, 0);
  ASSERT_EQ(chose.status, 0) << chose.err;
  const std::string record = read_file(dir / "log.txt");
  ASSERT_EQ(record.rfind("lumasift-record 1\t", 0), 0u) << record;
  // A component edited within its maxval.
  std::string edited = read_file(dir / "c2.pgm");
  // Lowering the last byte by one cannot exceed the maxval; a zero byte becomes 1 instead of
  // wrapping round. Only the checksum can then tell the file from the original.
  edited.back() = static_cast<char>(edited.back() == '\0' ? 1 : edited.back() - 1);
  write_file(dir / "edited.pgm", edited);
  // A count of levels in the tables' code changed.
  const size_t tables_at = record.find("\ttables=") + 8;
  std::string damaged_tables = record;
  // The third base64 character carries bits 12 to 17 of the code. Putting another letter of the
  // alphabet there keeps the text valid base64, so the error has to come from decoding the tables.
  damaged_tables[tables_at + 2] = damaged_tables[tables_at + 2] == 'A' ? 'B' : 'A';

  const std::vector<std::string> components = {"c1.pgm", "c2.pgm", "c3.pgm"};
  // Each case departs from the good record or component list in one respect, so its message can be
  // tied to that change. A value containing a tab adds a second field: "3\ttransform=3" keeps the
  // transform as chosen and merely repeats it. The version case replaces the first 17 characters,
  // the length of "lumasift-record 1". In the last case the components still match their own
  // checksums, so the mismatch shows only once the image is restored.
  const struct {
    const char* name;
    std::string log;
    std::vector<std::string> components;
    std::string message;
  } cases[] = {
      {"another version", "lumasift-record 2" + record.substr(17), components,
       "Record: version \"2\" is not one this restore reads (1)"},
      {"an unknown field", with_field(record, "maxval", "65535\tcolour=1"), components,
       "Record: unknown field \"colour\""},
      {"a field twice", with_field(record, "transform", "3\ttransform=3"), components,
       "Record: field transform is given twice"},
      {"no checksums", with_field(record, "sha256_input", nullptr), components, "Record: no field sha256_input"},
      {"tables without their length", with_field(record, "table_bits", nullptr), components,
       "Record: field tables without table_bits"},
      {"tables not base64", with_field(record, "tables", "@@@@"), components, "Record: tables is not base64"},
      {"a transform out of range", with_field(record, "transform", "9"), components, "Record: bad TRANSF_TYPE 9"},
      {"filters short", with_field(record, "filters", "0 0 0"), components,
       "Record: filters holds 3 values, 9 expected"},
      {"a maxval not of the tables' depth", with_field(record, "maxval", "255"), components,
       "Record: maxval 255 is not of the tables' 16-bit levels"},
      {"a bad escape in the path", with_field(record, "input", "a\\qb"), components,
       "Record: input has a backslash that is none of \\\\, \\t, \\n, \\r"},
      {"a checksum cut short", with_field(record, "sha256_input", "abc"), components,
       "Record: sha256_input is not a SHA-256 checksum (64 hexadecimal digits)"},
      {"a component edited", record, {"c1.pgm", "edited.pgm", "c3.pgm"},
       "Component 2 does not match its checksum in the record"},
      {"components swapped", record, {"c1.pgm", "c3.pgm", "c2.pgm"},
       "Component 2 does not match its checksum in the record: it is the record's component 3"},
      {"the tables' code damaged", damaged_tables, components, "Packing tables: the code ends early, after 530 bits"},
      {"another input's checksum", with_field(record, "sha256_input", std::string(64, '0').c_str()), components,
       "Restored image does not match the input's checksum in the record"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "log.txt", c.log);
    // Taken after log.txt is rewritten and before restore runs, so any file name that restore adds
    // or removes shows up as a difference.
    const std::set<std::string> before = names_in(dir.path());
    const RunResult r = restore(dir.path(), c.components);
    EXPECT_EQ(r.status, 255) << r.out;
    // The whole error text is compared, including the newlines around it, so an extra or different
    // message fails the case.
    EXPECT_EQ(r.err, "\nlumasift_restore ERROR: " + c.message + "\n");
    EXPECT_EQ(names_in(dir.path()), before);
  }
  // The record as written restores, exactly.
  write_file(dir / "log.txt", record);
  // Same directory and same component files as the refused cases, which shows that those refusals
  // came from the edits; c2.pgm is intact because the edited copy went to edited.pgm.
  const RunResult r = restore(dir.path(), components);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out.ppm"), read_file(dir / "in.ppm"));
}

}  // namespace
}  // namespace lumasift::test
