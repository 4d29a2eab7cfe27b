// What d88mus says and cuts, as both of its test programs expect it: the
// Shift_JIS recognition messages, the progress lines, and the blocks of the
// standard disks the image builder makes.

#ifndef D88MUS_TOOL_TESTS_EXPECTED_H_
#define D88MUS_TOOL_TESTS_EXPECTED_H_

#include <initializer_list>
#include <map>
#include <string>

#include "testing/support/image_builder.h"

namespace d88mus_expected {

// "Disk A を認識しました.\n" and "Disk B / User Disk を認識しました.\n".
inline const std::string kRecognisedTail =
    "\x82\xF0\x94\x46\x8E\xAF\x82\xB5\x82\xDC\x82\xB5\x82\xBD\x2E\x0A";
inline const std::string kDiskAMessage = "Disk A " + kRecognisedTail;
inline const std::string kDiskBMessage = "Disk B / User Disk " + kRecognisedTail;

// The progress lines for the files names, in order.
inline std::string cutting(std::initializer_list<const char*> names) {
  std::string out;
  for (const char* n : names) out += std::string("cutting ... ") + n + "\n";
  return out;
}

inline const std::string kSevenLines =
    cutting({"MUS00", "MUS01", "MUS02", "MUS03", "MUS04", "MUS05", "MUS06"});

// What the Disk A table cuts from a standard disk tagged tag.
inline std::map<std::string, d88test::Bytes> diskABlocks(int tag) {
  return {
      {"MUS00", d88test::patternRun(tag, 0, 1, 9, 8)},
      {"MUS01", d88test::patternRun(tag, 1, 0, 1, 8)},
      {"MUS02", d88test::patternRun(tag, 1, 0, 9, 8)},
      {"MUS03", d88test::patternRun(tag, 1, 1, 1, 8)},
      {"MUS04", d88test::patternRun(tag, 1, 1, 9, 8)},
      {"MUS05", d88test::patternRun(tag, 2, 0, 1, 8)},
      {"MUS06", d88test::patternRun(tag, 2, 0, 9, 8)},
  };
}

}  // namespace d88mus_expected

#endif  // D88MUS_TOOL_TESTS_EXPECTED_H_
