// The same tool with the straightforward search engine: every trial copies,
// transforms and prices the whole image. Used to check and to measure the
// fast engine; its output is byte for byte that of lumasift.
#include "cli/driver.h"

int main(int argc, char** argv) { return lumasift::run_lumasift(argc, argv, lumasift::Engine::reference); }
