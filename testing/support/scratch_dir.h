// A fresh temporary directory, removed with everything in it on destruction.

#ifndef D88MUS_TESTING_SUPPORT_SCRATCH_DIR_H_
#define D88MUS_TESTING_SUPPORT_SCRATCH_DIR_H_

#include <string>

namespace d88test {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace d88test

#endif  // D88MUS_TESTING_SUPPORT_SCRATCH_DIR_H_
