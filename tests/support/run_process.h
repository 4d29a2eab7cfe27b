// Runs a program as a child process and captures what it says (POSIX).

#ifndef D88MUS_TESTS_SUPPORT_RUN_PROCESS_H_
#define D88MUS_TESTS_SUPPORT_RUN_PROCESS_H_

#include <string>
#include <vector>

namespace d88test {

struct ProcessResult {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
};

// Runs program with argv (argv[0] included; an empty argv passes no words)
// in directory cwd, feeding input on standard input. With mergeStreams,
// standard error goes into the same pipe as standard output (2>&1), and
// out holds both in the order written.
//
// When the environment variable D88MUS_WRAPPER is set (a full path, then
// words split at spaces), the program runs under it, as in
// D88MUS_WRAPPER="/usr/bin/valgrind -q --error-exitcode=99"; a run with no
// words at all runs bare.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const std::string& input = "",
                         bool mergeStreams = false);

}  // namespace d88test

#endif  // D88MUS_TESTS_SUPPORT_RUN_PROCESS_H_
