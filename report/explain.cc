// The findings' explanations in words, each phrase as long as it needs.

#include "d88/disk.h"
#include "report/report.h"

namespace report {

using d88::forgiving::Finding;
using d88::forgiving::FindingKind;

namespace {

// The fallback keeps the result from being null, because explain() prints it with %s, where a null
// pointer is undefined behaviour.
const char* statusName(uint64_t status) {
  const char* name = d88::recordStatusName(static_cast<int>(status));
  return name != nullptr ? name : "unknown status";
}

// The flag byte at offset in a disk header, or in a record header.
const char* fieldName(uint64_t offset, bool record) {
  // The record test comes first because the same offset means different bytes in the two headers.
  // Within a record header only offset 7 has a name of its own here.
  if (record) return offset == 7 ? "deleted-data" : "record flag";
  return offset == 0x1B ? "media" : offset == 0x1A ? "write-protect" : "flag";
}

}  // namespace

// Picks the three phrases by f.kind. The roles of value, expected and strictValue change from kind
// to kind, so each case has to read them its own way. The phrases carry no closing full stop and
// mostly start in lower case, since findingLine() joins them into one line. There is no default: a
// kind without a case leaves e as it was constructed, and plainFinding() then replaces an empty
// meaning with the kind's name.
Explanation explain(const Finding& f) {
  Explanation e;
  // Copies in the exact types that %llu, %llX and %lld expect. A 64-bit typedef may be plain long
  // on some platforms, and a mismatched variadic argument is undefined behaviour.
  const unsigned long long v = f.value;
  const unsigned long long x = f.expected;
  const long long s = f.strictValue;
// The first argument after the field is a printf format, so a literal percent sign in a phrase
// must be doubled, and text chosen at run time goes through "%s".
#define D88_PUT(field, ...) e.field = format(__VA_ARGS__)
  switch (f.kind) {
    case FindingKind::kHeader672:
      // 0x2A0 is 672: 32 bytes before the table and 160 entries of 4 bytes each.
      D88_PUT(meaning,
              "the smallest track offset is 0x2A0: a table of 160 entries");
      // Entries 160-163 would take up bytes 672-687, which in such a disk already belong to the
      // first record.
      D88_PUT(strict, "reads entries 160-163 from the first record's bytes");
      D88_PUT(repair, "reads 160 entries and a 672-byte header");
      break;
    case FindingKind::kUnusedEntry: {
      // One entry, or several: "the entry 0x...", "12 entries (the first
      // 0x...)".
      const unsigned n = f.entries;
      // A count of 0 is worded like 1, as a single entry. With n = 12 and v = 0x2B0 this gives "12
      // entries (the first 0x2B0)".
      const std::string which =
          n <= 1 ? format("the entry 0x%llX", v)
                 : format("%u entries (the first 0x%llX)", n, v);
      // The ending goes on the verb, not the noun: one entry "points", several "point".
      const char* verb = n <= 1 ? "s" : "";
      // For this kind x is the disk size. Equality is tested before the ranges, or such an entry
      // would be described by the more general wording of a later branch.
      if (v == x) {
        D88_PUT(meaning, "%s equal%s the disk size", which.c_str(), verb);
      } else if (v < d88::kDiskHeaderSize) {
        D88_PUT(meaning,
                "%s point%s inside the disk header, where no record stands",
                which.c_str(), verb);
      } else {
        D88_PUT(meaning, "%s point%s at or past the image's end", which.c_str(),
                verb);
      }
      if (f.entries <= 1) {
        // Here s is a code, not a quantity: 0 for a track that is read, 2 for one out of reach,
        // and other values for one taken as absent. The branch for several entries below uses the
        // same code.
        D88_PUT(strict, "%s",
                s == 0   ? "reads a track there"
                : s == 2 ? "takes the track as unreachable"
                         : "takes the track as absent");
      } else {
        D88_PUT(strict, "%s",
                s == 0   ? "reads a track at each"
                : s == 2 ? "takes those tracks as unreachable"
                         : "takes those tracks as absent");
      }
      D88_PUT(repair, "%s", n <= 1 ? "takes the track as absent" : "takes those tracks as absent");
      break;
    }
    case FindingKind::kTrailingPadding:
    case FindingKind::kTrailingData:
      // The two kinds differ only in their meaning and share the other phrases. x is the filler
      // byte and is used for padding alone.
      if (f.kind == FindingKind::kTrailingPadding) {
        D88_PUT(meaning, "%llu bytes of 0x%02llX after the last disk", v, x);
      } else {
        D88_PUT(meaning,
                "%llu bytes after the last disk form no plausible disk", v);
      }
      // s is the number of the disk that the strict reading makes of these bytes, or negative when
      // it makes none.
      if (s >= 0) {
        D88_PUT(strict, "reads them as disk %lld", s);
      } else {
        D88_PUT(strict, "reads no disk from them");
      }
      D88_PUT(repair, "ignores them");
      break;
    case FindingKind::kSizeMismatch:
      // Zero needs its own case before the comparisons: a size of 0 moves the strict reader on by
      // nothing, so it meets the same disk again. Without this test, 0 would be worded as merely
      // short of the tracks.
      if (v == 0) {
        D88_PUT(meaning,
                "the disk-size field is 0; the disk ends after %llu "
                "bytes",
                x);
        D88_PUT(strict, "reads the same disk again, up to 64 times");
      } else if (v > x) {
        D88_PUT(meaning,
                "the disk-size field %llu runs past the disk's end "
                "after %llu bytes",
                v, x);
        D88_PUT(strict, "looks for the next disk %llu bytes on", v);
      } else {
        D88_PUT(meaning,
                "the disk-size field %llu is short of the disk's "
                "tracks, which end after %llu bytes",
                v, x);
        D88_PUT(strict, "looks for the next disk %llu bytes on", v);
      }
      D88_PUT(repair, "takes the disk to end after %llu bytes", x);
      break;
    case FindingKind::kSwappedCount:
      // v is the count as read from the image and x the count with its bytes exchanged. A track of
      // 16 records stored the wrong way round has v = 0x1000 and x = 16.
      D88_PUT(meaning,
              "the sector count 0x%04llX is stored byte-swapped: the "
              "track holds %llu records",
              v, x);
      if (s >= 0) {
        D88_PUT(strict, "walks %lld records, into what follows the track", s);
      } else {
        D88_PUT(strict, "walks by the count as stored");
      }
      D88_PUT(repair, "reads the count as %llu", x);
      break;
    case FindingKind::kCountMismatch:
      // With a record number, x is the count in the track's first record. Without one the finding
      // is about the whole track, and x is the number of records found before its end.
      if (f.record >= 0) {
        D88_PUT(meaning,
                "this record's count %llu disagrees with the first "
                "record's %llu",
                v, x);
      } else {
        D88_PUT(meaning,
                "the count %llu disagrees with the %llu records "
                "before the track's end",
                v, x);
      }
      // A negative s means that no single number describes the strict walk, so the phrase names
      // the method instead.
      if (s >= 0) {
        D88_PUT(strict, "walks %lld records", s);
      } else {
        D88_PUT(strict, "walks by each record's count");
      }
      D88_PUT(repair, "keeps every record before the track's end");
      break;
    case FindingKind::kDuplicateId:
      // s is the number of a later, sound copy when the first one is flagged, and negative
      // otherwise. x is the number of the first copy in both wordings.
      if (s >= 0) {
        // v packs the ID with C in the top byte, then H, R and N. For example, 0x01000302 prints
        // as C 1 H 0 R 3 N 2.
        D88_PUT(meaning,
                "C %llu H %llu R %llu N %llu again (first at record %llu, "
                "flagged; record %lld is a sound copy)",
                (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF,
                x, s);
        D88_PUT(strict, "finds only the flagged first copy by its ID");
        D88_PUT(repair,
                "keeps every copy in order; 'fix --dedupe' puts record %lld "
                "first",
                s);
        // Leaves the switch from inside the if. Without it the general wording below would
        // overwrite all three phrases.
        break;
      }
      D88_PUT(meaning,
              "C %llu H %llu R %llu N %llu again (first at record "
              "%llu)",
              (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF, x);
      D88_PUT(strict, "finds only the first by its ID");
      D88_PUT(repair, "keeps both; a search by ID finds the first");
      break;
    case FindingKind::kDataSizeMismatch:
      // x is the size that N calls for, and 0 means N gives none. s carries N itself, for the
      // text.
      if (x == 0) {
        D88_PUT(meaning, "%llu data bytes; N %lld gives no sector size", v, s);
      } else {
        D88_PUT(meaning, "%llu data bytes, not %llu (N %lld)", v, x, s);
      }
      D88_PUT(strict, "reads the %llu bytes stored", v);
      // A keptBytes of 0 or more means the record also runs past the track's end, so only that
      // many of its v bytes are kept. A negative value means all of them are.
      if (f.keptBytes >= 0) {
        D88_PUT(repair,
                "keeps the record with the %lld of them before the track's end "
                "(record-overlap)",
                static_cast<long long>(f.keptBytes));
      } else {
        D88_PUT(repair, "keeps the record with its %llu bytes", v);
      }
      break;
    case FindingKind::kRecordOverlap:
      // The roles are turned round here: x is the full data length and v the part that fits. With
      // x = 256, v = 100 and s other than 1 it reads "its 256 data bytes run past the disk's end
      // after 100 bytes".
      D88_PUT(meaning, "its %llu data bytes run %s after %llu bytes", x,
              s == 1 ? "into the next track" : "past the disk's end", v);
      D88_PUT(strict, "reads the %llu bytes, whatever they belong to", x);
      D88_PUT(repair, "keeps the record with the %llu bytes before the %s", v,
              s == 1 ? "next track" : "disk's end");
      break;
    case FindingKind::kCrcError:
      D88_PUT(meaning, "status 0x%02llX: %s", v, statusName(v));
      D88_PUT(strict, "reads the data as if sound");
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kDeletedData:
      // x tells which byte of the record header carries the mark: 8 is the status, and another
      // value is worded as the deleted-data byte.
      D88_PUT(meaning, "marked as deleted data (%s 0x10)",
              x == 8 ? "status" : "deleted-data byte");
      D88_PUT(strict, "reads it as a normal sector");
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kNoData:
      // x is the number of stored bytes. When there are some, the status name has to explain the
      // finding; when there are none, the strict phrase below still prints the count, as 0.
      if (x == 0) {
        D88_PUT(meaning, "no data bytes (status 0x%02llX)", v);
      } else {
        D88_PUT(meaning, "status 0x%02llX: %s", v, statusName(v));
      }
      D88_PUT(strict, "reads the %llu bytes stored", x);
      D88_PUT(repair, "keeps the record, marked");
      break;
    case FindingKind::kMixedDensity:
      D88_PUT(meaning, "%llu single-density and %llu double-density records", v,
              x);
      D88_PUT(strict, "reads them alike");
      D88_PUT(repair, "keeps them all, each with its density");
      break;
    case FindingKind::kNameUnterminated:
      D88_PUT(meaning, "the 16 name bytes hold no zero byte");
      D88_PUT(strict, "takes the name as the 16 bytes, with no end of its own");
      D88_PUT(repair, "takes the 16 bytes as the name");
      break;
    case FindingKind::kImplausibleHeader:
      D88_PUT(meaning,
              "the first 688 bytes cannot be a disk header: "
              "probably not a D88 image");
      // s is the number of disks the strict reading returns. Only 1 is singular, so 0 reads as "0
      // disks".
      D88_PUT(strict, "reads %lld disk%s", s, s == 1 ? "" : "s");
      D88_PUT(repair, "reads no disk");
      break;
    case FindingKind::kShortTable:
      D88_PUT(meaning,
              "the smallest track offset leaves room for %llu table entries, "
              "not 164",
              v);
      // v is the number of entries that fit, and so also the index of the first one that does not.
      // The last index of a full table of 164 is 163.
      D88_PUT(strict, "reads entries %llu-163 from the first record's bytes",
              v);
      // The header is 0x20 bytes and 4 for each entry: v = 160 gives 672, and a full 164 gives
      // 688.
      D88_PUT(repair, "reads %llu entries and a %llu-byte header", v,
              0x20 + 4 * v);
      break;
    case FindingKind::kOddHeaderByte:
      // x is the byte's offset in its header, not an expected value. The record number decides
      // which header fieldName() takes that offset to be in.
      D88_PUT(meaning, "the %s byte 0x%02llX is none of the known values",
              fieldName(x, f.record >= 0), v);
      D88_PUT(strict, "reads the disk all the same");
      D88_PUT(repair, "keeps the byte as stored");
      break;
    case FindingKind::kPaddingBetween:
      D88_PUT(meaning, "%llu bytes of padding (0x%02llX first) before this disk",
              v, x);
      D88_PUT(strict, "reads the next disk from where the padding starts");
      D88_PUT(repair, "skips the padding and reads the disk after it");
      break;
    case FindingKind::kRecordsOmitted:
      // Three separate numbers: v records found, x kept of those, and s the limit for one disk.
      D88_PUT(meaning,
              "%llu records found, %llu kept: the disk holds more than the "
              "%lld a disk keeps",
              v, x, s);
      D88_PUT(strict, "walks them all");
      D88_PUT(repair, "lists the %llu kept; the repair refuses the disk", x);
      break;
    case FindingKind::kEmptyTrack:
      D88_PUT(meaning, "no record stands where the track starts (a placeholder)");
      D88_PUT(strict, "reads a track of no sectors there");
      D88_PUT(repair, "takes the track as absent; the repair writes none");
      break;
    case FindingKind::kManyRecords:
      D88_PUT(meaning,
              "%llu records, more than the %llu a controller formats on a track",
              v, x);
      D88_PUT(strict, "reads them all");
      D88_PUT(repair, "keeps them all");
      break;
    case FindingKind::kPastMedia:
      // s is the number of tracks with records, v the first of them and x the number of tracks a
      // 2D disk has. The last valid track is therefore x - 1: x = 84 prints "0-83".
      D88_PUT(meaning,
              "%lld track%s from track %llu hold%s records; a 2D disk holds "
              "tracks 0-%llu",
              s, s == 1 ? "" : "s", v, s == 1 ? "s" : "", x - 1);
      D88_PUT(strict, "reads them");
      D88_PUT(repair, "keeps them; readers of 2D disks may not see them");
      break;
    case FindingKind::kMissingSectors:
      // s is how many are missing, x the highest R expected and v the lowest one missing. So s =
      // 2, x = 16, v = 5 reads "2 of R 1-16 missing, the first R 5".
      D88_PUT(meaning, "%lld of R 1-%llu missing, the first R %llu", s, x, v);
      D88_PUT(strict, "finds no sector there");
      D88_PUT(repair, "finds none either: the sectors are not in the image");
      break;
    case FindingKind::kHiddenRecords:
      D88_PUT(meaning,
              "%llu sectors of this track (the first at offset %llu) stand "
              "inside the data of a record whose fields are broken",
              v, x);
      D88_PUT(strict, "walks to them by the broken record's data size");
      D88_PUT(repair, "keeps them as records of the track, after the others");
      break;
    case FindingKind::kJunkBetween:
      D88_PUT(meaning,
              "%llu bytes (0x%02llX first) that form no disk before this disk", v, x);
      D88_PUT(strict, "reads the next disk from where those bytes start");
      D88_PUT(repair, "skips them and reads the disk after them");
      break;
    case FindingKind::kStrayEntry:
      // x is normally the track whose records the entries point into. A value of kTrackCount or
      // more cannot be a track number, so it marks entries that lie past the disk's tracks. The
      // break in this branch keeps the wording below from replacing it.
      if (x >= d88::kTrackCount) {
        D88_PUT(meaning,
                "%lld entr%s (the first 0x%llX) point%s at no records of this "
                "disk, past its tracks",
                s, s == 1 ? "y" : "ies", v, s == 1 ? "s" : "");
        D88_PUT(strict, "reads a track at each, whatever stands there");
        D88_PUT(repair,
                "takes those tracks as absent; the disk ends where its tracks "
                "do");
        break;
      }
      D88_PUT(meaning,
              "%lld entr%s (the first 0x%llX) point%s inside the records of "
              "track %llu",
              s, s == 1 ? "y" : "ies", v, s == 1 ? "s" : "", x);
      D88_PUT(strict, "reads a track at each, and track %llu ends at the first",
              x);
      D88_PUT(repair, "keeps the records with track %llu; those tracks are absent",
              x);
      break;
    case FindingKind::kSharedTrack:
      // s counts the repeating entries only. Track x, which keeps the records, is not one of them.
      D88_PUT(meaning, "%lld entr%s repeat%s the start 0x%llX of track %llu", s,
              s == 1 ? "y" : "ies", s == 1 ? "s" : "", v, x);
      D88_PUT(strict, "reads the same records for each of them");
      D88_PUT(repair, "keeps the records with track %llu, written once", x);
      break;
    case FindingKind::kIdMismatch:
      // v holds C above the low byte and H in it. With v = 0x0501 and x = 10, the records say C 5
      // H 1, which is track 2 * 5 + 1 = 11 and not 10.
      D88_PUT(meaning,
              "most records carry C %llu H %llu, which is not track %llu "
              "(2C + H)",
              v >> 8, v & 0xFF, x);
      D88_PUT(strict, "reads them as this track");
      D88_PUT(repair, "keeps them as this track, with their IDs");
      break;
    case FindingKind::kCylinderIndexed:
      D88_PUT(meaning,
              "every track i holds cylinder i, head 0: a single-sided table "
              "indexed by cylinder");
      // The doubled percent sign comes out as one, because the phrase passes through format() even
      // with no arguments.
      D88_PUT(strict, "takes track i as cylinder i / 2, head i %% 2");
      // For entry 5 the strict reading gives cylinder 2, head 1, while this one gives cylinder 5,
      // head 0, which is track 10 in the usual order.
      D88_PUT(repair, "takes track i as cylinder i, head 0 (track 2i)");
      break;
    case FindingKind::kUnknownStatus:
      D88_PUT(meaning, "status 0x%02llX is none of the documented values", v);
      D88_PUT(strict, "reads the data as if sound");
      D88_PUT(repair, "keeps the record and its status as stored");
      break;
    case FindingKind::kPast64Disks:
      // v is the disk's number and x the limit, printed twice. The strict phrase takes its own
      // count from s.
      D88_PUT(meaning,
              "disk %llu and those after it are past the first %llu: readers "
              "limited to %llu disks, d88mus among them, do not see them",
              v, x, x);
      D88_PUT(strict, "reads the first %lld disks only", s);
      D88_PUT(repair,
              "keeps every disk; 'd88edit split' writes each as an image of "
              "its own");
      break;
  }
#undef D88_PUT
  return e;
}

}  // namespace report
