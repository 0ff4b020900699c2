#include <gtest/gtest.h>

#include "cli/front_end.h"
#include "core/progress.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Progress lines of the library calls made by the tests go to standard
  // output, as the tool prints them, where the tests capture them.
  lumasift::StdoutObserver observer;
  const lumasift::ObserverScope scope(&observer);
  return RUN_ALL_TESTS();
}
