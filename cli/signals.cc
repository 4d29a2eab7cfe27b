// cli/cli.h's signals: the ones ignored, and the ones that remove the
// temporary file being written before they end the program.

#include <csignal>
#include <cstring>

#include "cli/cli.h"
#include "cli/temporary.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli {
namespace {

constexpr size_t kMaxTemporary = 4096;
char temporary[kMaxTemporary];
volatile std::sig_atomic_t temporaryNoted = 0;

const int kEnding[] = {
#ifdef SIGTERM
    SIGTERM,
#endif
#ifdef SIGINT
    SIGINT,
#endif
#ifdef SIGHUP
    SIGHUP,
#endif
};

// Only async-signal-safe calls: unlink, signal, raise.
extern "C" void onEndingSignal(int number) {
  if (temporaryNoted != 0) {
#ifdef _WIN32
    _unlink(temporary);
#else
    unlink(temporary);
#endif
    temporaryNoted = 0;
  }
  // The default action, then the signal again: delivered once this handler
  // returns (it is blocked while the handler runs), it ends the program as
  // killed by it, as the caller's shell expects.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

#ifndef _WIN32
sigset_t endingSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int number : kEnding) sigaddset(&set, number);
  return set;
}
#endif

}  // namespace

void setUpSignals() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef SIGXFSZ
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  for (int number : kEnding) {
#ifdef _WIN32
    std::signal(number, onEndingSignal);
#else
    struct sigaction now;
    if (sigaction(number, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) {
      continue;  // ignored by whoever started the program: kept so
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onEndingSignal;
    sigemptyset(&action.sa_mask);
    sigaction(number, &action, nullptr);
#endif
  }
}

namespace internal {

#ifndef _WIN32
namespace {
sigset_t heldBefore;
}  // namespace
#endif

void holdSignals() {
#ifndef _WIN32
  const sigset_t set = endingSet();
  sigprocmask(SIG_BLOCK, &set, &heldBefore);
#endif
}

void releaseSignals() {
#ifndef _WIN32
  sigprocmask(SIG_SETMASK, &heldBefore, nullptr);
#endif
}

void noteTemporary(const char* path) {
  const size_t n = std::strlen(path);
  if (n >= kMaxTemporary) return;
  temporaryNoted = 0;
  std::memcpy(temporary, path, n + 1);
  temporaryNoted = 1;
}

void forgetTemporary() { temporaryNoted = 0; }

}  // namespace internal
}  // namespace cli
