#include <cstdio>

#include "cli/cli.h"
#include "tool/d88mus.h"

int main(int argc, char** argv) {
  cli::setUpSignals();
  cli::guardStandardDescriptors();
  const int status = d88mus::run(argc, argv, stdout, stderr);
  // Progress lines that could not be written make the run a failure too.
  const int streams = cli::finishStreams("d88mus");
  return status != 0 ? status : streams;
}
