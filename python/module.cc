// The compiled part of the Python package d88 (d88._d88): the library's
// values as Python objects. The package's __init__.py takes a caller's
// source apart (a path, a buffer, a file object) and calls the functions
// here (open_image, read_forgiving, extract_music, fix); the classes are the
// ones it hands out.
//
// Every call that reads does so with the GIL released, under the mutex of
// the image it reads (taken only while the GIL is not held, so that a file
// object's reads, which take the GIL, cannot deadlock). A buffer is read in
// place; a file object through its readinto(), straight into the library's
// buffers; a sector's data is read straight into its bytes, a block's
// copied once from the library's buffer into its bytes.
// Nothing is printed: failures are raised, as Python users expect them.

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "d88/d88.h"
#include "d88/music.h"
#include "d88/yield.h"
#include "d88mus/version.h"
#include "info/view.h"
#include "report/report.h"

namespace py = pybind11;
namespace fg = d88::forgiving;
namespace music = d88::music;

namespace {

// ---- Errors ----

// The package's own exception classes, defined in d88/__init__.py.
[[noreturn]] void raisePackageError(const char* name, const std::string& text) {
  py::object type = py::module_::import("d88").attr(name);
  PyErr_SetString(type.ptr(), text.c_str());
  throw py::error_already_set();
}

// An OSError as the system would give it: the subclass its number names
// (FileNotFoundError, PermissionError, ...), with the file name when known.
[[noreturn]] void raiseOsError(int error, const std::string& text,
                               const std::optional<std::string>& path) {
  py::object args = path ? py::make_tuple(error, text, py::bytes(*path).attr(
                                              "decode")("utf-8", "surrogateescape"))
                         : py::make_tuple(error, text);
  PyErr_SetObject(PyExc_OSError, args.ptr());
  throw py::error_already_set();
}

// ---- Byte sources ----

// A Python binary file object, read with seek() and readinto() from the
// place it stood when it was given. Reads take the GIL. An OSError of the
// file object is a read error (its errno, else EIO); any other exception is
// a read error too, and is kept to be raised as it is when the call that
// read returns.
class FileObjectSource final : public d88::ByteSource {
 public:
  FileObjectSource(py::object file, uint64_t base)
      : file_(std::move(file)), base_(base) {}
  ~FileObjectSource() {
    py::gil_scoped_acquire gil;
    file_ = py::object();
    pending_ = py::object();
  }

  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    py::gil_scoped_acquire gil;
    d88::ReadResult r;
    try {
      file_.attr("seek")(base_ + offset);
      while (r.got < n) {
        py::memoryview view = py::memoryview::from_memory(
            dest + r.got, static_cast<py::ssize_t>(n - r.got));
        py::object got = file_.attr("readinto")(view);
        if (got.is_none()) {  // a non-blocking file with nothing ready
          r.error = EAGAIN;
          break;
        }
        const size_t k = got.cast<size_t>();
        if (k == 0) break;
        r.got += std::min(k, n - r.got);
      }
    } catch (py::error_already_set& e) {
      // An OSError is a read error like the system's, raised with its
      // offset; any other exception is the file object's own fault.
      r.error = EIO;
      if (e.matches(PyExc_OSError)) {
        py::object number = e.value().attr("errno");
        if (!number.is_none()) r.error = number.cast<int>();
      } else if (!pending_) {
        pending_ = e.value();
      }
    } catch (const std::exception& e) {
      // Nothing may unwind through the library: a readinto() that gave no
      // count, say, is a read error and a TypeError.
      r.error = EIO;
      if (!pending_) {
        pending_ = py::module_::import("builtins").attr("TypeError")(
            std::string("the file object's readinto(): ") + e.what());
      }
    }
    return r;
  }
  // The length from where the file stood to its end, by seek(0, 2), so
  // that the forgiving reading need not probe for it.
  bool knownSize(uint64_t* size) override {
    py::gil_scoped_acquire gil;
    try {
      const auto end = file_.attr("seek")(0, 2).cast<uint64_t>();
      *size = end > base_ ? end - base_ : 0;
      return true;
    } catch (const std::exception&) {  // error_already_set among them
      return false;
    }
  }
  // Raises the file object's first exception, if it gave one.
  void raisePending() {
    if (!pending_) return;
    py::object e = std::move(pending_);
    pending_ = py::object();
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(e.ptr())), e.ptr());
    throw py::error_already_set();
  }

 private:
  py::object file_;
  uint64_t base_;
  py::object pending_;
};

// Reads through another source and notes the first read that failed, and
// where: the first byte asked for that did not arrive.
class NotingSource final : public d88::ByteSource {
 public:
  explicit NotingSource(d88::ByteSource* inner) : inner_(inner) {}
  d88::ReadResult read(uint64_t offset, uint8_t* dest, size_t n) override {
    const d88::ReadResult r = inner_->read(offset, dest, n);
    if (r.error != 0 && error_ == 0) {
      error_ = r.error;
      offset_ = offset + r.got;
    }
    return r;
  }
  bool knownSize(uint64_t* size) override { return inner_->knownSize(size); }
  uint64_t dataFrom(uint64_t offset) override { return inner_->dataFrom(offset); }
  int error() const { return error_; }
  uint64_t offset() const { return offset_; }
  // Forgets the failure noted, so that the next call's reads are judged
  // afresh.
  void clear() { error_ = 0; }

 private:
  d88::ByteSource* inner_;
  int error_ = 0;
  uint64_t offset_ = 0;
};

// What an image is read from, and the one reader over it. Its mutex is
// taken only without the GIL (lockImage).
struct Source {
  std::optional<std::string> path;       // as given, when a path
  std::unique_ptr<d88::FileSource> file;  // a path
  std::unique_ptr<py::buffer_info> buffer;  // a buffer, read in place
  std::unique_ptr<d88::MemorySource> memory;
  std::unique_ptr<FileObjectSource> object;  // a file object
  std::unique_ptr<NotingSource> noted;
  d88::Reader reader;
  std::mutex mutex;
  bool closed = false;

  ~Source() {
    reader.close();
    if (buffer) {
      py::gil_scoped_acquire gil;
      buffer.reset();
    }
  }
  d88::ByteSource& source() { return *noted; }
  // Raises what the reads since the last check came to: the file object's
  // own exception, else an OSError with the offset.
  void raiseReadError() {
    if (object) object->raisePending();
    if (noted->error() == 0) return;
    const int error = noted->error();
    raiseOsError(error,
                 "cannot read at offset " + std::to_string(noted->offset()) +
                     ": " + std::strerror(error),
                 path);
  }
  void close() {
    closed = true;
    reader.close();
    if (file) file->close();
  }
};

// Takes the source's mutex without holding the GIL.
std::unique_lock<std::mutex> lockSource(Source& s) {
  std::unique_lock<std::mutex> lock(s.mutex, std::defer_lock);
  {
    py::gil_scoped_release release;
    lock.lock();
  }
  if (s.closed) throw py::value_error("I/O operation on a closed image");
  s.noted->clear();
  return lock;
}

// Opens what the caller gave: exactly one of path (a file system path as
// bytes), data (a buffer) and file (a binary file object at base).
std::shared_ptr<Source> makeSource(const py::object& path, const py::object& data,
                                   const py::object& file, uint64_t base) {
  auto s = std::make_shared<Source>();
  d88::ByteSource* inner = nullptr;
  if (!path.is_none()) {
    s->path = path.cast<std::string>();
    s->file = std::make_unique<d88::FileSource>();
    d88::Status opened;
    {
      py::gil_scoped_release release;
      opened = s->file->open(s->path->c_str());
    }
    if (opened == d88::Status::kNotRegular) {
      struct stat st;
      if (::stat(s->path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        raiseOsError(EISDIR, std::strerror(EISDIR), s->path);
      }
      raiseOsError(EINVAL, d88::statusText(opened), s->path);
    }
    if (opened != d88::Status::kOk) {
      raiseOsError(s->file->error(), std::strerror(s->file->error()), s->path);
    }
    inner = s->file.get();
  } else if (!data.is_none()) {
    s->buffer = std::make_unique<py::buffer_info>(
        py::reinterpret_borrow<py::buffer>(data).request());
    if (s->buffer->ndim > 1 &&
        s->buffer->strides.back() != s->buffer->itemsize) {
      throw py::value_error("the buffer is not contiguous");
    }
    const size_t size = static_cast<size_t>(s->buffer->size * s->buffer->itemsize);
    s->memory = std::make_unique<d88::MemorySource>(
        static_cast<const uint8_t*>(s->buffer->ptr), size);
    inner = s->memory.get();
  } else {
    s->object = std::make_unique<FileObjectSource>(file, base);
    inner = s->object.get();
  }
  s->noted = std::make_unique<NotingSource>(inner);
  return s;
}

// The judgement d88info makes before it says "not a D88 image"
// (info::holdsNoDisk).
void raiseIfNotD88(const fg::Reading& reading) {
  if (!info::holdsNoDisk(reading)) return;
  raisePackageError("FormatError", info::noDiskText(reading));
}

// The kind a caller names: None, "disk-a" or "disk-b".
music::DiskKind kindOf(const py::object& kind) {
  if (kind.is_none()) return music::DiskKind::kNone;
  if (py::isinstance<py::str>(kind)) {
    const std::string k = kind.cast<std::string>();
    if (k == "disk-a") return music::DiskKind::kDiskA;
    if (k == "disk-b") return music::DiskKind::kDiskB;
  }
  throw py::value_error("kind must be None, 'disk-a' or 'disk-b'");
}

py::object kindText(music::DiskKind kind) {
  switch (kind) {
    case music::DiskKind::kDiskA:
      return py::str("disk-a");
    case music::DiskKind::kDiskB:
      return py::str("disk-b");
    case music::DiskKind::kNone:
      break;
  }
  return py::none();
}

// A byte with a name as the name, else as the number.
py::object nameOrNumber(const char* name, int byte) {
  if (name != nullptr) return py::str(name);
  return py::int_(byte);
}

py::object densityOf(uint8_t density) {
  return nameOrNumber(density == d88::kDoubleDensity   ? "double"
                      : density == d88::kSingleDensity ? "single"
                                                       : nullptr,
                      density);
}

// ---- The values handed out ----

struct PyRecord {
  d88::Record record;
  py::bytes data;
};

struct PyTrack {
  int index;
  uint64_t offset;
  py::tuple records;
};

// One disk, of the strict reading (open) or of the forgiving one
// (read_forgiving: forgiving is then its disk there).
class PyDisk {
 public:
  // A disk of the strict reading.
  PyDisk(std::shared_ptr<Source> source, int index, const d88::DiskHeader& header,
         music::DiskKind kind)
      : source_(std::move(source)), index_(index), header_(header),
        size_(header.sizeField), kind_(kind) {}
  // Disk position of reading, which owner keeps alive.
  PyDisk(std::shared_ptr<Source> source, const fg::Reading* reading, size_t position,
         music::DiskKind kind, std::shared_ptr<const void> owner)
      : source_(std::move(source)), owner_(std::move(owner)),
        index_(reading->disks[position].index), header_(reading->disks[position].header),
        size_(reading->disks[position].size), kind_(kind), reading_(reading),
        position_(position), forgiving_(&reading->disks[position]) {}

  int index() const { return index_; }
  uint64_t offset() const { return header_.offset; }
  uint64_t size() const { return size_; }
  py::bytes rawName() const {
    return py::bytes(report::nameBytes(header_));
  }
  py::object name() const {
    return rawName().attr("decode")("shift_jis", "backslashreplace");
  }
  py::object media() const {
    return nameOrNumber(d88::mediaName(header_.media), header_.media);
  }
  bool writeProtected() const { return header_.writeProtect == d88::kWriteProtectOn; }
  py::object kind() const { return kindText(kind_); }

  // Every track-table entry: a Track, or None where the track is absent.
  // Tracks that start at one offset share one tuple of records, and a
  // disk's tracks hold at most kMaxTrackRecords records and kMaxTrackData
  // data bytes (more raises d88.Error), so that a hostile image costs
  // bounded memory (about 150 MB of records at most beside their data):
  // a real disk holds a few thousand records of a few MB in all.
  static constexpr size_t kMaxTrackRecords = size_t{1} << 20;
  static constexpr uint64_t kMaxTrackData = uint64_t{256} << 20;
  py::tuple tracks() {
    if (tracks_) return *tracks_;
    auto lock = lockSource(*source_);
    std::vector<std::vector<d88::Record>> found(d88::kTrackCount);
    std::vector<bool> present(d88::kTrackCount, false);
    std::vector<uint64_t> offsets(d88::kTrackCount, 0);
    std::vector<int> sameAs(d88::kTrackCount, -1);  // the track whose records these are
    bool tooMany = false;
    {
      py::gil_scoped_release release;
      size_t records = 0;
      uint64_t bytes = 0;
      const auto keep = [&](size_t i, const d88::Record& r) {
        if (++records > kMaxTrackRecords || (bytes += r.dataSize) > kMaxTrackData) {
          tooMany = true;
          return false;
        }
        found[i].push_back(r);
        return true;
      };
      const auto shareStart = [&](size_t i, uint64_t start) {
        present[i] = true;
        offsets[i] = start;
        for (size_t j = 0; j < i; ++j) {
          if (present[j] && sameAs[j] < 0 && offsets[j] == start) {
            sameAs[i] = static_cast<int>(j);
            return true;
          }
        }
        return false;
      };
      if (forgiving_ != nullptr) {
        for (const fg::Track& t : forgiving_->tracks) {
          const auto i = static_cast<size_t>(t.index);
          if (shareStart(i, t.offset)) continue;
          for (const d88::Record& r : *t.records) {
            if (!keep(i, r)) break;
          }
          if (tooMany) break;
        }
      } else {
        for (int t = 0; t < d88::kTrackCount && !tooMany; ++t) {
          const d88::TrackPlace place = d88::locateTrack(header_, t);
          if (place.status != d88::Status::kOk) continue;
          const auto i = static_cast<size_t>(t);
          if (shareStart(i, place.start)) continue;
          d88::RecordCursor cursor = source_->reader.records(header_, t);
          d88::Record r;
          while (cursor.next(&r) == d88::Status::kOk && keep(i, r)) {
          }
        }
      }
    }
    source_->raiseReadError();
    if (tooMany) {
      raisePackageError("Error", "the disk's tracks hold more than " +
                                     std::to_string(kMaxTrackRecords) + " records or " +
                                     std::to_string(kMaxTrackData) + " data bytes");
    }
    // The data: bytes allocated with the GIL, filled without it.
    std::vector<py::bytes> data;
    for (const auto& records : found) {
      for (const d88::Record& r : records) {
        data.push_back(py::reinterpret_steal<py::bytes>(
            PyBytes_FromStringAndSize(nullptr, r.dataSize)));
        if (!data.back()) throw py::error_already_set();
      }
    }
    std::vector<size_t> got(data.size(), 0);
    {
      py::gil_scoped_release release;
      size_t k = 0;
      for (const auto& records : found) {
        for (const d88::Record& r : records) {
          auto* dest = reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(data[k].ptr()));
          source_->reader.readData(r, dest, r.dataSize, &got[k]);
          ++k;
        }
      }
    }
    source_->raiseReadError();
    py::tuple result(d88::kTrackCount);
    std::vector<py::tuple> lists(d88::kTrackCount);
    size_t k = 0;
    for (size_t i = 0; i < found.size(); ++i) {
      if (!present[i]) {
        result[i] = py::none();
        continue;
      }
      if (sameAs[i] >= 0) {
        lists[i] = lists[static_cast<size_t>(sameAs[i])];
      } else {
        lists[i] = py::tuple(found[i].size());
        for (size_t j = 0; j < found[i].size(); ++j, ++k) {
          if (got[k] < found[i][j].dataSize) {  // the image ends inside it
            data[k] = py::bytes(PyBytes_AS_STRING(data[k].ptr()),
                                static_cast<py::ssize_t>(got[k]));
          }
          lists[i][j] = py::cast(PyRecord{found[i][j], data[k]});
        }
      }
      result[i] = py::cast(PyTrack{static_cast<int>(i), offsets[i], lists[i]});
    }
    tracks_ = result;
    return result;
  }

  // The data of the first record whose C, H, R (and N, when given) are
  // these on the track that holds cylinder c, head h.
  py::bytes readSector(int c, int h, int r, std::optional<int> n) {
    auto lock = lockSource(*source_);
    if (c < 0 || c > 255 || h < 0 || h > 1 || r < 0 || r > 255 ||
        (n && (*n < 0 || *n > 255))) {
      throw py::key_error("no such sector");
    }
    // A cylinder-indexed disk keeps cylinder c as its track c.
    // Otherwise the tracks are numbered 2 * cylinder + head, as a run
    // steps through them (d88/run.h).
    const int track = forgiving_ != nullptr && forgiving_->cylinderIndexed ? c : 2 * c + h;
    const auto matches = [&](const d88::Record& rec) {
      return rec.id.c == c && rec.id.h == h && rec.id.r == r &&
             (!n || rec.id.n == *n);
    };
    std::optional<d88::Record> hit;
    {
      py::gil_scoped_release release;
      if (forgiving_ != nullptr) {
        for (const fg::Track& t : forgiving_->tracks) {
          if (t.index != track) continue;
          for (const d88::Record& rec : *t.records) {
            if (matches(rec)) {
              hit = rec;
              break;
            }
          }
        }
      } else {
        d88::RecordCursor cursor = source_->reader.records(header_, track);
        d88::Record rec;
        while (cursor.next(&rec) == d88::Status::kOk) {
          if (matches(rec)) {
            hit = rec;
            break;
          }
        }
      }
    }
    source_->raiseReadError();
    if (!hit) throw py::key_error("no such sector");
    py::bytes out = py::reinterpret_steal<py::bytes>(
        PyBytes_FromStringAndSize(nullptr, hit->dataSize));
    if (!out) throw py::error_already_set();
    size_t got = 0;
    {
      py::gil_scoped_release release;
      source_->reader.readData(*hit, reinterpret_cast<uint8_t*>(PyBytes_AS_STRING(out.ptr())),
                               hit->dataSize, &got);
    }
    source_->raiseReadError();
    if (got < hit->dataSize) {
      return py::bytes(PyBytes_AS_STRING(out.ptr()), static_cast<py::ssize_t>(got));
    }
    return out;
  }

  // The music blocks as d88mus writes them, of the kind given, else of the
  // disk's own: d88mus's own call on a disk of the strict reading, the
  // disk's yield (d88/yield.h) on one of the forgiving reading.
  py::dict musicBlocks(const py::object& kind) {
    const music::DiskKind forced = kindOf(kind);
    auto lock = lockSource(*source_);
    std::vector<uint8_t> buffer(music::kBufferSize);
    std::vector<music::Block> blocks;
    {
      py::gil_scoped_release release;
      if (reading_ != nullptr) {
        music::DiskYield yield;
        music::diskYield(source_->reader, *reading_, position_, forced, buffer.data(), &yield);
        for (int i = 0; i < yield.blockCount; ++i) blocks.push_back(yield.blocks[i].block);
      } else {
        const music::DiskBlocks disk =
            music::extractDisk(source_->reader, header_, forced, buffer.data());
        blocks.assign(disk.blocks, disk.blocks + disk.count);
      }
    }
    source_->raiseReadError();
    py::dict out;
    for (const music::Block& b : blocks) {
      if (!b.written()) continue;
      out[py::str(b.place->name)] =
          py::bytes(reinterpret_cast<const char*>(b.data), static_cast<py::ssize_t>(b.size));
    }
    return out;
  }

  std::string repr() const {
    return "<d88.Disk " + std::to_string(index_) + " \"" +
           report::escaped(report::nameBytes(header_)) + "\">";
  }

 private:
  std::shared_ptr<Source> source_;
  std::shared_ptr<const void> owner_;
  int index_;
  d88::DiskHeader header_;
  uint64_t size_;
  music::DiskKind kind_;
  const fg::Reading* reading_ = nullptr;  // of the forgiving reading: its
  size_t position_ = 0;                   // reading, its place there
  const fg::Disk* forgiving_ = nullptr;   // and the disk
  std::optional<py::tuple> tracks_;
};

class PyImage {
 public:
  PyImage(std::shared_ptr<Source> source, py::tuple disks)
      : source_(std::move(source)), disks_(std::move(disks)) {}
  py::tuple disks() const { return disks_; }
  bool closed() const { return source_->closed; }
  void close() {
    auto lock = lockSource(*source_);
    source_->close();
  }
  std::shared_ptr<Source> source() const { return source_; }

 private:
  std::shared_ptr<Source> source_;
  py::tuple disks_;
};

struct PyFinding {
  std::string kind;
  py::object disk, track, record, offset;
  uint64_t value, expected;
  std::string message;
  std::string level;
};

// The forgiving reading and d88info's view of it, which the disks point
// into: kept alive by the Reading and by each of its disks.
struct ForgivingState {
  std::shared_ptr<Source> source;
  info::ImageView view;
};

class PyReading {
 public:
  PyReading(std::shared_ptr<ForgivingState> state, py::tuple disks, py::tuple findings)
      : state_(std::move(state)), disks_(std::move(disks)), findings_(std::move(findings)) {}
  py::tuple disks() const { return disks_; }
  py::tuple findings() const { return findings_; }
  bool closed() const { return state_->source->closed; }
  void close() {
    auto lock = lockSource(*state_->source);
    state_->source->close();
  }
  std::string toJson(bool all) const {
    py::gil_scoped_release release;
    return info::jsonDocument(state_->view, -1,
                              all ? info::Records::kAll : info::Records::kCapped);
  }

 private:
  std::shared_ptr<ForgivingState> state_;
  py::tuple disks_;
  py::tuple findings_;
};

// ---- The calls ----

// Judges the image under s as d88info does: raises FormatError when it
// holds no D88 disk.
void judge(Source& s) {
  fg::Reading reading;
  {
    py::gil_scoped_release release;
    reading = fg::read(s.reader, s.source());
  }
  if (reading.status == d88::Status::kOutOfMemory) throw std::bad_alloc();
  // A read that failed past the disks the judgement kept is raised by the
  // call that reads there, as d88mus reads the disks before it.
  if (s.noted->error() == 0 || reading.disks.empty()) {
    s.raiseReadError();
    raiseIfNotD88(reading);
  }
  s.noted->clear();
}

// Reads the directory and, when judged, judges the image as d88info does,
// raising when it cannot be read or holds no D88 disk.
PyImage openImage(const py::object& path, const py::object& data, const py::object& file,
                  uint64_t base, bool judged = true) {
  std::shared_ptr<Source> s = makeSource(path, data, file, base);
  {
    py::gil_scoped_release release;
    s->reader.open(s->source());
  }
  s->raiseReadError();
  if (judged) judge(*s);
  std::vector<d88::DiskHeader> headers;
  std::vector<music::DiskKind> kinds;
  {
    py::gil_scoped_release release;
    for (int i = 0; i < s->reader.diskCount(); ++i) {
      d88::DiskHeader h;
      // A disk whose header cannot be read is one with no tracks, as
      // d88mus handles it.
      if (s->reader.readDisk(i, &h) != d88::Status::kOk) h = d88::DiskHeader{};
      uint8_t sector[music::kFirstSectorSize];
      kinds.push_back(music::readFirstSector(s->reader, h, sector).kind);
      headers.push_back(h);
    }
  }
  s->raiseReadError();
  py::tuple disks(headers.size());
  for (size_t i = 0; i < headers.size(); ++i) {
    disks[i] = py::cast(PyDisk(s, static_cast<int>(i), headers[i], kinds[i]));
  }
  return PyImage(s, disks);
}

py::object orNone(int64_t v) { return v >= 0 ? py::object(py::int_(v)) : py::none(); }

PyReading readForgiving(const py::object& path, const py::object& data,
                        const py::object& file, uint64_t base, const std::string& shown) {
  std::shared_ptr<Source> s = makeSource(path, data, file, base);
  auto state = std::make_shared<ForgivingState>();
  state->source = s;
  state->view.path = shown;
  bool ok;
  {
    py::gil_scoped_release release;
    // d88info's own reading: the forgiving reading, both first sectors and
    // the music blocks, cut where a read failed.
    ok = info::readImage(s->source(), &state->view);
    s->reader.open(s->source());
  }
  if (s->object) s->object->raisePending();
  if (!ok) throw std::bad_alloc();
  const info::ImageView& view = state->view;
  if (view.readError != 0) {
    raiseOsError(view.readError,
                 "cannot read at offset " + std::to_string(view.readErrorOffset) +
                     ": " + std::strerror(view.readError),
                 s->path);
  }
  raiseIfNotD88(view.reading);
  py::tuple disks(view.disks.size());
  for (size_t i = 0; i < view.disks.size(); ++i) {
    // The disk keeps the whole reading alive.
    disks[i] = py::cast(
        PyDisk(s, &view.reading, i, view.disks[i].yield.forgiving.kind, state));
  }
  py::tuple findings(view.reading.findings.size());
  const size_t diskCount = view.reading.disks.size();
  for (size_t i = 0; i < view.reading.findings.size(); ++i) {
    const fg::Finding& f = view.reading.findings[i];
    findings[i] = py::cast(PyFinding{
        fg::findingKindName(f.kind),
        report::isImageLevel(f.disk, diskCount) ? py::none() : py::object(py::int_(f.disk)),
        orNone(f.track), orNone(f.record), orNone(f.offset), f.value, f.expected,
        report::explain(f).meaning, fg::findingLevelName(fg::findingKindInfo(f.kind)->level)});
  }
  return PyReading(state, disks, findings);
}

// The disks' music blocks written as d88mus writes them into dest (a
// folder, as bytes, ending in a separator or empty): each to a temporary
// file renamed over its name, never through a link, never over the image.
// Returns the paths written, each once, in the order first written; raises
// the first failure after the work is done, as d88mus goes on past one.
std::vector<py::bytes> extractMusic(const py::object& path, const py::object& data,
                                    const py::object& file, uint64_t base,
                                    const std::string& dest, const py::object& kind) {
  const music::DiskKind forced = kindOf(kind);
  // The image is judged only when it yields no file: d88mus's job first.
  PyImage image = openImage(path, data, file, base, /*judged=*/false);
  std::shared_ptr<Source> s = image.source();
  std::vector<std::string> written;
  int writeError = 0;
  bool overImage = false;
  std::string failedName;
  {
    auto lock = lockSource(*s);
    py::gil_scoped_release release;
    std::vector<uint8_t> buffer(music::kBufferSize);
    for (int i = 0; i < s->reader.diskCount(); ++i) {
      d88::DiskHeader header;
      if (s->reader.readDisk(i, &header) != d88::Status::kOk) header = d88::DiskHeader{};
      const music::DiskBlocks blocks =
          music::extractDisk(s->reader, header, forced, buffer.data());
      for (int k = 0; k < blocks.count; ++k) {
        const music::Block& b = blocks.blocks[k];
        if (!b.written()) continue;
        const std::string name = dest + b.place->name;
        int error = 0;
        const bool isImage = s->file && s->file->isSameFile(name.c_str());
        if (isImage) {
          error = EINVAL;  // the image itself is never written over
        } else {
          error = cli::replaceFile(name.c_str(), b.data, static_cast<size_t>(b.size),
                                   /*sync=*/false);
        }
        if (error != 0) {
          if (writeError == 0) {
            writeError = error;
            overImage = isImage;
            failedName = name;
          }
          continue;
        }
        bool seen = false;
        for (const std::string& w : written) seen = seen || w == name;
        if (!seen) written.push_back(name);
      }
    }
  }
  s->raiseReadError();
  if (writeError != 0) {
    const std::string why = overImage ? "cannot write: it is the image being read"
                                : std::string("cannot write: ") + std::strerror(writeError);
    raiseOsError(writeError, why, failedName);
  }
  if (written.empty()) {
    auto lock = lockSource(*s);
    judge(*s);
  }
  std::vector<py::bytes> out;
  for (const std::string& w : written) out.emplace_back(w);
  return out;
}

// The image `d88edit fix` writes: the library's repair, refused in its
// words.
py::bytes fixImage(const py::object& path, const py::object& data, const py::object& file,
                   uint64_t base, bool dedupe) {
  std::shared_ptr<Source> s = makeSource(path, data, file, base);
  fg::Reading reading;
  {
    py::gil_scoped_release release;
    s->reader.open(s->source());
    reading = fg::read(s->reader, s->source());
  }
  s->raiseReadError();
  if (reading.status == d88::Status::kOutOfMemory) throw std::bad_alloc();
  raiseIfNotD88(reading);
  d88::Repair repaired;
  std::vector<uint8_t> out;
  d88::WriteResult written;
  {
    py::gil_scoped_release release;
    d88::RepairOptions options;
    options.dedupe = dedupe;
    repaired = d88::repair(reading, s->reader, options);
    if (repaired.ok()) written = d88::writeImage(repaired.disks, &out);
  }
  s->raiseReadError();
  if (repaired.status == d88::Status::kOutOfMemory ||
      written.status == d88::Status::kOutOfMemory) {
    throw std::bad_alloc();
  }
  if (!repaired.ok()) raisePackageError("RepairError", report::refusalText(repaired, reading));
  if (!written.ok()) raisePackageError("RepairError", d88::statusText(written.status));
  return py::bytes(reinterpret_cast<const char*>(out.data()),
                   static_cast<py::ssize_t>(out.size()));
}

}  // namespace

PYBIND11_MODULE(_d88, m) {
  m.doc() = "The compiled part of d88: the library's values as Python objects.";
  m.attr("__version__") = D88MUS_VERSION;

  py::class_<PyRecord>(m, "Record", "One sector record of a track, as stored.")
      .def_property_readonly("c", [](const PyRecord& r) { return r.record.id.c; },
                             "The cylinder byte of the sector's ID.")
      .def_property_readonly("h", [](const PyRecord& r) { return r.record.id.h; },
                             "The head byte of the sector's ID.")
      .def_property_readonly("r", [](const PyRecord& r) { return r.record.id.r; },
                             "The record (sector number) byte of the sector's ID.")
      .def_property_readonly("n", [](const PyRecord& r) { return r.record.id.n; },
                             "The size code: the sector is nominally 128 << n bytes.")
      .def_property_readonly("data", [](const PyRecord& r) { return r.data; },
                             "The record's data bytes (fewer than its data-size field "
                             "says when the image ends first).")
      .def_property_readonly("status", [](const PyRecord& r) { return r.record.status; },
                             "The status byte: the controller's result (0x00 normal, "
                             "0xB0 data CRC error, ...).")
      .def_property_readonly("deleted", [](const PyRecord& r) { return r.record.deleted != 0; },
                             "Whether the deleted-data byte is set.")
      .def_property_readonly("density", [](const PyRecord& r) { return densityOf(r.record.density); },
                             "'double' or 'single', or the byte for any other value.")
      .def_property_readonly("count", [](const PyRecord& r) { return r.record.count; },
                             "The record's sector-count field, as read.")
      .def_property_readonly("offset", [](const PyRecord& r) { return r.record.offset; },
                             "The file offset of the record's header.")
      .def("__repr__", [](const PyRecord& r) {
        return "<d88.Record C " + std::to_string(r.record.id.c) + " H " +
               std::to_string(r.record.id.h) + " R " + std::to_string(r.record.id.r) +
               " N " + std::to_string(r.record.id.n) + ">";
      });

  py::class_<PyTrack>(m, "Track", "A present track: its records in image order.")
      .def_property_readonly("index", [](const PyTrack& t) { return t.index; },
                             "The track's index in the table (2 * cylinder + head).")
      .def_property_readonly("offset", [](const PyTrack& t) { return t.offset; },
                             "The file offset of its first record.")
      .def_property_readonly("records", [](const PyTrack& t) { return t.records; },
                             "Its records, a tuple of Record.")
      .def("__repr__", [](const PyTrack& t) {
        return "<d88.Track " + std::to_string(t.index) + ", " +
               std::to_string(py::len(t.records)) + " records>";
      });

  py::class_<PyDisk>(m, "Disk", "One disk of an image.")
      .def_property_readonly("index", &PyDisk::index, "Its place in the image, 0 first.")
      .def_property_readonly("offset", &PyDisk::offset, "The file offset of its header.")
      .def_property_readonly("size", &PyDisk::size,
                             "Its size: the disk-size field (open), or where it really "
                             "ends, counted from its offset (read_forgiving).")
      .def_property_readonly("name", &PyDisk::name,
                             "The name decoded from Shift_JIS, bytes that do not decode "
                             "as backslash escapes.")
      .def_property_readonly("raw_name", &PyDisk::rawName,
                             "The name's bytes as stored, up to the first zero byte.")
      .def_property_readonly("media", &PyDisk::media,
                             "'2D', '2DD', '2HD', '1D' or '1DD', or the media byte for "
                             "any other value.")
      .def_property_readonly("write_protected", &PyDisk::writeProtected,
                             "Whether the write-protect byte is 0x10 (on).")
      .def_property_readonly("kind", &PyDisk::kind,
                             "'disk-a' or 'disk-b' by the signature of its first sector "
                             "(track 0, C 0, H 0, R 1, N 1), else None.")
      .def_property_readonly("tracks", &PyDisk::tracks,
                             "The 164 track-table entries: a Track, or None where the "
                             "track is absent. Read on first use.")
      .def("read_sector", &PyDisk::readSector, py::arg("c"), py::arg("h"), py::arg("r"),
           py::arg("n") = py::none(),
           "The data of the first record with ID c, h, r (and n, when given) on the "
           "track of cylinder c, head h. KeyError when there is none.")
      .def("music_blocks", &PyDisk::musicBlocks, py::arg("kind") = py::none(),
           "The music blocks as d88mus writes them, {'MUS00': bytes, ...}: of the "
           "disk's own kind, or of kind ('disk-a' or 'disk-b') as d88mus's DiskNo 1 "
           "or 2 forces it. A block of which nothing could be read is left out.")
      .def("__repr__", &PyDisk::repr);

  py::class_<PyImage>(m, "Image", "An image as d88mus reads it (the strict reading).")
      .def_property_readonly("disks", &PyImage::disks, "Its disks, a tuple of Disk.")
      .def_property_readonly("closed", &PyImage::closed, "Whether close() was called.")
      .def("close", &PyImage::close, "Closes the image; its disks can no longer read.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyImage& self, const py::args&) { self.close(); });

  py::class_<PyFinding>(m, "Finding", "A quirk the forgiving reading met.")
      .def_readonly("kind", &PyFinding::kind, "Its stable name, such as 'header-672'.")
      .def_readonly("disk", &PyFinding::disk,
                    "The disk it is about; None for the image as a whole.")
      .def_readonly("track", &PyFinding::track, "The track it is about, or None.")
      .def_readonly("record", &PyFinding::record,
                    "The record's position on its track, or None.")
      .def_readonly("offset", &PyFinding::offset, "The file offset it is about, or None.")
      .def_readonly("value", &PyFinding::value, "The number the kind is about.")
      .def_readonly("expected", &PyFinding::expected, "What that number should be.")
      .def_readonly("message", &PyFinding::message, "What it means, in a short phrase.")
      .def_readonly("level", &PyFinding::level,
                    "How much it matters: 'note', 'warning' or 'damage'.")
      .def("__repr__", [](const PyFinding& f) { return "<d88.Finding " + f.kind + ">"; });

  py::class_<PyReading>(m, "Reading", "The forgiving reading of an image.")
      .def_property_readonly("disks", &PyReading::disks,
                             "The disks as the forgiving reading finds them, a tuple of "
                             "Disk.")
      .def_property_readonly("findings", &PyReading::findings,
                             "What it found odd, a tuple of Finding, disk by disk.")
      .def("to_json", &PyReading::toJson, py::arg("all_records") = false,
           "The document `d88info --json` writes (with all_records, `d88info --json "
           "--all`).")
      .def_property_readonly("closed", &PyReading::closed, "Whether close() was called.")
      .def("close", &PyReading::close,
           "Closes the image; its disks can no longer read (to_json still works).")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](PyReading& self, const py::args&) { self.close(); });

  const char* sourceDoc = "path, data, file, base: one of the first three, not None.";
  m.def("open_image",
        [](const py::object& path, const py::object& data, const py::object& file,
           uint64_t base) { return openImage(path, data, file, base); },
        py::arg("path"), py::arg("data"), py::arg("file"),
        py::arg("base"), sourceDoc);
  m.def("read_forgiving", &readForgiving, py::arg("path"), py::arg("data"),
        py::arg("file"), py::arg("base"), py::arg("shown"), sourceDoc);
  m.def("extract_music", &extractMusic, py::arg("path"), py::arg("data"), py::arg("file"),
        py::arg("base"), py::arg("dest"), py::arg("kind"), sourceDoc);
  m.def("fix", &fixImage, py::arg("path"), py::arg("data"), py::arg("file"),
        py::arg("base"), py::arg("dedupe"), sourceDoc);
}
