// lumasift_choose: the transform and RDLS setting that a measure prices
// lowest for one image, written as lumasift writes it.
#include "cli/choose_tool.h"

int main(int argc, char** argv) { return lumasift::run_choose_tool(argc, argv); }
