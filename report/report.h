// report.h: what a person is shown of a reading. A finding as the technical
// line (d88info, d88edit fix) and as a plain sentence (the page), the line
// for findings past the caps, the repair's lines and refusals, a header byte as text, a disk name escaped and
// as its raw bytes. Every text is as long as it needs to be: nothing is cut
// at a fixed length. An internal library of the programs and the page (not
// installed); it builds without exceptions (emscripten), where running out
// of memory ends the program.

#ifndef D88MUS_REPORT_REPORT_H_
#define D88MUS_REPORT_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "d88/disk.h"
#include "d88/forgiving.h"
#include "d88/repair.h"

namespace report {

// A finding in words: what it means, what the strict reading does with it,
// what the forgiving reading does instead. Short English phrases with no
// final period.
struct Explanation {
  std::string meaning;
  std::string strict;
  std::string repair;
};
Explanation explain(const d88::forgiving::Finding& finding);

// A finding's technical line: "KIND at PLACE: MEANING; the strict reading
// STRICT; the forgiving reading REPAIR", where PLACE is "disk D" or, for a
// finding whose disk index names no disk of a reading of diskCount disks
// (the bytes after the last disk), "image", then " track T", " record R",
// " offset O" where the finding has them.
std::string findingLine(const d88::forgiving::Finding& finding, size_t diskCount);
// "... and N more KIND at PLACE", PLACE as above with " track T" only.
std::string moreLine(const d88::forgiving::Omitted& omitted, size_t diskCount);
// A line of what the repair did: a finding's line, a moreLine, "media at
// disk D: the byte 0xB0 is no known media; written as 0x00 (2D)", or
// "dedupe at disk D track T: N exact duplicates removed, M sound copies put
// before flagged ones".
std::string repairLine(const d88::RepairLine& line, size_t diskCount);
// Why the repair of reading refused, or failed: "disk D track T: WHY",
// the implausible-header finding's line, "cannot read: ERROR", ...
std::string refusalText(const d88::Repair& repair,
                        const d88::forgiving::Reading& reading);
// Why an image of diskCount disks, more than 64, is refused, pointing at
// split.
std::string past64Text(size_t diskCount);
// Whether a disk index names no disk of a reading of diskCount disks.
bool isImageLevel(int disk, size_t diskCount);

// A finding kind in one plain sentence, for someone who has never used the
// command line: count findings of that kind on a disk (or in the image),
// first the first of them listed (nullptr when every one was only counted).
// Counts are written with thousands separators: "1,234".
std::string plainFinding(d88::forgiving::FindingKind kind, uint64_t count,
                         const d88::forgiving::Finding* first);

// A header byte and its name (nullptr when it has none): "0x10 (on)",
// "0x01 (unknown)"; brief: the name alone, or "0x01" when it has none.
std::string headerByteText(int byte, const char* name, bool brief);
std::string writeProtectText(int flag, bool brief);
std::string mediaText(int media, bool brief);

// Bytes as text: printable ASCII as it is, a backslash doubled, every other
// byte as \xNN, so that no escape sequence or line break reaches a terminal.
// Quotes::kEscaped also escapes the double quote (a name shown in quotes, a
// path); kAsIs leaves it (the JSON form, whose writer escapes it itself).
enum class Quotes { kEscaped, kAsIs };
std::string escaped(const std::string& bytes, Quotes quotes = Quotes::kEscaped);
// Text for a JSON string: bytes that are valid UTF-8 stand as they are;
// when some are not, each byte outside a valid UTF-8 sequence becomes the
// four characters \xNN and each backslash is doubled, so that no byte is
// replaced by U+FFFD and the original can be recovered.
std::string utf8OrEscaped(const std::string& bytes);
// A disk's name as the raw bytes stored, up to its end (d88::DiskHeader::
// nameLength): no terminating zero, no escaping.
std::string nameBytes(const d88::DiskHeader& header);

// printf into a string of whatever length the text needs.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace report

#endif  // D88MUS_REPORT_REPORT_H_
