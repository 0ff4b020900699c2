// lumasift: turns an RGB PPM into three grey PGM components with a
// reversible colour transform, optionally with RDLS denoising filters chosen
// by a search, and verifies that the inverse restores the input.
#include "cli/driver.h"

int main(int argc, char** argv) { return lumasift::run_lumasift(argc, argv, lumasift::Engine::fast); }
