/*
 * Starts a child with fork and execve and joins its standard streams to the caller through pipes.
 * One poll loop drains both outputs while it feeds the input, since a child stuck on a full output
 * pipe would stop reading. The loop normally ends at end of file on both outputs, and then the
 * child is reaped for its exit status. If a pipe or the fork fails, the default result comes back,
 * with status -1.
 */
#include "tests/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

namespace d88test {

ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const std::string& input,
                         bool mergeStreams) {
  ProcessResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  // A child may exit before reading all its input; the write then fails with EPIPE instead of
  // killing the test process. The setting is process-wide and outlasts the call.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> words = argv;
  std::string path = program;
  const char* wrapper = std::getenv("D88MUS_WRAPPER");
  if (wrapper != nullptr && *wrapper != '\0' && !argv.empty()) {
    std::vector<std::string> prefix;
    std::istringstream split(wrapper);
    for (std::string w; split >> w;) prefix.push_back(w);
    path = prefix.front();
    words.insert(words.begin(), prefix.begin(), prefix.end());
  }
  std::vector<char*> args;
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(mergeStreams ? out[1] : err[1], 2);
    // If the child kept its copy of in[1], its standard input would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    char* env[] = {nullptr};
    execve(path.c_str(), args.data(), env);
    _exit(127);
  }
  // While the parent held a write end of an output pipe, its reads would never see end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);

  size_t fed = 0;
  int inFd = in[1];
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  bool outOpen = true, errOpen = true;
  char buf[4096];
  while (outOpen || errOpen) {
    const short readable = POLLIN;
    const short none = 0;
    pollfd fds[3] = {{out[0], outOpen ? readable : none, 0},
                     {err[0], errOpen ? readable : none, 0},
                     {inFd, POLLOUT, 0}};
    if (poll(fds, inFd >= 0 ? 3 : 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t got = read(fds[i].fd, buf, sizeof(buf));
      if (got <= 0) {
        (i == 0 ? outOpen : errOpen) = false;
      } else {
        (i == 0 ? result.out : result.err)
            .append(buf, static_cast<size_t>(got));
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t put = write(inFd, input.data() + fed, input.size() - fed);
      if (put > 0) fed += static_cast<size_t>(put);
      if (put <= 0 || fed == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  if (inFd >= 0) close(inFd);
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace d88test
