// session.cc: d88edit's gatekeeping of its files (edit/session.h).

#include "edit/session.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/options.h"
#include "d88/forgiving.h"
#include "d88/repair.h"
#include "report/report.h"

namespace d88edit {

void say(const char* format, ...) {
  va_list args;
  va_start(args, format);
  cli::vsay(kProgram, format, args);
  va_end(args);
}

// An empty command points at the program's own help; "fix" puts " fix" between the program's name
// and " --help". The result is the exit status to return.
int usage(const std::string& command, const std::string& what) {
  const std::string hint = std::string("Try '") + kProgram +
                           (command.empty() ? "" : " ") + command +
                           " --help' for more.\n";
  return cli::usage(kProgram, what.c_str(), hint.c_str());
}

std::string shown(const std::string& path) { return report::escaped(path); }

// Reads a comma-separated list, ignoring words it does not know. "no-link,pause=250" has 17
// characters: the first word ends at 7, the second starts at 8 and runs to 17, and at becomes 18,
// which ends the loop. The read-error seam holds for the whole process, the other two for this
// session, so call this before any image is opened.
void Session::readSeams() {
  const char* seam = std::getenv("D88EDIT_TEST_SEAM");
  if (seam == nullptr) return;
  const std::string text = seam;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (word == "no-link") noLink_ = true;
    if (word.compare(0, 11, "read-error=") == 0) {
      unsigned long n = 0;
      // A number that does not parse leaves the seam as it was.
      if (cli::parseNumber(word.c_str() + 11, 1000000, &n)) {
        setReadErrorSeam(static_cast<long>(n));
      }
    }
    if (word.compare(0, 6, "pause=") == 0) {
      unsigned long ms = 0;
      if (cli::parseNumber(word.c_str() + 6, 60000, &ms)) {
        pauseMs_ = static_cast<long>(ms);
      }
    }
    at = end + 1;
  }
}

// The pause seam, as a NewFileOptions::beforePublish of session.
static void pauseSeam(const Session& session) {
  if (session.pauseMs() > 0) pauseFor(session.pauseMs());
}

void sayCannotRead(const std::string& path, const ReadFailure& failure) {
  // The library's words for what is no file to read; the system's for why
  // a file could not be opened or read.
  if (failure.status == d88::Status::kNotRegular ||
      (failure.status == d88::Status::kOutOfMemory && failure.error == 0)) {
    say("%s: %s", shown(path).c_str(), d88::statusText(failure.status));
  } else {
    // An error number of 0 would print the system's text for success, so EIO stands in for it.
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(failure.error != 0 ? failure.error : EIO));
  }
}

// Remembers the file's identity once it is read, which is how mayWrite later knows an output that
// is really this input. A file over the limit is marked in out->tooLarge, which the caller has to
// look at before using the bytes.
bool Session::readFile(const std::string& path, uint64_t limit, InputFile* out) {
  ReadFailure failure;
  if (!readInput(path, limit, out, &failure)) {
    sayCannotRead(path, failure);
    return false;
  }
  inputs_.emplace_back(path, out->id);
  return true;
}

// The context is the path openImage was given, so the message shows the user's name for the file,
// not the resolved one.
static void sayWaiting(void* context) {
  say("%s: waiting for another edit of it to finish",
      shown(*static_cast<const std::string*>(context)).c_str());
}

// With lockPath, that file is the one opened and locked, while path still names it in messages.
// The session keeps a pointer to image->file, so the OpenImage must stay alive and in place for as
// long as readsWhole may be called.
bool Session::openImage(const std::string& path, OpenImage* image, bool lock,
                        const std::string* lockPath) {
  ReadFailure failure;
  const std::string& at = lockPath != nullptr ? *lockPath : path;
  if (!image->file.open(at, lock, sayWaiting, const_cast<std::string*>(&path),
                        &failure)) {
    sayCannotRead(path, failure);
    return false;
  }
  // Recorded before the reader opens, so the file counts as an input even if reading its structure
  // then fails.
  inputs_.emplace_back(path, image->file.state().id);
  images_.emplace_back(path, &image->file);
  if (!image->reader.open(image->file.source())) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(image->reader.readError()));
    return false;
  }
  return true;
}

// Reads nothing itself: it looks at the errors the open images have met so far. Its answer
// therefore covers reads made before the call, and it has to be asked again after later ones. The
// first failed image is reported.
bool Session::readsWhole() const {
  for (const auto& image : images_) {
    const int error = image.second->readError();
    if (error != 0) {
      say("%s: cannot read: %s", shown(image.first).c_str(),
          std::strerror(error));
      return false;
    }
  }
  return true;
}

// The order of the tests gives --force its limits: being an input or an unreplaceable thing is
// refused before force is looked at. Inputs are compared by device and inode, so a hard link or
// symlink to an input is caught under another name.
bool Session::mayWrite(const std::string& path, bool force) const {
  if (path == "-") {
    FileId out;
    // Output that has no identity, such as some pipes, cannot be matched with an input, so it is
    // allowed.
    if (!standardOutputId(&out)) return true;
    for (const auto& input : inputs_) {
      if (input.second == out) {
        say("standard output: cannot write: it is the input %s",
            shown(input.first).c_str());
        return false;
      }
    }
    return true;
  }
  const Existing e = lookAt(path);
  // A dangling link leads to no file to compare, yet it takes the name and so still needs --force
  // below.
  if (e.resolved) {
    for (const auto& input : inputs_) {
      if (input.second == e.id) {
        say("%s: cannot write: it is the input %s", shown(path).c_str(),
            shown(input.first).c_str());
        return false;
      }
    }
  }
  if (e.exists && *e.notReplaceable != '\0') {
    say("%s: cannot write: it is %s, and only regular files are replaced",
        shown(path).c_str(), e.notReplaceable);
    return false;
  }
  if (e.exists && !force) {
    say("%s: cannot write: it exists (--force replaces it)", shown(path).c_str());
    return false;
  }
  return true;
}

// Turns the outcome of a write into a message and a plain yes or no. An abandoned write gets no
// message here, because the callback that gave it up has to have said why.
bool reportWrite(const std::string& path, const cli::Outcome& outcome,
                 bool force) {
  switch (outcome.kind) {
    case cli::Outcome::Kind::kDone:
      return true;
    case cli::Outcome::Kind::kAbandoned:
      return false;
    case cli::Outcome::Kind::kNotRegular: {
      // The name is looked at afresh and may have changed since the write was refused, hence the
      // general words when nothing special stands there now.
      const Existing e = lookAt(path);
      say("%s: cannot write: it is %s, and only regular files are replaced",
          shown(path).c_str(),
          *e.notReplaceable != '\0' ? e.notReplaceable : "no regular file");
      return false;
    }
    case cli::Outcome::Kind::kFailed:
      break;
  }
  // The name can be taken between mayWrite's look and the publishing; without force that gets the
  // same advice as mayWrite gives.
  if (outcome.error == EEXIST && !force) {
    say("%s: cannot write: it exists (--force replaces it)", shown(path).c_str());
  } else {
    say("%s: cannot write: %s", shown(path).c_str(),
        std::strerror(outcome.error));
  }
  return false;
}

static cli::Outcome fillBytes(int fd, void* context) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  return cli::Outcome::failed(cli::writeAll(fd, bytes.data(), bytes.size()));
}

// Just before an output is published: the pause seam, then every read of
// the images whole.
static cli::Outcome beforeOutput(void* session) {
  const Session& s = *static_cast<const Session*>(session);
  pauseSeam(s);
  return s.readsWhole() ? cli::Outcome::done() : cli::Outcome::abandoned();
}

// A named path goes through a temporary file and can still be given up at the end; standard output
// cannot. Only "-" is checked against the inputs here, so for a named path the caller settles that
// with mayWrite first.
bool Session::publish(const std::string& path, bool force, cli::FillFile fill,
                      void* context) {
  if (path == "-") {
    if (!mayWrite(path, force)) return false;
    // What goes to standard output cannot be taken back: the images are
    // read whole before it, as far as they are read before the fill.
    if (!readsWhole()) return false;
    // The fill writes to descriptor 1 directly, past stdio's buffer, so buffered text must go out
    // before it to keep its place. When the flush fails the fill is skipped, and main turns an
    // exit status of 0 into kExitFile.
    if (!cli::flush(stdout)) return true;  // finishStreams reports it
    const cli::Outcome outcome = fill(1, context);
    if (outcome.kind == cli::Outcome::Kind::kFailed) {
      say("standard output: cannot write: %s", std::strerror(outcome.error));
      return false;
    }
    // A fill may read images as it goes. A read that failed meanwhile cannot undo the bytes sent,
    // but it still makes the command fail.
    return outcome.ok() && readsWhole();
  }
  cli::NewFileOptions options;
  // Holds the no-overwrite rule at the moment of publishing too, for a file that appeared after
  // mayWrite looked.
  options.keepExisting = !force;
  options.regularOnly = true;
  options.noLinkOrNoReplace = noLink_;
  options.beforePublish = beforeOutput;
  options.context = this;
  return reportWrite(path, cli::writeNewFile(path.c_str(), fill, context, options),
                     force);
}

bool Session::writeFile(const std::string& path, bool force,
                        const Bytes& bytes) {
  // The cast only fits the callback's type; fillBytes takes the bytes back as const.
  return publish(path, force, fillBytes, const_cast<Bytes*>(&bytes));
}

// Where a failed load or write happened, in words.
static std::string where(const d88::WriteResult& r) {
  // Negative numbers mean the part is unknown and are left out: disk 1, track 4, record -1 gives
  // "disk 1 track 4", and three negatives give an empty string.
  std::string out;
  char buf[64];
  if (r.disk >= 0) {
    std::snprintf(buf, sizeof buf, "disk %d", r.disk);
    out += buf;
  }
  if (r.track >= 0) {
    std::snprintf(buf, sizeof buf, " track %d", r.track);
    out += buf;
  }
  if (r.record >= 0) {
    std::snprintf(buf, sizeof buf, " record %ld", r.record);
    out += buf;
  }
  return out;
}

// Prefers the system's reason, kept by the file, to the library's general words for a read error.
// Without an error number it falls back to those words.
void sayRefusal(const std::string& path, const d88::WriteResult& r,
                const ImageFile& file) {
  if (r.status == d88::Status::kReadError && file.readError() != 0) {
    say("%s: cannot read: %s", shown(path).c_str(), std::strerror(file.readError()));
    return;
  }
  sayWriteError(path, r);
}

void sayWriteError(const std::string& path, const d88::WriteResult& r) {
  const std::string what = d88::statusText(r.status);
  const std::string at = where(r);
  say("%s: %s%s%s", shown(path).c_str(), at.c_str(), at.empty() ? "" : ": ",
      what.c_str());
}

// Opens the file a second time, without a lock and outside the session's lists, so a read error
// met here spoils the hint but not the command through readsWhole. No wait callback is needed when
// no lock is asked for.
bool fixCanHelp(const std::string& path) {
  OpenImage image;
  ReadFailure failure;
  if (!image.file.open(path, false, nullptr, nullptr, &failure)) return false;
  image.reader.open(image.file.source());
  const d88::forgiving::Reading reading =
      d88::forgiving::read(image.reader, image.file.source());
  // repairWrites comes first because it may read more of the file; the error check after it then
  // covers those reads as well.
  return d88::repairWrites(reading, image.reader) && image.file.readError() == 0;
}

// Prints a hint after a refusal and leaves the exit status to the caller. It costs a full
// forgiving reading of the file, so the cheap tests come first.
void pointToFix(const std::string& path, const d88::Status status,
                const ImageFile& file) {
  // A failed read is no framing fix repairs; nor is a lack of memory.
  if (status == d88::Status::kOutOfMemory || status == d88::Status::kReadError ||
      file.readError() != 0) {
    return;
  }
  if (fixCanHelp(path)) say("%s: 'd88edit fix' may repair it", shown(path).c_str());
}

// On failure the messages are already printed, the refusal before the hint, and the caller has
// just to return its exit status.
bool loadStrict(const std::string& path, OpenImage& image, int index,
                d88::WriteDisk* disk) {
  const d88::WriteResult r = d88::loadDisk(image.reader, index, disk);
  if (r.ok()) return true;
  sayRefusal(path, r, image.file);
  pointToFix(path, r.status, image.file);
  return false;
}

bool serialise(const std::string& path, d88::WriteDisk disk, Bytes* out) {
  std::vector<d88::WriteDisk> one;
  // Moved in, because an initializer list would copy the disk with all its record data.
  one.push_back(std::move(disk));
  const d88::WriteResult r = d88::writeImage(one, out);
  if (!r.ok()) {
    sayWriteError(path, r);
    return false;
  }
  return true;
}

bool serialise(const std::string& path, const std::vector<d88::WriteDisk>& disks,
               Bytes* out) {
  const d88::WriteResult r = d88::writeImage(disks, out);
  if (!r.ok()) {
    sayWriteError(path, r);
    return false;
  }
  return true;
}

// Holds one disk at a time: each is fetched, serialised as an image of its own and appended, and
// both buffers go at the end of the round. next has to report its own failure, since abandoned
// prints nothing. On standard output the disks before a failure are already written.
cli::Outcome fillDisks(int fd, void* context) {
  const DiskStream& s = *static_cast<const DiskStream*>(context);
  uint64_t total = 0;
  for (size_t i = 0; i < s.count; ++i) {
    d88::WriteDisk disk;
    if (!s.next(s.context, i, &disk)) return cli::Outcome::abandoned();
    Bytes bytes;
    if (!serialise(*s.out, std::move(disk), &bytes)) return cli::Outcome::abandoned();
    total += bytes.size();
    // writeImage sees single disks, so the limit on the whole output is kept here, before the disk
    // that would pass it is written.
    if (total > d88::kMaxImageSize) {
      say("%s: cannot write: %s", shown(*s.out).c_str(),
          d88::statusText(d88::Status::kImageTooLarge));
      return cli::Outcome::abandoned();
    }
    const int error = cli::writeAll(fd, bytes.data(), bytes.size());
    if (error != 0) return cli::Outcome::failed(error);
  }
  return cli::Outcome::done();
}

// An empty result means go on, with *header filled; otherwise the message is printed and the value
// is the exit status. A missing disk has a status of its own, apart from files that cannot be
// read.
std::optional<int> selectDisk(const std::string& path, d88::Reader& reader,
                              int index, d88::DiskHeader* header) {
  const d88::Status s = reader.readDisk(index, header);
  if (s == d88::Status::kNoSuchDisk) {
    say("%s: no disk %d (the image holds %d)", shown(path).c_str(), index,
        reader.diskCount());
    return kExitNoSuchDisk;
  }
  if (s == d88::Status::kReadError && reader.readError() != 0) {
    say("%s: cannot read: %s", shown(path).c_str(), std::strerror(reader.readError()));
    return kExitFile;
  }
  if (s != d88::Status::kOk) {
    say("%s: disk %d: %s", shown(path).c_str(), index, d88::statusText(s));
    return kExitFile;
  }
  return std::nullopt;
}

// ---- In-place edits ----

static cli::Outcome fillInPlace(int fd, void* context) {
  // Builds the edited file in the temporary one: the old bytes as far as the size seen at opening,
  // then the patches in order, so a later patch wins where two overlap. After the first error the
  // remaining patches are skipped. verify, when given, sees the finished copy before it takes the
  // name.
  InPlace& p = *static_cast<InPlace*>(context);
  int error = cli::copyFileData(p.image.file.fd(), fd, p.image.file.state().size);
  for (const Patch& patch : p.patches) {
    if (error == 0) {
      error = cli::writeAt(fd, patch.at, patch.bytes.data(), patch.bytes.size());
    }
  }
  if (error != 0) return cli::Outcome::failed(error);
  return p.verify != nullptr ? p.verify(fd, p.verifyContext) : cli::Outcome::done();
}

static cli::Outcome checkInPlace(void* context) {
  InPlace& p = *static_cast<InPlace*>(context);
  // The pause comes before the checks, so that a change made during it is noticed.
  pauseSeam(*p.session);
  if (!p.session->readsWhole()) return cli::Outcome::abandoned();
  // Looks at the resolved name, the one about to be replaced. Coming last, it leaves little time
  // between the comparison and the rename.
  if (const char* change = p.image.file.changeSeen(p.resolved)) {
    say("%s: not written: %s while it was edited", shown(p.path).c_str(), change);
    return cli::Outcome::abandoned();
  }
#ifdef _WIN32
  // Windows renames no file over one that is open; the lock ends here.
  p.image.file.close();
#endif
  return cli::Outcome::done();
}

// Locks the file the link leads to and remembers the session for checkInPlace. The session keeps a
// pointer into p->image, so p must not move or end before the edit does.
bool Session::openInPlace(const std::string& path, InPlace* p) {
  p->session = this;
  p->path = path;
  p->resolved = resolvedPath(path);
  return openImage(path, &p->image, true, &p->resolved);
}

// Call after openInPlace has succeeded and the patches are set; the lock taken there is still held
// while the copy is made. Writing to the resolved name leaves a symlink given as path in place.
bool Session::writeInPlace(InPlace* p) {
  const FileState& state = p->image.file.state();
  cli::NewFileOptions options;
  options.regularOnly = true;
  options.noLinkOrNoReplace = noLink_;
  options.mode = static_cast<int>(state.mode);
  // An ordinary user generally cannot give a file away, so the owner and group are asked for only
  // as root.
  if (runsAsRoot()) {
    options.owner = state.owner;
    options.group = state.group;
  }
  options.beforePublish = checkInPlace;
  options.context = p;
  // Replacing is the purpose here, so force is passed as true and no message advises --force.
  return reportWrite(p->path,
                     cli::writeNewFile(p->resolved.c_str(), fillInPlace, p, options),
                     true);
}


}  // namespace d88edit
