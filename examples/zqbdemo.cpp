// A small program that shows the engine's built layers at work on real data.
#include <cstdio>

#include "engine/foundation/zqberror.h"

int main() {
  try {
    throw EZQBException(601, u"The file demo is corrupt (file block)");
  } catch (const EZQBException& e) {
    std::printf("Engine error %d: %s\n", e.ErrorCode(), e.what());
  }
  return 0;
}
