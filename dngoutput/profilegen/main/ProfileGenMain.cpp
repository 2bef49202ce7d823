// profilegen <colour-matrix table> <block table> <output blob> <output index source>
#include <cstdio>
#include <exception>

#include "dngoutput/profilegen/ProfileGenerator.h"

// Returns exit code 2 for a wrong argument count, 1 when generation throws (the message goes to
// stderr), and 0 otherwise.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <matrices.tsv> <blocks.tsv> <out.bin> <out.cpp>\n",
                 argc > 0 ? argv[0] : "profilegen");
    return 2;
  }
  try {
    profilegen::GenerateProfiles(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "profilegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
