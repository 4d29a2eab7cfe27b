// The finding kinds' rows (d88/forgiving.h), by value.

#include "d88/forgiving.h"

namespace d88 {
namespace forgiving {

namespace {

// Checked at compile time: findingKindInfo indexes the table by the kind's value, so a row out of
// place has to stop the build, or kinds would get each other's names.
constexpr bool rowsInOrder() {
  for (int k = 0; k < kFindingKinds; ++k) {
    if (static_cast<int>(kFindingKindTable[k].kind) != k) return false;
  }
  return true;
}
static_assert(rowsInOrder(), "row k of the table is the kind of value k");

}  // namespace

const FindingKindInfo* findingKindInfo(FindingKind kind) {
  const int k = static_cast<int>(kind);
  // A cast can give the enum a value outside the table; such a kind gets null, which
  // findingKindName and isFraming turn into null and false.
  return k >= 0 && k < kFindingKinds ? &kFindingKindTable[k] : nullptr;
}

const char* findingKindName(FindingKind kind) {
  const FindingKindInfo* info = findingKindInfo(kind);
  return info != nullptr ? info->name : nullptr;
}

bool isFraming(FindingKind kind) {
  const FindingKindInfo* info = findingKindInfo(kind);
  return info != nullptr && info->framing;
}

const char* findingLevelName(FindingLevel level) {
  switch (level) {
    case FindingLevel::kNote:
      return "note";
    case FindingLevel::kWarning:
      return "warning";
    case FindingLevel::kDamage:
      return "damage";
  }
  return nullptr;
}

}  // namespace forgiving
}  // namespace d88
