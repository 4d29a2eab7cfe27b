// files.h: d88edit's reading and replacing of whole files (POSIX).
//
// Inputs are read whole, and only when they are regular files. Outputs go
// to a new temporary file beside the target, are flushed to disk and renamed
// over the target's name, so that a failure leaves the target as it was and
// no temporary file behind, and a link named as the target is replaced, not
// written through.

#ifndef D88MUS_EDIT_FILES_H_
#define D88MUS_EDIT_FILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace d88edit {

using Bytes = std::vector<uint8_t>;

// A file's identity: device and inode.
struct FileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const FileId& o) const {
    return device == o.device && inode == o.inode;
  }
};

struct InputFile {
  Bytes bytes;
  FileId id;
  unsigned mode = 0644;  // the permission bits
};

// Reads the regular file at path whole, opened without blocking (a FIFO is
// refused, not waited on). On failure, *error is the reason ("Is a
// directory", "not a regular file", the system's words) and false returned.
bool readInput(const std::string& path, InputFile* out, std::string* error);

// What stands at path: nothing, or something (a file, a link, dangling or
// not, a directory), and when it leads to a file, that file's identity.
struct Existing {
  bool exists = false;   // the name is taken (links not followed)
  bool resolved = false;  // id is valid (links followed)
  FileId id;
};
Existing lookAt(const std::string& path);

// Writes bytes as the file path by cli::replaceFile: a new temporary file
// beside it, flushed to disk and renamed over it. With mode >= 0 the file
// gets exactly those permission bits (the in-place commands keep the
// image's), else 0666 less the umask. On failure path is as it was, no
// temporary file is left, *error says why and false is returned.
bool writeOutput(const std::string& path, const Bytes& bytes, int mode,
                 std::string* error);

// The file a path names with its links resolved, for the in-place commands,
// which replace the file and keep the link. path itself when it cannot be
// resolved.
std::string resolvedPath(const std::string& path);

}  // namespace d88edit

#endif  // D88MUS_EDIT_FILES_H_
