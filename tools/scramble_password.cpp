// Prints the scrambled form of a password as the settings file stores it under
// "mm", for scripts that prepare a settings file (the demo, the smoke test).
#include <cstdio>
#include <string>

#include "config/scrambler.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PASSWORD\n", argv[0]);
    return 2;
  }
  std::printf("%s\n", Scramble(argv[1], ScramblerKey).c_str());
  return 0;
}
