#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "core/progress.h"
#include "lumasift/observer.h"

namespace {

// Progress lines of the library calls made by the tests go to standard
// output, as the tool prints them, where the tests capture them.
class PrintingObserver final : public lumasift::Observer {
 public:
  void progress(std::string_view line) override { std::fwrite(line.data(), 1, line.size(), stdout); }
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  PrintingObserver observer;
  const lumasift::ObserverScope scope(&observer);
  return RUN_ALL_TESTS();
}
