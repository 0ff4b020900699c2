// The family and the fit of a transform to an image.
#include <gtest/gtest.h>

namespace lumasift::test {
namespace {}
}  // namespace lumasift::test
