// zqbserver: see zqbservermain.h and README.md.
#include "tools/zqbserver/zqbservermain.h"

int main(int argc, char** argv) { return ZQBServerMain(argc, argv, nullptr); }
