// Runs a program as a child process and captures what it says (POSIX).

#ifndef D88MUS_TESTING_SUPPORT_RUN_PROCESS_H_
#define D88MUS_TESTING_SUPPORT_RUN_PROCESS_H_

#include <functional>
#include <string>
#include <vector>

namespace d88test {

struct ProcessResult {
  int status = -1;  // exit status; -1 when the child did not exit normally
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error, byte for byte
  int signal = 0;         // the signal that ended the child, 0 if none
  bool timedOut = false;  // killed after RunOptions::timeoutSeconds
};

// Done in the child after fork, once the standard streams are in place and
// before exec: only system calls, no allocation. See the makers below.
using ChildStep = std::function<void()>;

struct RunOptions {
  std::string input;          // fed on standard input (a pipe)
  bool mergeStreams = false;  // 2>&1
  std::vector<ChildStep> steps;
  // Above 0: the child is killed (SIGKILL) when it has not ended after this
  // many seconds, and timedOut is set.
  int timeoutSeconds = 0;
  // Called in this process with the child's process id once it is started
  // (before its output is read), for a test that signals it.
  std::function<void(int pid)> started;
};

// Standard input read from the file at path instead of the pipe (< path).
ChildStep stdinFromFile(const std::string& path);
// Standard output written to the file at path, opened for writing (> path).
ChildStep stdoutToFile(const std::string& path);
// Descriptor fd closed, as with >&- or 2>&-.
ChildStep closeDescriptor(int fd);
// Standard output a pipe whose reader has already gone, as in
// "program | true" when true is quicker.
ChildStep stdoutToClosedPipe();
// RLIMIT_FSIZE set to bytes, as with ulimit -f.
ChildStep fileSizeLimit(unsigned long bytes);

// Runs program with argv (argv[0] included; an empty argv passes no words)
// in directory cwd, feeding input on standard input. With mergeStreams,
// standard error goes into the same pipe as standard output (2>&1), and
// out holds both in the order written.
// The child starts with SIGPIPE at its default action, as from a shell
// (this process ignores it, and an ignored signal would stay ignored).
//
// When the environment variable D88MUS_WRAPPER is set (a full path, then
// words split at spaces), the program runs under it, as in
// D88MUS_WRAPPER="/usr/bin/valgrind -q --error-exitcode=99"; a run with no
// words at all runs bare.
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const std::string& input = "",
                         bool mergeStreams = false);
ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const RunOptions& options);

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_RUN_PROCESS_H_
