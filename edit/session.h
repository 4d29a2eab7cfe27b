// session.h: what one run of d88edit holds and how it reads and writes
// its files: its messages, the inputs read so far (no output is ever one of
// them, however it is named), the test seams, and the gatekeeping of every
// output (edit/files.h does the system's side).

#ifndef D88MUS_EDIT_SESSION_H_
#define D88MUS_EDIT_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "cli/options.h"
#include "d88/reader.h"
#include "d88/writer.h"
#include "edit/files.h"

namespace d88edit {

constexpr char kProgram[] = "d88edit";
using cli::kExitNoSuchDisk;
using cli::kExitOk;
using cli::kExitUsage;
constexpr int kExitFile = cli::kExitFailure;

// "d88edit: <message>" on standard error.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void say(const char* format, ...);

// A usage error of command ("" before one): the message and where help is.
// Returns kExitUsage.
int usage(const std::string& command, const std::string& what);

// A path as the messages show it, as d88info shows paths: printable ASCII
// as it is, a quote or backslash escaped, every other byte as \xNN (so that
// no escape sequence or line break of a name reaches the terminal).
std::string shown(const std::string& path);

// An image read through its file, disk by disk, never whole.
struct OpenImage {
  ImageFile file;
  d88::Reader reader;
};

// An edit of an image in place: bytes to write over the image's, kept to
// the file's size. The copy is made from the image's data extents, so a
// sparse image stays sparse where the system can.
struct Patch {
  uint64_t at;
  Bytes bytes;
};

class Session;

struct InPlace {
  const Session* session = nullptr;
  std::string path;      // as given, for the messages
  std::string resolved;  // the file replaced (links resolved)
  OpenImage image;       // locked from before its reading to the rename
  std::vector<Patch> patches;
  // Reads the copy back (descriptor of the new file) before it is
  // published: done, or abandoned (having said why) when it is not as
  // meant.
  cli::Outcome (*verify)(int fd, void* context) = nullptr;
  void* verifyContext = nullptr;
};

// One run of d88edit: every input it reads and every output it writes go
// through it.
class Session {
 public:
  // The test seams, from the environment variable D88EDIT_TEST_SEAM, words
  // joined by commas: "no-link" publishes new names as on a file system
  // without RENAME_NOREPLACE or hard links (FAT); "pause=MS" waits MS
  // milliseconds just before an output is published (an in-place edit:
  // before it checks its image), so that a test can race it or signal it;
  // "read-error=N" makes the Nth read of an image fail after its bytes
  // arrived (edit/files.h's setReadErrorSeam).
  void readSeams();

  // A small input read whole (a raw image, a file to put); limit bounds it.
  bool readFile(const std::string& path, uint64_t limit, InputFile* out);
  // Opens path as an image; with lock, holds the edit lock
  // (ImageFile::open).
  bool openImage(const std::string& path, OpenImage* image, bool lock = false,
                 const std::string* lockPath = nullptr);

  // Whether path may be written as a new output: it is no input (links
  // followed), it is nothing an output may not replace (a directory, a
  // device, a socket), and it does not exist unless force. "-" is standard
  // output, which is no input either (its device and inode). Checked
  // again, as far as the system allows, at the rename.
  bool mayWrite(const std::string& path, bool force) const;
  // Writes a new output made by fill: to standard output for "-", else to
  // a new file published under path only while the name is free (unless
  // force), never over a directory, device or socket, flushed to the disk.
  // Nothing is published when a read of an image failed meanwhile, even
  // one whose bytes were not needed.
  bool publish(const std::string& path, bool force, cli::FillFile fill,
               void* context);

  // False, having said so, when a read of an image opened in this session
  // failed, whether or not its bytes were needed.
  bool readsWhole() const;
  bool writeFile(const std::string& path, bool force, const Bytes& bytes);

  // Opens the image at path for an edit in place, holding its lock.
  bool openInPlace(const std::string& path, InPlace* p);
  // Writes the edited copy over the image's name, with the image's mode
  // (and, for root, owner and group), after checking that nothing changed
  // it.
  bool writeInPlace(InPlace* p);

  // The pause seam's milliseconds, 0 for none.
  long pauseMs() const { return pauseMs_; }

 private:
  bool noLink_ = false;
  long pauseMs_ = 0;
  // The files read so far, so that no output is ever one of them.
  std::vector<std::pair<std::string, FileId>> inputs_;
  // The images opened, whose reads must all have succeeded.
  std::vector<std::pair<std::string, const ImageFile*>> images_;
};

// Says why writing path failed, unless it was said. True when it was
// written.
bool reportWrite(const std::string& path, const cli::Outcome& outcome,
                 bool force);
// Says why path could not be read.
void sayCannotRead(const std::string& path, const ReadFailure& failure);
void sayWriteError(const std::string& path, const d88::WriteResult& r);
// The same for a refusal of an image read through file: a failed read is
// said with the system's reason.
void sayRefusal(const std::string& path, const d88::WriteResult& r,
                const ImageFile& file);

// Whether `d88edit fix` would write path with a disk in it: its forgiving
// reading makes disks to write. Read afresh, on the way to a refusal only.
bool fixCanHelp(const std::string& path);
// Points to fix after a refusal of path for status, when fix would write
// the disk: never after a failed read (of file, at any time) or a lack of
// memory, which fix does not mend.
void pointToFix(const std::string& path, d88::Status status,
                const ImageFile& file);
// Loads disk index of an image by the strict reading; on a refusal says
// why, and points to fix when fix can help.
bool loadStrict(const std::string& path, OpenImage& image, int index,
                d88::WriteDisk* disk);

// The image of one disk, or of disks.
bool serialise(const std::string& path, d88::WriteDisk disk, Bytes* out);
bool serialise(const std::string& path, const std::vector<d88::WriteDisk>& disks,
               Bytes* out);

// Disks written one after another, each made, written and let go in
// turn, so that memory holds one disk's image at a time. A D88 image is
// its disks' images end to end.
struct DiskStream {
  const std::string* out = nullptr;
  // Makes disk i into *disk; false (having said why) to stop.
  bool (*next)(void* context, size_t i, d88::WriteDisk* disk) = nullptr;
  void* context = nullptr;
  size_t count = 0;
};
// A cli::FillFile of a DiskStream.
cli::Outcome fillDisks(int fd, void* context);

// The disk asked for, read strictly: nothing to go on, or the exit status
// having said why.
std::optional<int> selectDisk(const std::string& path, d88::Reader& reader,
                              int index, d88::DiskHeader* header);

}  // namespace d88edit

#endif  // D88MUS_EDIT_SESSION_H_
