/*
 * Runs a program as a child with its three standard streams on pipes and gathers its output, exit
 * status and ending signal. The child sets up its descriptors, runs the caller's steps and then
 * executes the program, while the parent feeds the input and collects the output in a poll loop
 * before waiting for the exit. One deadline covers both phases. Exit codes 125, 126 and 127 from
 * the child tell of a failed step, working directory or exec.
 */
#include "testing/support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

namespace d88test {

ChildStep stdinFromFile(const std::string& path) {
  // The path is captured by value because the step runs later, in the child, after the pipes are
  // in place; it therefore replaces the stdin pipe.
  return [path] {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0 || dup2(fd, 0) < 0) _exit(125);
    close(fd);
  };
}

ChildStep stdoutToFile(const std::string& path) {
  return [path] {
    // Opened without O_CREAT or O_TRUNC: the file must already exist, and its old content is not
    // cleared.
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) _exit(125);
    close(fd);
  };
}

ChildStep closeDescriptor(int fd) {
  return [fd] { close(fd); };
}

ChildStep stdoutToClosedPipe() {
  return [] {
    int p[2];
    if (pipe(p) != 0 || dup2(p[1], 1) < 0) _exit(125);
    // The pipe is made in the child, so this closes its only read end, and a write to stdout
    // raises SIGPIPE or fails with EPIPE.
    close(p[0]);
    close(p[1]);
  };
}

ChildStep fileSizeLimit(unsigned long bytes) {
  return [bytes] {
    const rlimit limit = {bytes, bytes};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
  };
}

ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const std::string& input,
                         bool mergeStreams) {
  RunOptions options;
  options.input = input;
  options.mergeStreams = mergeStreams;
  return runProcess(program, argv, cwd, options);
}

ProcessResult runProcess(const std::string& program,
                         const std::vector<std::string>& argv,
                         const std::string& cwd, const RunOptions& options) {
  const std::string& input = options.input;
  const bool mergeStreams = options.mergeStreams;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(options.timeoutSeconds);
  // Milliseconds left for poll: -1 without a timeout.
  auto left = [&]() -> int {
    if (options.timeoutSeconds <= 0) return -1;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
    // Clamped to 0 because poll takes a negative timeout as no limit.
    return ms > 0 ? static_cast<int>(ms) : 0;
  };
  ProcessResult result;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return result;
  // Without this, writing to a child that has closed its stdin would kill the test process. The
  // setting covers the whole process and stays after the call.
  signal(SIGPIPE, SIG_IGN);

  std::vector<std::string> words = argv;
  std::string path = program;
  const char* wrapper = std::getenv("D88MUS_WRAPPER");
  // The wrapper's words go before argv, and its first word becomes the program to execute. The
  // wrapper then sees argv[0] as the command, so that must be runnable itself. execve searches no
  // PATH, so the first word has to be a path.
  if (wrapper != nullptr && *wrapper != '\0' && !argv.empty()) {
    std::vector<std::string> prefix;
    std::istringstream split(wrapper);
    for (std::string w; split >> w;) prefix.push_back(w);
    path = prefix.front();
    words.insert(words.begin(), prefix.begin(), prefix.end());
  }
  std::vector<char*> args;
  // args points into the strings of words, which must not change from here until the exec.
  for (std::string& w : words) args.push_back(w.data());
  args.push_back(nullptr);

  const pid_t pid = fork();
  if (pid < 0) return result;
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(mergeStreams ? out[1] : err[1], 2);
    // A copy of in[1] left open in the child would keep it from ever seeing the end of its own
    // stdin.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // An ignored signal stays ignored across exec: the child gets SIGPIPE at
    // its default, as a shell starts it, so that a program that forgets to
    // ignore it dies on a closed pipe here too.
    signal(SIGPIPE, SIG_DFL);
    for (const ChildStep& step : options.steps) step();
    if (chdir(cwd.c_str()) != 0) _exit(126);
    // The program starts with an empty environment, so its results do not depend on the caller's
    // variables.
    char* env[] = {nullptr};
    execve(path.c_str(), args.data(), env);
    _exit(127);
  }
  // The parent must drop its write ends, or reading the output would never reach the end.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (options.started) options.started(static_cast<int>(pid));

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
    // With merged streams the err pipe has no writer left, so its first read ends it at once.
    pollfd fds[3] = {{out[0], outOpen ? readable : none, 0},
                     {err[0], errOpen ? readable : none, 0},
                     {inFd, POLLOUT, 0}};
    const int ready = poll(fds, inFd >= 0 ? 3 : 2, left());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Without a timeout left() is -1, so this never kills the child.
    if (ready == 0 && left() == 0) {
      kill(pid, SIGKILL);
      result.timedOut = true;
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
      // A failed write means the child takes no more input; the rest is dropped, but its output is
      // still collected.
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
  if (options.timeoutSeconds > 0 && !result.timedOut) {
    // The streams may be closed while the child still runs.
    for (;;) {
      // WNOHANG keeps the deadline in force while waiting, which a blocking wait could not do.
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) break;
      if (left() == 0) {
        kill(pid, SIGKILL);
        result.timedOut = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (!result.timedOut) {
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return result;
    }
  }
  // A child killed at the deadline is still waited for, so no zombie stays behind; if SIGKILL
  // ended it, status is -1 and signal is SIGKILL.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

}  // namespace d88test
