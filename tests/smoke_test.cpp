/*
 * Runs the built tool once for each transform number on the sample image in a temporary directory,
 * expecting exit status 0 and the reversibility message.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace lumasift::test {
namespace {

TEST(Smoke, SampleRunsWithEveryTransform) {
  TempDir dir;
  for (const char* tr : {"0", "1", "2", "3", "5"}) {
    const RunResult r = run_binary(lumasift_bin(), {tr, "0", "0", sample_image().string(), "a.pgm", "b.pgm", "c.pgm", "log.txt"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Transform reversibility check ok.\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace lumasift::test
