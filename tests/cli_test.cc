// The programs' shared edges (cli/cli.h): the writer that replaces a name,
// and the standard streams checked at exit. The stream cases run in a forked
// child, whose standard streams they may break.

#include "cli/cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "testing/support/image_builder.h"
#include "testing/support/scratch_dir.h"

namespace {

using d88test::Bytes;

// Lists the direct entries and does not descend, so a file at sub/MUS00 shows up as "sub".
// Returning a set makes the comparison independent of the order in which the directory is read.
std::set<std::string> names(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// The new content is shorter than the old (5 bytes against 300), so a target overwritten in place
// without truncation would keep a tail of 0xEE bytes and fail the comparison with kNew.
const Bytes kNew = {1, 2, 3, 4, 5};
const Bytes kOld(300, 0xEE);

struct ReplaceCase {
  const char* name;
  const char* target;  // relative to the scratch directory
  // May be null: the scratch directory is then left empty, as in NewFile and InAMissingDirectory.
  std::function<void(const std::string& dir)> prepare;
  int error;                    // what replaceFile returns
  std::set<std::string> after;  // names left in the scratch directory
};

void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }

class ReplaceFileTest : public ::testing::TestWithParam<ReplaceCase> {};

// Takes one ReplaceCase through prepare, a snapshot of the target, the call and the checks. On
// expected success the target must be a new regular file holding kNew; on expected failure its
// content must match the snapshot. The names and the search for leftovers are checked either way.
TEST_P(ReplaceFileTest, ReplacesOrLeavesAllAsItWas) {
  const ReplaceCase& tc = GetParam();
  d88test::ScratchDir dir;
  if (tc.prepare) tc.prepare(dir.path());
  const std::string target = dir.file(tc.target);
  // Taken before the call, whatever stands at the target, and compared only when an error is
  // expected.
  const auto before = d88test::readFile(target);
  // Fixes the mode the new file should get, whatever mask the test run inherited: 0666 & ~027 is
  // 0640. The old mask is put back right after the call, so nothing created later is affected.
  const mode_t oldMask = umask(027);
  const int error = cli::replaceFile(target.c_str(), kNew.data(), kNew.size());
  umask(oldMask);
  EXPECT_EQ(error, tc.error) << std::strerror(error);
  EXPECT_EQ(names(dir.path()), tc.after);
  if (tc.error == 0) {
    EXPECT_EQ(d88test::readFile(target), kNew);
    struct stat st;
    // lstat does not follow a symbolic link, so a link left at the target would fail the
    // regular-file check.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // In ExistingFile the old file had mode 0600, so 0640 here also shows that the mode is not
    // carried over from the file replaced.
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "0666 less the umask 027";
    // In HardLinkKeepsItsOtherName the target starts as one of two names of one file. A write in
    // place would leave the count at 2; a count of 1 means the name now belongs to a file of its
    // own.
    EXPECT_EQ(st.st_nlink, 1u);
  } else {
    EXPECT_EQ(d88test::readFile(target), before) << "the old file changed";
  }
  // Nothing beside the directory, either (a subdirectory's leftovers).
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(dir.path())) {
    // Matches ".tmp" anywhere in the name, and the walk is recursive because names() would not see
    // a leftover inside sub.
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos)
        << "temporary file left: " << e.path();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceFileTest,
    ::testing::Values(
        ReplaceCase{"NewFile", "MUS00", nullptr, 0, {"MUS00"}},
        ReplaceCase{"ExistingFile", "MUS00",
                    [](const std::string& d) {
                      d88test::writeFile(d + "/MUS00", kOld);
                      // Differs from the 0640 expected afterwards, so an inherited mode would be
                      // noticed.
                      chmod((d + "/MUS00").c_str(), 0600);
                    },
                    0, {"MUS00"}},
        ReplaceCase{"HardLinkKeepsItsOtherName", "MUS00",
                    [](const std::string& d) {
                      d88test::writeFile(d + "/other", kOld);
                      link((d + "/other").c_str(), (d + "/MUS00").c_str());
                    },
                    0, {"MUS00", "other"}},
        ReplaceCase{"InASubdirectory", "sub/MUS00",
                    [](const std::string& d) {
                      std::filesystem::create_directory(d + "/sub");
                    },
                    0, {"sub"}},
        ReplaceCase{"OntoADirectory", "MUS03",
                    [](const std::string& d) {
                      std::filesystem::create_directory(d + "/MUS03");
                      // The directory is not empty, so it could not be removed with a plain rmdir
                      // to make room for the file.
                      d88test::writeFile(d + "/MUS03/inside", kOld);
                    },
                    EISDIR, {"MUS03"}},
        ReplaceCase{"InAMissingDirectory", "absent/MUS00", nullptr, ENOENT,
                    {}},
        ReplaceCase{"ANameEndingInASlash", "sub/",
                    [](const std::string& d) {
                      std::filesystem::create_directory(d + "/sub");
                    },
                    EISDIR, {"sub"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ReplaceFileTest, SymlinkIsReplacedAndItsTargetUntouched) {
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("target"), kOld);
  // The link text is relative and resolves against the link's own directory, so it points at the
  // "target" file written above. Writing through the link would change that file, which the last
  // check would show.
  ASSERT_EQ(symlink("target", dir.file("MUS00").c_str()), 0);
  ASSERT_EQ(cli::replaceFile(dir.file("MUS00").c_str(), kNew.data(), kNew.size()),
            0);
  struct stat st;
  ASSERT_EQ(lstat(dir.file("MUS00").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(d88test::readFile(dir.file("MUS00")), kNew);
  EXPECT_EQ(d88test::readFile(dir.file("target")), kOld);
}

// Runs body in a forked child whose standard error is a pipe, after steps
// (which may break standard output). Returns the exit status and standard
// error.
struct ChildResult {
  // Stays -1 when the pipe cannot be made or when the child is ended by a signal, so neither can
  // pass for an exit status.
  int status = -1;
  std::string err;
};

// The child points descriptor 2 at the pipe, runs steps, then exits with body's result; the parent
// collects the pipe to its end and then reaps the child. What body changes in memory is lost with
// the child, so results come back through the exit status, standard error or the file system.
ChildResult inChild(const std::function<void()>& steps,
                    const std::function<int()>& body) {
  ChildResult result;
  // Text still in the stdio buffers would be copied by fork, and a flush in the child could then
  // write it a second time.
  std::fflush(stdout);
  std::fflush(stderr);
  int p[2];
  if (pipe(p) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    // Done before steps, so that a step may close descriptor 2 again. With both original
    // descriptors closed, descriptor 2 is the child's last hold on the pipe.
    dup2(p[1], 2);
    close(p[0]);
    close(p[1]);
    steps();
    // _exit skips the exit handlers and the stdio flush inherited from the test program, so
    // unflushed output is written only if body itself flushes it. The status keeps just the low 8
    // bits of the result.
    _exit(body());
  }
  // While the parent still held the write end, read would not report end of file and the loop
  // below would not finish.
  close(p[1]);
  char buf[512];
  // The pipe is drained before waitpid: a child writing more than the pipe holds would block, and
  // a parent already waiting for it would wait forever.
  for (ssize_t n; (n = read(p[0], buf, sizeof(buf))) > 0;)
    result.err.append(buf, static_cast<size_t>(n));
  close(p[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Past a file-size limit, the write fails with EFBIG (the signal ignored),
// the old file stays whole and no temporary file is left.
TEST(ReplaceFileTest, FileSizeLimitLeavesTheOldFile) {
  d88test::ScratchDir dir;
  d88test::writeFile(dir.file("MUS00"), kOld);
  const std::string name = dir.file("MUS00");
  // Four times the 1024-byte limit set below, so the limit is reached partway through the data.
  const Bytes big(4096, 0x55);
  const ChildResult r = inChild([] {}, [&] {
    // Has to come before the write: SIGXFSZ at its default action would end the child, and the
    // status would be -1 instead of EFBIG.
    cli::setUpSignals();
    const rlimit limit = {1024, 1024};
    // 99 marks a failed setup, distinct from the EFBIG expected. The limit is set in the child, so
    // the test process can go on writing larger files.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    return cli::replaceFile(name.c_str(), big.data(), big.size());
  });
  EXPECT_EQ(r.status, EFBIG);
  EXPECT_EQ(d88test::readFile(name), kOld);
  EXPECT_EQ(names(dir.path()), std::set<std::string>{"MUS00"});
}

// Opens without O_CREAT, as the targets are existing devices. Once dup2 has made descriptor 1 a
// copy, the first descriptor is no longer needed.
void stdoutTo(const char* path) {
  const int fd = open(path, O_WRONLY);
  dup2(fd, 1);
  close(fd);
}

struct StreamCase {
  const char* name;
  // Runs before cli::setUpSignals and the guard, so the program code meets streams that were
  // already broken when it started.
  std::function<void()> steps;
  std::function<void()> writes;  // after the guard
  // The value finishStreams returns, passed on as the child's exit status.
  int status;
  std::string err;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class FinishStreamsTest : public ::testing::TestWithParam<StreamCase> {};

// Follows a program's order in the child: signals set up, descriptors guarded, output written,
// streams finished. The message comes back through the child's standard error, so a case that
// closes descriptor 2 must expect an empty one and can show its failure by status alone.
TEST_P(FinishStreamsTest, ExitStatusAndMessage) {
  const StreamCase& tc = GetParam();
  const ChildResult r = inChild(tc.steps, [&] {
    // BrokenPipe expects exit status 1 and a message, so SIGPIPE must not end the child, which
    // would give -1.
    cli::setUpSignals();
    cli::guardStandardDescriptors();
    tc.writes();
    return cli::finishStreams("prog");
  });
  EXPECT_EQ(r.status, tc.status);
  EXPECT_EQ(r.err, tc.err);
}

const auto kHello = [] { cli::print(stdout, "hello\n"); };

INSTANTIATE_TEST_SUITE_P(
    Cases, FinishStreamsTest,
    ::testing::Values(
        StreamCase{"Written", [] { stdoutTo("/dev/null"); }, kHello, 0, ""},
        StreamCase{"DevFull", [] { stdoutTo("/dev/full"); }, kHello, 1,
                   std::string("prog: standard output: ") +
                       std::strerror(ENOSPC) + "\n"},
        // The failure was seen at a flush on the way; the buffer is empty by
        // the end, and the failure still counts, with its reason.
        StreamCase{"FailedEarlierBufferEmptyAtTheEnd",
                   [] { stdoutTo("/dev/full"); },
                   [] {
                     cli::print(stdout, "hello\n");
                     cli::flush(stdout);
                   },
                   1,
                   std::string("prog: standard output: ") +
                       std::strerror(ENOSPC) + "\n"},
        StreamCase{"ClosedAndWritten", [] { close(1); }, kHello, 1,
                   std::string("prog: standard output: ") +
                       std::strerror(EBADF) + "\n"},
        StreamCase{"ClosedAndNeverWritten", [] { close(1); }, [] {}, 0, ""},
        StreamCase{"StderrClosedAndWritten", [] { close(2); },
                   [] { cli::print(stderr, "a message\n"); }, 1, ""},
        StreamCase{"BrokenPipe",
                   [] {
                     // This pipe is made in the child after the fork, so closing p[0] takes away
                     // its one reader. A write to descriptor 1 then fails with EPIPE.
                     int p[2];
                     if (pipe(p) == 0) {
                       dup2(p[1], 1);
                       close(p[0]);
                       close(p[1]);
                     }
                   },
                   kHello, 1,
                   std::string("prog: standard output: ") +
                       std::strerror(EPIPE) + "\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// With standard output closed, the next file opened would take descriptor 1
// and receive what is written to stdout; the guard keeps the number taken.
TEST(GuardStandardDescriptorsTest, AClosedStdoutIsNotReusedByTheNextFile) {
  d88test::ScratchDir dir;
  const std::string name = dir.file("next");
  const ChildResult r = inChild([] { close(1); }, [&] {
    // Must precede the open below, which takes the lowest free number: with descriptor 1 closed
    // and unguarded, that would be 1.
    cli::guardStandardDescriptors();
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    cli::print(stdout, "hello\n");
    cli::flush(stdout);
    close(fd);
    // Status 2 tells a reused descriptor apart from the 1 expected of finishStreams, which still
    // has to report the write to a closed stream.
    return fd == 1 ? 2 : cli::finishStreams("prog");
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string("prog: standard output: ") +
                       std::strerror(EBADF) + "\n");
  EXPECT_EQ(d88test::readFile(name), Bytes{});
}

}  // namespace

// ---- writeNewFile: the careful writing d88edit asks for ----

namespace newfile {

// The context handed to fill through writeNewFile's void pointer. It carries the content and the
// wished result in and the mode seen out, so it must outlive the call.
struct Fill {
  Bytes bytes = kNew;
  int error = 0;            // returned after writing
  unsigned modeSeen = 0;    // the new file's mode while it is written
};

// Stands in for a program's own writer: notes the mode, writes the bytes, then returns the result
// the case asked for. Even a failing case writes all its bytes first, so there is a complete
// temporary file to discard.
cli::Outcome fill(int fd, void* context) {
  Fill& f = *static_cast<Fill*>(context);
  struct stat st;
  // Read before the first write, so it records the mode the file was given while still empty.
  if (fstat(fd, &st) == 0) f.modeSeen = unsigned(st.st_mode) & 07777;
  // A short write counts as a failure too, reported as EIO.
  if (write(fd, f.bytes.data(), f.bytes.size()) != ssize_t(f.bytes.size())) {
    return cli::Outcome::failed(EIO);
  }
  // With error 0 this has to count as success: the rows with fillError 0 include ones that expect
  // done().
  return cli::Outcome::failed(f.error);
}

// Runs after a successful fill; its ENOSPC must come back as writeNewFile's result, with the old
// file still in place.
cli::Outcome failBeforePublish(void*) { return cli::Outcome::failed(ENOSPC); }

cli::Outcome notRegular() {
  cli::Outcome o;
  o.kind = cli::Outcome::Kind::kNotRegular;
  return o;
}

void PrintTo(const cli::Outcome& o, std::ostream* os) {
  *os << "kind " << int(o.kind) << " error " << o.error;
}

struct Case {
  const char* name;
  std::function<void(const std::string& dir)> prepare;
  cli::NewFileOptions options;
  int fillError;
  cli::Outcome error;           // what writeNewFile returns
  std::set<std::string> after;  // names left
  bool written;                 // MUS00 holds the new bytes as a regular file
};

// The table repeats the free name, the existing file and the dangling link with noLinks on and
// off, and expects the same outcomes both ways.
cli::NewFileOptions keep(bool noLinks = false) {
  cli::NewFileOptions o;
  o.keepExisting = true;
  o.noLinkOrNoReplace = noLinks;
  return o;
}
// As the table uses it, regularOnly refuses a directory but lets a FIFO or a symbolic link be
// replaced as a name.
cli::NewFileOptions regular() {
  cli::NewFileOptions o;
  o.regularOnly = true;
  return o;
}
cli::NewFileOptions aborted() {
  cli::NewFileOptions o;
  o.beforePublish = failBeforePublish;
  return o;
}
void oldFile(const std::string& d) { d88test::writeFile(d + "/MUS00", kOld); }
// "gone" does not exist, so a check that follows the link would take MUS00 for a free name. With
// keepExisting the link itself must count and give EEXIST.
void danglingLink(const std::string& d) { symlink("gone", (d + "/MUS00").c_str()); }
void directory(const std::string& d) { std::filesystem::create_directory(d + "/MUS00"); }
void fifo(const std::string& d) { mkfifo((d + "/MUS00").c_str(), 0644); }
void linkToOld(const std::string& d) {
  d88test::writeFile(d + "/old", kOld);
  symlink("old", (d + "/MUS00").c_str());
}

}  // namespace newfile

// Each row gets its own scratch directory and Fill, and its name is attached to the checks because
// the rows share one test. A row expects either the new bytes in a regular file or the very object
// that stood there before.
TEST(WriteNewFileTest, PublishesAsItsOptionsSay) {
  using namespace newfile;
  const std::vector<Case> cases = {
      {"a free name, kept free", nullptr, keep(), 0, cli::Outcome::done(), {"MUS00"}, true},
      {"a free name, without links", nullptr, keep(true), 0, cli::Outcome::done(), {"MUS00"}, true},
      {"a file, kept", oldFile, keep(), 0, cli::Outcome::failed(EEXIST), {"MUS00"}, false},
      {"a file, kept without links", oldFile, keep(true), 0, cli::Outcome::failed(EEXIST), {"MUS00"}, false},
      {"a dangling link, kept", danglingLink, keep(), 0, cli::Outcome::failed(EEXIST), {"MUS00"}, false},
      {"a dangling link, kept without links", danglingLink, keep(true), 0, cli::Outcome::failed(EEXIST),
       {"MUS00"}, false},
      {"a directory, refused", directory, regular(), 0, notRegular(), {"MUS00"},
       false},
      {"a FIFO, replaced", fifo, regular(), 0, cli::Outcome::done(), {"MUS00"}, true},
      {"a link, replaced as a name", linkToOld, regular(), 0, cli::Outcome::done(), {"MUS00", "old"}, true},
      {"a failed fill", oldFile, regular(), EFBIG, cli::Outcome::failed(EFBIG), {"MUS00"}, false},
      {"a check before publishing that fails", oldFile, aborted(), 0, cli::Outcome::failed(ENOSPC), {"MUS00"},
       false},
  };
  for (const Case& c : cases) {
    d88test::ScratchDir dir;
    if (c.prepare) c.prepare(dir.path());
    const std::string target = dir.file("MUS00");
    struct stat before;
    // lstat, so that a dangling link counts as existing; stat would fail on it.
    const bool existed = lstat(target.c_str(), &before) == 0;
    Fill f;
    f.error = c.fillError;
    const cli::Outcome error = cli::writeNewFile(target.c_str(), fill, &f, c.options);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(names(dir.path()), c.after) << c.name;
    struct stat st;
    // Holds for all rows, since each lists MUS00 among the names left. Being an ASSERT, a failure
    // here also ends the remaining rows.
    ASSERT_EQ(lstat(target.c_str(), &st), 0) << c.name;
    if (c.written) {
      EXPECT_TRUE(S_ISREG(st.st_mode)) << c.name;
      EXPECT_EQ(d88test::readFile(target), kNew) << c.name;
    } else if (existed) {
      EXPECT_EQ(st.st_mode, before.st_mode) << c.name;
      // The same inode shows that the old object was left alone, not replaced by an equal copy.
      EXPECT_EQ(st.st_ino, before.st_ino) << c.name;
      // Directories and links are settled by mode and inode; only a regular file has its content
      // compared.
      if (S_ISREG(st.st_mode)) {
        EXPECT_EQ(d88test::readFile(target), kOld) << c.name;
      }
    }
    // Applies to the row whose MUS00 was a link to "old": the link is replaced, the file it
    // pointed to is not.
    if (std::set<std::string>(c.after).count("old")) {
      EXPECT_EQ(d88test::readFile(dir.file("old")), kOld) << c.name;
    }
  }
}

TEST(WriteNewFileTest, GivesItsModeBeforeAByteIsWrittenAndTakesLongNames) {
  d88test::ScratchDir dir;
  // With an empty mask nothing is taken off the mode, so 0600 can only come from options.mode.
  const mode_t oldMask = umask(0);
  cli::NewFileOptions options;
  options.mode = 0600;
  newfile::Fill f;
  const std::string target = dir.file("private.d88");
  EXPECT_TRUE(cli::writeNewFile(target.c_str(), newfile::fill, &f, options).ok());
  umask(oldMask);
  // Checked before the second call below, which passes the same Fill and overwrites modeSeen.
  EXPECT_EQ(f.modeSeen, 0600u);
  struct stat st;
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The longest name a directory holds: its temporary name is short.
  const std::string longest = dir.file(std::string(255, 'L'));
  // One more character would make 256, past the usual limit for a name, so the temporary name
  // cannot be the target's with a suffix.
  EXPECT_TRUE(cli::writeNewFile(longest.c_str(), newfile::fill, &f, cli::NewFileOptions()).ok());
  EXPECT_EQ(d88test::readFile(longest), kNew);
  EXPECT_EQ(names(dir.path()), (std::set<std::string>{"private.d88", std::string(255, 'L')}));
}

namespace {

// A fill that writes its bytes, tells the parent through a pipe that the
// temporary file stands, and waits to be signalled.
struct WaitingFill {
  int tell = -1;
};

// Writes the content before the ready byte, so once the parent has read that byte the temporary
// file exists and is filled. It does not return after that, so writeNewFile cannot go on to
// publish.
cli::Outcome fillAndWait(int fd, void* context) {
  const WaitingFill& w = *static_cast<const WaitingFill*>(context);
  if (write(fd, kNew.data(), kNew.size()) != ssize_t(kNew.size())) {
    return cli::Outcome::failed(EIO);
  }
  const char ready = 'r';
  if (write(w.tell, &ready, 1) != 1) return cli::Outcome::failed(EIO);
  // pause returns after a caught signal whose handler returns; the loop then waits again.
  for (;;) pause();
}

// Whether the line of /proc/PID/status that starts with field (a mask in
// hexadecimal) holds signal number.
bool signalShown(pid_t pid, const char* field, int number) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return false;
  char line[256];
  unsigned long long mask = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, field, std::strlen(field)) == 0) {
      // strtoull skips the tab between the field name and the digits.
      mask = std::strtoull(line + std::strlen(field), nullptr, 16);
    }
  }
  std::fclose(f);
  return (mask >> (number - 1)) & 1u;
}

// Each ending signal, caught while writeNewFile's temporary file stands,
// removes it, leaves the target as it was and ends the child by that
// signal; a signal ignored when the program started stays ignored.
TEST(SetUpSignalsTest, AnEndingSignalRemovesTheTemporaryFile) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    for (const bool ignoredAtStart : {false, true}) {
      d88test::ScratchDir dir;
      const std::string target = dir.file("MUS00");
      d88test::writeFile(target, kOld);
      int p[2];
      ASSERT_EQ(pipe(p), 0);
      std::fflush(stdout);
      std::fflush(stderr);
      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(p[0]);
        // Set before setUpSignals, to act as the disposition the program was started with. SIG_DFL
        // is set explicitly so that nothing inherited from the test process decides the case.
        signal(number, ignoredAtStart ? SIG_IGN : SIG_DFL);
        cli::setUpSignals();
        WaitingFill w;
        w.tell = p[1];
        cli::writeNewFile(target.c_str(), fillAndWait, &w, cli::NewFileOptions());
        // Reached only if writeNewFile returns; the parent's WIFSIGNALED check then fails.
        _exit(0);
      }
      // Without this, a child that died early would leave the read below waiting; now it returns 0
      // and the assertion fails.
      close(p[1]);
      char ready = 0;
      ASSERT_EQ(read(p[0], &ready, 1), 1);
      close(p[0]);
      EXPECT_EQ(names(dir.path()).size(), 2u) << "the temporary file stands";
      // The child's dispositions, as the system shows them: the signal
      // caught, or still ignored.
      EXPECT_EQ(signalShown(pid, ignoredAtStart ? "SigIgn:" : "SigCgt:", number), true)
          << number;
      kill(pid, number);
      // The ignored signal leaves the child in pause, so SIGKILL is needed to end it. That cannot
      // be caught, so the temporary file stays behind and the names are checked only in the other
      // case.
      if (ignoredAtStart) kill(pid, SIGKILL);
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(WIFSIGNALED(status));
      // The child must end by the signal itself, not by an ordinary exit, so that whoever waits
      // for it sees the true cause.
      EXPECT_EQ(WTERMSIG(status), ignoredAtStart ? SIGKILL : number) << number;
      if (!ignoredAtStart) {
        EXPECT_EQ(names(dir.path()), std::set<std::string>{"MUS00"}) << number;
      }
      EXPECT_EQ(d88test::readFile(target), kOld) << number;
    }
  }
}

}  // namespace
