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

int usage(const std::string& command, const std::string& what) {
  const std::string hint = std::string("Try '") + kProgram +
                           (command.empty() ? "" : " ") + command +
                           " --help' for more.\n";
  return cli::usage(kProgram, what.c_str(), hint.c_str());
}

std::string shown(const std::string& path) { return report::escaped(path); }

void Session::readSeams() {
  const char* seam = std::getenv("D88EDIT_TEST_SEAM");
  if (seam == nullptr) return;
  const std::string text = seam;
  for (size_t at = 0; at <= text.size();) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    if (word == "no-link") noLink_ = true;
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
static int pauseSeam(void* session) {
  const long ms = static_cast<const Session*>(session)->pauseMs();
  if (ms > 0) pauseFor(ms);
  return 0;
}

bool Session::readFile(const std::string& path, uint64_t limit, InputFile* out) {
  std::string error;
  if (!readInput(path, limit, out, &error)) {
    say("%s: cannot read: %s", shown(path).c_str(), error.c_str());
    return false;
  }
  inputs_.emplace_back(path, out->id);
  return true;
}

static void sayWaiting(void* context) {
  say("%s: waiting for another edit of it to finish",
      shown(*static_cast<const std::string*>(context)).c_str());
}

bool Session::openImage(const std::string& path, OpenImage* image, bool lock,
                        const std::string* lockPath) {
  std::string error;
  const std::string& at = lockPath != nullptr ? *lockPath : path;
  if (!image->file.open(at, lock, sayWaiting, const_cast<std::string*>(&path),
                        &error)) {
    say("%s: cannot read: %s", shown(path).c_str(), error.c_str());
    return false;
  }
  inputs_.emplace_back(path, image->file.state().id);
  if (!image->reader.open(image->file.source())) {
    say("%s: cannot read: %s", shown(path).c_str(),
        std::strerror(image->reader.readError()));
    return false;
  }
  return true;
}

bool Session::mayWrite(const std::string& path, bool force) const {
  if (path == "-") return true;
  const Existing e = lookAt(path);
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

bool reportWrite(const std::string& path, int error, bool force) {
  if (error == 0) return true;
  if (error == kSaid) return false;
  if (error == EEXIST && !force) {
    say("%s: cannot write: it exists (--force replaces it)", shown(path).c_str());
  } else if (error == cli::kNotRegularFile) {
    const Existing e = lookAt(path);
    say("%s: cannot write: it is %s, and only regular files are replaced",
        shown(path).c_str(),
        *e.notReplaceable != '\0' ? e.notReplaceable : "no regular file");
  } else {
    say("%s: cannot write: %s", shown(path).c_str(), std::strerror(error));
  }
  return false;
}

static int fillBytes(int fd, void* context) {
  const Bytes& bytes = *static_cast<const Bytes*>(context);
  return writeAll(fd, bytes.data(), bytes.size());
}

bool Session::publish(const std::string& path, bool force, cli::FillFile fill,
                      void* context) {
  if (path == "-") {
    if (!cli::flush(stdout)) return true;  // finishStreams reports it
    const int error = fill(1, context);
    if (error == 0 || error == kSaid) return error == 0;
    say("standard output: cannot write: %s", std::strerror(error));
    return false;
  }
  cli::NewFileOptions options;
  options.keepExisting = !force;
  options.regularOnly = true;
  options.noLinkOrNoReplace = noLink_;
  if (pauseMs_ > 0) {
    options.beforePublish = pauseSeam;
    options.context = this;
  }
  return reportWrite(path, cli::writeNewFile(path.c_str(), fill, context, options),
                     force);
}

bool Session::writeFile(const std::string& path, bool force,
                        const Bytes& bytes) {
  return publish(path, force, fillBytes, const_cast<Bytes*>(&bytes));
}

// Where a failed load or write happened, in words.
static std::string where(const d88::WriteResult& r) {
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

void sayWriteError(const std::string& path, const d88::WriteResult& r) {
  const std::string what = d88::statusText(r.status);
  const std::string at = where(r);
  say("%s: %s%s%s", shown(path).c_str(), at.c_str(), at.empty() ? "" : ": ",
      what.c_str());
}

bool fixCanHelp(const std::string& path) {
  OpenImage image;
  std::string error;
  if (!image.file.open(path, false, nullptr, nullptr, &error)) return false;
  image.reader.open(image.file.source());
  const d88::forgiving::Reading reading =
      d88::forgiving::read(image.reader, image.file.source());
  return d88::repairWrites(reading, image.reader);
}

bool loadStrict(const std::string& path, d88::Reader& reader, int index,
                d88::WriteDisk* disk) {
  const d88::WriteResult r = d88::loadDisk(reader, index, disk);
  if (r.ok()) return true;
  sayWriteError(path, r);
  if (r.status != d88::Status::kOutOfMemory && fixCanHelp(path)) {
    say("%s: 'd88edit fix' may repair it", shown(path).c_str());
  }
  return false;
}

bool serialise(const std::string& path, d88::WriteDisk disk, Bytes* out) {
  std::vector<d88::WriteDisk> one;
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

int fillDisks(int fd, void* context) {
  const DiskStream& s = *static_cast<const DiskStream*>(context);
  uint64_t total = 0;
  for (size_t i = 0; i < s.count; ++i) {
    d88::WriteDisk disk;
    if (!s.next(s.context, i, &disk)) return kSaid;
    Bytes bytes;
    if (!serialise(*s.out, std::move(disk), &bytes)) return kSaid;
    total += bytes.size();
    if (total > d88::kMaxImageSize) {
      say("%s: cannot write: %s", shown(*s.out).c_str(),
          d88::statusText(d88::Status::kImageTooLarge));
      return kSaid;
    }
    const int error = writeAll(fd, bytes.data(), bytes.size());
    if (error != 0) return error;
  }
  return 0;
}

int selectDisk(const std::string& path, d88::Reader& reader, int index,
               d88::DiskHeader* header) {
  const d88::Status s = reader.readDisk(index, header);
  if (s == d88::Status::kNoSuchDisk) {
    say("%s: no disk %d (the image holds %d)", shown(path).c_str(), index,
        reader.diskCount());
    return kExitNoSuchDisk;
  }
  if (s != d88::Status::kOk) {
    say("%s: disk %d: %s", shown(path).c_str(), index, d88::statusText(s));
    return kExitFile;
  }
  return -1;
}

// ---- In-place edits ----

static int fillInPlace(int fd, void* context) {
  InPlace& p = *static_cast<InPlace*>(context);
  int error = copyFileData(p.image.file.fd(), fd, p.image.file.state().size);
  for (const Patch& patch : p.patches) {
    if (error == 0) error = writeAt(fd, patch.at, patch.bytes.data(), patch.bytes.size());
  }
  if (error == 0 && p.verify != nullptr) error = p.verify(fd, p.verifyContext);
  return error;
}

static int checkInPlace(void* context) {
  InPlace& p = *static_cast<InPlace*>(context);
  pauseSeam(const_cast<Session*>(p.session));
  std::string why;
  if (!p.image.file.unchanged(p.resolved, &why)) {
    say("%s: not written: %s while it was edited", shown(p.path).c_str(),
        why.c_str());
    return kSaid;
  }
#ifdef _WIN32
  // Windows renames no file over one that is open; the lock ends here.
  p.image.file.close();
#endif
  return 0;
}

bool Session::openInPlace(const std::string& path, InPlace* p) {
  p->session = this;
  p->path = path;
  p->resolved = resolvedPath(path);
  return openImage(path, &p->image, true, &p->resolved);
}

bool Session::writeInPlace(InPlace* p) {
  const FileState& state = p->image.file.state();
  cli::NewFileOptions options;
  options.regularOnly = true;
  options.noLinkOrNoReplace = noLink_;
  options.mode = static_cast<int>(state.mode);
  if (runsAsRoot()) {
    options.owner = state.owner;
    options.group = state.group;
  }
  options.beforePublish = checkInPlace;
  options.context = p;
  const int error =
      cli::writeNewFile(p->resolved.c_str(), fillInPlace, p, options);
  return reportWrite(p->path, error, true);
}


}  // namespace d88edit
