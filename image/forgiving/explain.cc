// The kinds' stable names (their words are the programs': report/).

#include "d88/forgiving.h"

namespace d88 {
namespace forgiving {

// Maps a finding's kind to a fixed lowercase name by a plain switch, with no state and no
// allocation. The strings are literals, so the pointer stays valid for the whole run and the
// caller must not free it.
const char* findingKindName(FindingKind kind) {
  // There is no default label, so GCC and Clang with -Wswitch can point out an enumerator that has
  // no case here. Adding a default would silence that help when a new kind is introduced.
  switch (kind) {
    case FindingKind::kHeader672:
      return "header-672";
    case FindingKind::kUnusedEntry:
      return "unused-entry";
    case FindingKind::kTrailingPadding:
      return "trailing-padding";
    case FindingKind::kTrailingData:
      return "trailing-data";
    case FindingKind::kSizeMismatch:
      return "size-mismatch";
    case FindingKind::kSwappedCount:
      return "swapped-count";
    case FindingKind::kCountMismatch:
      return "count-mismatch";
    case FindingKind::kDuplicateId:
      return "duplicate-id";
    case FindingKind::kDataSizeMismatch:
      return "data-size-mismatch";
    case FindingKind::kRecordOverlap:
      return "record-overlap";
    case FindingKind::kCrcError:
      return "crc-error";
    case FindingKind::kDeletedData:
      return "deleted-data";
    case FindingKind::kNoData:
      return "no-data";
    case FindingKind::kMixedDensity:
      return "mixed-density";
    case FindingKind::kNameUnterminated:
      return "name-unterminated";
    case FindingKind::kImplausibleHeader:
      return "implausible-header";
    case FindingKind::kShortTable:
      return "short-table";
    case FindingKind::kOddHeaderByte:
      return "odd-header-byte";
    case FindingKind::kPaddingBetween:
      return "padding-between";
    case FindingKind::kStrayEntry:
      return "stray-entry";
    case FindingKind::kSharedTrack:
      return "shared-track";
    case FindingKind::kIdMismatch:
      return "id-mismatch";
    case FindingKind::kCylinderIndexed:
      return "cylinder-indexed";
    case FindingKind::kUnknownStatus:
      return "unknown-status";
    case FindingKind::kPast64Disks:
      return "past-64-disks";
  }
  // Reached by a value that matches no case, such as an integer cast to FindingKind. A caller that
  // prints the result must be ready for null.
  return nullptr;
}

}  // namespace forgiving
}  // namespace d88
