// lumasift_restore: rebuilds the RGB image from the three components that
// lumasift wrote and the line it appended to its filters log.
#include "cli/restore_tool.h"

int main(int argc, char** argv) { return lumasift::run_restore(argc, argv); }
