/*
 * Turns findings, repair steps, refusals and header bytes into English text, in a technical and a
 * plain form. Technical lines join a kind's name, a place and the three phrases from explain();
 * plain ones choose a sentence by kind and fall back on explain()'s meaning. repairLine() passes
 * findings and omitted counts on to the line builders, and refusalText() may answer with a
 * finding's line. The functions share no state of their own, and format() does the printf work for
 * both files. The last functions turn raw bytes into text that can be shown.
 */
#include "report/report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace report {

namespace fg = d88::forgiving;
using fg::FindingKind;

// Works in two passes: the first only measures, the second writes into a string of that size, so
// no length limit applies. The arguments must match the conversions exactly, and a std::string has
// to be passed as c_str().
std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list again;
  // The measuring call uses up args, so the writing call needs a copy made beforehand. Each of the
  // two lists needs its own va_end, also when nothing is written.
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, fmt, args);
  va_end(args);
  std::string out;
  // n is negative when formatting fails and 0 for empty text. Both return an empty string, so a
  // caller cannot tell them apart.
  if (n > 0) {
    // vsnprintf also writes a closing zero, which needs one more byte and is cut off afterwards.
    // For "disk 3", n is 6, the string grows to 7 and ends at 6.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(&out[0], out.size(), fmt, again);
    out.resize(static_cast<size_t>(n));
  }
  va_end(again);
  return out;
}

// With two disks, 0 and 1 name a disk, while -1 and 2 mean the image as a whole. With no disks
// every number does.
bool isImageLevel(int disk, size_t diskCount) {
  return disk < 0 || static_cast<size_t>(disk) >= diskCount;
}

namespace {

// Callers append the result to a std::string, which must not be given a null pointer, so an
// unnamed kind becomes "?".
const char* kindName(FindingKind kind) {
  const char* name = fg::findingKindName(kind);
  return name != nullptr ? name : "?";
}

// "disk D" or "image", then " track T" where there is one.
std::string trackPlace(int disk, int track, size_t diskCount) {
  std::string text = isImageLevel(disk, diskCount) ? std::string("image")
                                                   : format("disk %d", disk);
  if (track >= 0) text += format(" track %d", track);
  return text;
}

// A count as the page writes numbers: 1,234,567.
std::string grouped(uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits left are a multiple of three. In 1234567 that is before the
    // 2, with six left, and before the 5, with three left. The i > 0 test prevents a leading comma
    // in numbers such as 123456.
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string plainBytes(uint64_t n) {
  return n == 1 ? std::string("1 byte") : grouped(n) + " bytes";
}

}  // namespace

// A negative track, record or offset means that the finding has none, and that part of the place
// is left out. Only the disk is always spoken for, as a number or as "image".
std::string findingLine(const fg::Finding& f, size_t diskCount) {
  std::string place = trackPlace(f.disk, f.track, diskCount);
  if (f.record >= 0) place += format(" record %" PRId64, f.record);
  if (f.offset >= 0) place += format(" offset %" PRId64, f.offset);
  const Explanation e = explain(f);
  return std::string(kindName(f.kind)) + " at " + place + ": " + e.meaning +
         "; the strict reading " + e.strict + "; the forgiving reading " +
         e.repair;
}

// Stands for findings that were counted but not listed, so it has a kind and a place but no
// record, offset or explanation. The count is printed without commas, unlike in the plain
// sentences.
std::string moreLine(const fg::Omitted& m, size_t diskCount) {
  return "... and " + std::to_string(m.count) + " more " + kindName(m.kind) +
         " at " + trackPlace(m.disk, m.track, diskCount);
}

// line.kind decides which fields of the line are read. Every kind but kDeduped returns inside the
// switch; that one breaks out to the text at the end, and so would a new kind added without a
// return.
std::string repairLine(const d88::RepairLine& line, size_t diskCount) {
  switch (line.kind) {
    case d88::RepairLine::Kind::kFinding:
      return findingLine(line.finding, diskCount);
    case d88::RepairLine::Kind::kOmitted:
      return moreLine(line.omitted, diskCount);
    case d88::RepairLine::Kind::kMedia:
      // Passing false asks mediaText() for both the byte and its name, so the written value can be
      // compared with the stored one.
      return format("media at disk %d: the byte 0x%02X is no known media; written as %s",
                    line.disk, line.storedMedia, mediaText(line.media, false).c_str());
    case d88::RepairLine::Kind::kKept: {
      std::string names;
      // i is the bit number that belongs to each place, so blocks depends on the order of
      // blocksOf(). It advances whether or not the bit is set: blocks = 5 names the first and the
      // third place, joined by a comma.
      int i = 0;
      for (const d88::music::BlockPlace& place : d88::music::blocksOf(line.musicKind)) {
        if ((line.blocks >> i++) & 1u) names += std::string(names.empty() ? "" : ", ") + place.name;
      }
      return format("kept at disk %d: %s of disk %d, which d88mus cuts from the image and the "
                    "framing does not keep, written as d88mus reads them",
                    line.disk, names.c_str(), line.fromDisk);
    }
    case d88::RepairLine::Kind::kDeduped:
      break;
  }
  // Copied into size_t because %zu requires exactly that type, whatever the fields are declared
  // as.
  const size_t removed = line.removed;
  const size_t promoted = line.promoted;
  return format("dedupe at disk %d track %d: %zu exact duplicate%s removed, %zu sound cop%s put "
                "before flagged ones",
                line.disk, line.track, removed, removed == 1 ? "" : "s", promoted,
                promoted == 1 ? "y" : "ies");
}

std::string past64Text(size_t diskCount) {
  return "it holds " + std::to_string(diskCount) + " disks, more than the " +
         std::to_string(d88::kMaxDisks) +
         " an image can: 'd88edit split' writes each as an image of its own";
}

// Reasons with a wording of their own return at once. The others reach the end, where the place,
// if there is one, goes before the status text. reading must belong to the same image as repair,
// as it supplies the disk count and the findings.
std::string refusalText(const d88::Repair& repair, const fg::Reading& reading) {
  const d88::Status status = repair.status;
  switch (status) {
    case d88::Status::kOutOfMemory:
      return std::strerror(ENOMEM);
    case d88::Status::kReadError:
      // readError is passed to strerror(), so it has to hold an errno value. It is taken from the
      // repair because errno itself may have changed since the read failed.
      return std::string("cannot read: ") + std::strerror(repair.readError);
    case d88::Status::kTooManyDisks:
      return past64Text(reading.disks.size());
    case d88::Status::kNotAnImage:
      for (const fg::Finding& f : reading.findings) {
        // The finding's own line already says it is probably no image.
        if (f.kind == FindingKind::kImplausibleHeader) {
          return findingLine(f, reading.disks.size());
        }
      }
      // Without an implausible-header finding, the general text below gives the reason.
      break;
    default:
      break;
  }
  std::string where;
  // The disk part ends in a space in case a track follows. With no track that space is removed:
  // "disk 2: ..." or "disk 2 track 5: ...". With neither, the status text stands alone, without a
  // colon.
  if (repair.disk >= 0) where = format("disk %d ", repair.disk);
  if (repair.track >= 0) where += format("track %d", repair.track);
  if (!where.empty() && where.back() == ' ') where.pop_back();
  return (where.empty() ? std::string() : where + ": ") + d88::statusText(status);
}

// One sentence stands for all count findings of a kind. Depending on the kind, count is worded as
// sectors, as tracks or not at all, so the caller has to count the matching thing. first may be
// null, at the cost of detail.
std::string plainFinding(FindingKind kind, uint64_t count,
                         const fg::Finding* first) {
  const bool one = count == 1;
  const std::string n = grouped(count);
  // The sector phrase opens its sentences and so has a capital, while the track phrase stands
  // inside them and has none.
  const std::string sectors = one ? std::string("One sector") : n + " sectors";
  const std::string tracks = one ? std::string("one track") : n + " tracks";
  // Taken from the first finding only, and 0 without one. The texts for trailing bytes, junk
  // between disks and crowded tracks print it, so for those kinds a null first gives a wrong
  // number.
  const uint64_t value = first != nullptr ? first->value : 0;
  switch (kind) {
    case FindingKind::kHeader672:
      return "The disk header is 672 bytes long instead of 688, as some converters write it. "
             "The page reads it anyway; other programs may not.";
    case FindingKind::kUnusedEntry:
      // Noun, verb and pronoun have to change together: "one track that is not there; it is", but
      // "12 tracks that are not there; they are".
      return "The track table lists " + tracks +
             (one ? " that is not there; it is" : " that are not there; they are") +
             " taken as empty. Nothing to do unless music is missing.";
    case FindingKind::kTrailingPadding:
      return "The file ends with " + plainBytes(value) +
             " of filler after the last disk. Harmless.";
    case FindingKind::kTrailingData:
      return "The file ends with " + plainBytes(value) +
             " that form no disk. If a disk seems missing, the image may be damaged or cut short.";
    case FindingKind::kSizeMismatch:
      return "The size the disk header gives is wrong. The page finds the disk's real end; "
             "programs that trust the header may read the disks after it wrongly.";
    case FindingKind::kSwappedCount:
      return "The sector counts of " + tracks +
             " are stored back to front. The page reads them the right way.";
    case FindingKind::kCountMismatch:
      return "The sector counts of " + tracks +
             " do not match the sectors there. Some programs may miss sectors; the page reads "
             "every one.";
    case FindingKind::kDuplicateId:
      return sectors + " appear" + (one ? "s" : "") +
             " twice on the same track; programs read the first copy.";
    case FindingKind::kDataSizeMismatch:
      return sectors + " hold" + (one ? "s" : "") + " a different amount of data than " +
             (one ? "its" : "their") + " size says. A file cut from " + (one ? "it" : "them") +
             " may be short.";
    case FindingKind::kRecordOverlap:
      return sectors + " run" + (one ? "s" : "") + " past the end of " + (one ? "its" : "their") +
             " track. The image is probably damaged there.";
    case FindingKind::kCrcError:
      return sectors +
             " could not be read cleanly when the disk was copied (CRC error): a file holding " +
             (one ? "it" : "them") +
             " may have wrong bytes. If the music sounds wrong, copy the original floppy again.";
    case FindingKind::kDeletedData:
      return sectors + " carr" + (one ? "ies" : "y") + " the \"deleted\" mark. Usually harmless.";
    case FindingKind::kNoData:
      return sectors + " hold" + (one ? "s" : "") +
             " no data: the original could not be read there.";
    case FindingKind::kMixedDensity:
      return "The disk mixes single- and double-density sectors, as copy protection does. "
             "Usually harmless.";
    case FindingKind::kNameUnterminated:
      return "The disk name fills all 16 bytes with no end mark; the page shows all 16.";
    case FindingKind::kImplausibleHeader:
      return "The file does not start with a D88 disk header.";
    case FindingKind::kPast64Disks:
      // The limit is written out here, while past64Text() takes it from kMaxDisks. A change to the
      // constant needs this sentence changed too.
      return "The image holds more than 64 disks. d88mus run on the whole image reads only the "
             "first 64; the page shows them all.";
    case FindingKind::kJunkBetween:
      return "Between two disks stand " + plainBytes(value) +
             " that belong to no disk; the page skips them and reads the disk after them.";
    case FindingKind::kRecordsOmitted:
      return "The disk holds more sectors than the page keeps; " + tracks +
             (one ? " is" : " are") + " shown in part.";
    case FindingKind::kEmptyTrack:
      return "The track table lists " + tracks +
             (one ? " that holds" : " that hold") +
             " no sectors (a placeholder). Harmless; a repaired image leaves " +
             (one ? "it" : "them") + " out.";
    case FindingKind::kManyRecords:
      // The number in brackets is the first finding's record count. How many tracks are affected
      // is not said.
      return "A track holds more sectors than a floppy controller can format (" +
             grouped(value) + "). The image was probably not copied from a real disk there.";
    case FindingKind::kPastMedia:
      // 84 is fixed in this text, whereas explain() derives the last track from the finding's
      // expected value.
      return "The disk, marked 2D, holds tracks past the 84 a 2D disk has; some programs and "
             "emulators do not read them.";
    case FindingKind::kMissingSectors:
      return "Sectors are missing from " + tracks +
             "; a file that uses them cannot be read whole. If the music is incomplete, copy "
             "the original floppy again.";
    case FindingKind::kHiddenRecords:
      return "On " + tracks + ", sectors stand inside a damaged sector's data; the page finds "
             "them there as d88mus does, and a repaired image keeps them as sectors.";
    // The rest are said by their meaning.
    case FindingKind::kShortTable:
    // Naming these kinds instead of using a default lets a compiler that checks enum switches
    // point out a new kind without a case.
    case FindingKind::kOddHeaderByte:
    case FindingKind::kPaddingBetween:
    case FindingKind::kStrayEntry:
    case FindingKind::kSharedTrack:
    case FindingKind::kIdMismatch:
    case FindingKind::kCylinderIndexed:
    case FindingKind::kUnknownStatus:
      break;
  }
  // The rest: the library's own meaning, as a sentence.
  std::string text;
  if (first != nullptr) {
    text = explain(*first).meaning;
    // Only a first letter from a to z is raised, so "status 0x..." becomes "Status 0x...", while a
    // meaning that starts with a digit or a capital stays as it is.
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') {
      text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
  }
  // Reached when first is null or explain() has no words for the kind, so the reader still gets a
  // sentence naming it.
  if (text.empty()) text = std::string("Something unusual (") + kindName(kind) + ")";
  // The meaning describes the first finding alone. With a count of 3 the sentence ends in " (3
  // times)." to cover the others.
  return text + (count > 1 ? " (" + n + " times)." : std::string("."));
}

// A null name means the value is not a known one. Such a byte is shown as "0x30" in brief and as
// "0x30 (unknown)" in full; a known one is shown by its name alone in brief.
std::string headerByteText(int byte, const char* name, bool brief) {
  if (brief && name != nullptr) return name;
  if (brief) return format("0x%02X", static_cast<unsigned>(byte));
  return format("0x%02X (%s)", static_cast<unsigned>(byte),
                name != nullptr ? name : "unknown");
}

std::string writeProtectText(int flag, bool brief) {
  return headerByteText(flag, d88::writeProtectName(flag), brief);
}

std::string mediaText(int media, bool brief) {
  return headerByteText(media, d88::mediaName(media), brief);
}

// The result is printable ASCII only. The backslash is doubled whatever quotes says, so that a \x
// written here can be told from one already in the input.
std::string escaped(const std::string& bytes, Quotes quotes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    // char may be signed. Without this cast a byte of 0x80 or more could turn negative, fail the
    // range tests wrongly and print with extra digits.
    const auto byte = static_cast<unsigned char>(ch);
    if (byte == '\\' || (byte == '"' && quotes == Quotes::kEscaped)) {
      out += '\\';
      out += ch;
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += ch;
    } else {
      out += format("\\x%02X", static_cast<unsigned>(byte));
    }
  }
  return out;
}

namespace {

// The length of the valid UTF-8 sequence at bytes[at], or 0 when none
// starts there (a stray continuation byte, an overlong form, a surrogate,
// a code point past U+10FFFF, or a sequence cut short).
size_t utf8Length(const std::string& bytes, size_t at) {
  // at must be less than bytes.size(), because the lead byte is read before any length check.
  const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned lead = b(at);
  if (lead < 0x80) return 1;
  size_t n = 0;
  unsigned low = 0x80, high = 0xBF;  // bounds of the second byte
  // The lead byte gives the length, and starting at 0xC2 leaves out 0xC0 and 0xC1, which could
  // only begin overlong forms. Four leads also narrow the second byte: ED A0 80, for example,
  // would be the surrogate U+D800, so after 0xED the second byte may not pass 0x9F.
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // Must come before the later bytes are read, or a sequence cut off at the end of the string
  // would be read past its end.
  if (bytes.size() - at < n) return 0;
  if (b(at + 1) < low || b(at + 1) > high) return 0;
  for (size_t i = 2; i < n; ++i) {
    if (b(at + i) < 0x80 || b(at + i) > 0xBF) return 0;
  }
  return n;
}

}  // namespace

// Valid input comes back unchanged, with its backslashes and control characters. One bad byte
// switches the whole string to the escaped form, where backslashes are doubled as well, so the
// same character can look different in two strings.
std::string utf8OrEscaped(const std::string& bytes) {
  bool valid = true;
  for (size_t at = 0; at < bytes.size() && valid;) {
    const size_t n = utf8Length(bytes, at);
    valid = n != 0;
    // For an invalid sequence n is 0 and at stays in place; the loop ends because valid is now
    // false.
    at += n;
  }
  if (valid) return bytes;
  std::string out;
  for (size_t at = 0; at < bytes.size();) {
    const size_t n = utf8Length(bytes, at);
    if (n == 0) {
      out += format("\\x%02X", static_cast<unsigned>(static_cast<unsigned char>(bytes[at])));
      // Only the one bad byte is skipped, so valid text right after it survives: the bytes E3 41
      // become \xE3 followed by A.
      ++at;
    } else {
      if (n == 1 && bytes[at] == '\\') out += '\\';
      out.append(bytes, at, n);
      at += n;
    }
  }
  return out;
}

std::string nameBytes(const d88::DiskHeader& header) {
  // The length is passed explicitly because a name that fills its field has no zero byte, and a
  // string built from the pointer alone would read on into what follows.
  return std::string(reinterpret_cast<const char*>(header.name),
                     header.nameLength());
}

}  // namespace report
