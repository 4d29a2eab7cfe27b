#include <cstdio>

#include "tool/d88mus.h"

int main(int argc, char** argv) {
  return d88mus::run(argc, argv, stdout, stderr);
}
