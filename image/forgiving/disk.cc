// Framing: the image's size, where each disk starts and ends, its present
// tracks, and what follows the last disk. And read(), the entry point.

#include <algorithm>

#include "image/forgiving/walker.h"
#include "image/layout.h"
#include "image/reader_access.h"

namespace d88 {
namespace forgiving {
namespace detail {

size_t Walker::readBytes(uint64_t offset, uint8_t* dest, size_t n) {
  bool failedRead = false;
  const size_t got =
      internal::ReaderAccess::readAt(reader_, offset, dest, n, &failedRead);
  if (failedRead) {
    fail(offset + got);
    return 0;
  }
  return got;
}

void Walker::fail(uint64_t offset) {
  if (!failed_) errorOffset_ = offset;
  failed_ = true;
}

// A byte stands at offset. A read that fails is no answer: it stops the
// reading.
bool Walker::byteAt(uint64_t offset) {
  uint8_t byte;
  return !failed_ && readBytes(offset, &byte, 1) == 1;
}

uint64_t Walker::probeSize() {
  // The smallest offset at which no byte arrives: first by doubling, then
  // by halving; about 2 * log2(size) reads.
  if (!byteAt(0)) return 0;
  uint64_t lo = 1;  // a byte stands at lo - 1
  uint64_t hi = 2;
  while (hi < (uint64_t{1} << 62) && byteAt(hi - 1)) {
    lo = hi;
    hi *= 2;
  }
  // A byte at lo - 1, none at hi - 1 (or hi is the bound).
  while (hi - lo > 1 && !failed_) {
    const uint64_t mid = lo + (hi - lo) / 2;
    if (byteAt(mid - 1)) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return byteAt(hi - 1) ? hi : lo;
}

int Walker::paddingByte(uint64_t from, uint64_t to) {
  uint8_t buf[4096];
  int pad = -1;
  // Where a hole may start: at from, and after a piece read as zeros.
  bool mayBeHole = true;
  for (uint64_t at = from; at < to && !stopped();) {
    if (mayBeHole && source_ != nullptr) {
      // A hole is zeros: skipped unread.
      const uint64_t data = std::min(source_->dataFrom(at), to);
      if (data > at) {
        if (pad < 0) pad = 0x00;
        if (pad != 0x00) return -1;
        at = data;
        continue;
      }
    }
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(sizeof(buf), to - at));
    const size_t got = readBytes(at, buf, want);
    if (got == 0) break;
    if (pad < 0) {
      if (buf[0] != kPadding1A && buf[0] != 0x00) return -1;
      pad = buf[0];
    }
    for (size_t i = 0; i < got; ++i) {
      if (buf[i] != pad) return -1;
    }
    mayBeHole = pad == 0x00;
    at += got;
  }
  return pad;
}

bool Walker::plausibleAt(uint64_t offset) {
  if (offset >= size_ || size_ - offset < kDiskHeaderSize) return false;
  uint8_t bytes[kDiskHeaderSize];
  if (readBytes(offset, bytes, kDiskHeaderSize) < kDiskHeaderSize) return false;
  HeaderView view = examine(bytes, offset, size_);
  return judge(view);
}

uint64_t Walker::nextDiskFrom(uint64_t at) {
  if (plausibleAt(at)) return 0;
  uint8_t buf[kMaxPaddingBetween];
  const size_t got = readBytes(at, buf, sizeof(buf));
  size_t run = 0;
  while (run < got && (buf[run] == kPadding1A || buf[run] == 0x00)) ++run;
  // A disk's first bytes may be zero too (an empty name, flags of 0): the
  // disk starts at the first place near the run's end that holds one.
  const size_t first = run > kDiskLeadingZeros ? run - kDiskLeadingZeros : 1;
  for (size_t k = first; k <= run && !stopped(); ++k) {
    if (plausibleAt(at + k)) return k;
  }
  return kNoDisk;
}

uint64_t Walker::resync(uint64_t from) {
  // A cheap test of the header fields first (a known media byte, write
  // protect 0x00 or 0x10, a size field of 672 up to the image's end or 0
  // with a first entry), so that each byte costs a few loads; a place that
  // passes is judged on the evidence of its records.
  while (piece_.size() < kResyncPiece + kDiskHeaderSize) {
    if (!piece_.push(0)) {
      outOfMemory_ = true;
      return kNoDisk;
    }
  }
  uint8_t* buf = piece_.begin();
  uint64_t p = from + 1;
  while (p < size_ && size_ - p >= kDiskHeaderSize && !stopped()) {
    if (source_ != nullptr) {
      // A header is not all zeros: of a hole, only its last header's
      // length can hold the start of one.
      const uint64_t data = source_->dataFrom(p);
      if (data >= size_) return kNoDisk;
      if (data > p + kDiskHeaderSize) p = data - kDiskHeaderSize;
    }
    const size_t want = static_cast<size_t>(
        std::min<uint64_t>(kResyncPiece + kDiskHeaderSize, size_ - p));
    const size_t got = readBytes(p, buf, want);
    if (got < kDiskHeaderSize) return kNoDisk;
    const size_t last = got - kDiskHeaderSize;  // the last place in buf
    for (size_t i = 0; i <= last; ++i) {
      const uint8_t* h = buf + i;
      // The known media bytes are 0x00, 0x10, ... 0x40; write protect 0x00
      // or 0x10.
      // (The rarer test first: it keeps the branch predictable.)
      if ((h[layout::kWriteProtectOffset] & 0xEF) != 0) continue;
      const uint8_t media = h[layout::kMediaTypeOffset];
      if ((media & 0x0F) != 0 || media > 0x40) continue;
      static_assert(kWriteProtectOff == 0x00 && kWriteProtectOn == 0x10,
                    "the write-protect test above");
      const uint32_t sizeField = layout::readLE32(h + layout::kDiskSizeOffset);
      const uint32_t first = layout::readLE32(h + layout::kTrackTableOffset);
      const uint64_t room = size_ - (p + i);
      if (!(sizeField >= kShortHeaderSize && sizeField <= room) &&
          !(sizeField == 0 && first != 0)) {
        continue;
      }
      HeaderView view = examine(h, p + i, size_);
      if (judge(view, true)) return p + i;
      if (stopped()) return kNoDisk;
    }
    if (stopped()) return kNoDisk;
    p += last + 1;
  }
  return kNoDisk;
}

void Walker::readDisk(int index, uint64_t offset, const HeaderView& judged) {
  HeaderView view = judged;
  frameEntries(view);
  Disk disk;
  disk.index = index;
  disk.header = view.header;
  disk.headerSize = view.headerSize;
  disk.trackEntries = view.entries;
  uint64_t strictOffset = 0;
  disk.strictSameOffset =
      reader_.diskOffset(index, &strictOffset) == Status::kOk &&
      strictOffset == offset;
  beginDisk();
  strictKnown_ = 0;
  keptRecords_ = 0;
  hiddenOnDisk_ = 0;
  const uint64_t remaining = size_ - offset;
  const uint32_t sizeField = view.header.sizeField;

  Finding f;
  f.disk = index;
  f.offset = static_cast<int64_t>(offset);
  if (view.entries == kShortTrackEntries) {
    f.kind = FindingKind::kHeader672;
    f.value = kShortHeaderSize;
    add(f);
  } else if (view.entries < kTrackCount) {
    f.kind = FindingKind::kShortTable;
    f.value = static_cast<uint64_t>(view.entries);
    f.expected = kTrackCount;
    add(f);
  }
  if (view.header.writeProtect != kWriteProtectOff &&
      view.header.writeProtect != kWriteProtectOn) {
    f.kind = FindingKind::kOddHeaderByte;
    f.value = view.header.writeProtect;
    f.expected = layout::kWriteProtectOffset;
    add(f);
  }
  if (!view.knownMedia) {
    f.kind = FindingKind::kOddHeaderByte;
    f.value = view.header.media;
    f.expected = layout::kMediaTypeOffset;
    add(f);
  }
  if (view.header.nameLength() == kDiskNameSize) {
    f.kind = FindingKind::kNameUnterminated;
    add(f);
  }
  // Unused entries: one finding per reason (the size, past the image,
  // inside the header) and strict status, naming the first and how many.
  Finding unused[3][3];
  for (int t = 0; t < view.entries; ++t) {
    const int reason = view.use[t] == EntryUse::kUnusedSize     ? 0
                       : view.use[t] == EntryUse::kUnusedPast   ? 1
                       : view.use[t] == EntryUse::kUnusedInside ? 2
                                                                : -1;
    if (reason < 0) continue;
    const Status strict = locateTrack(view.header, t).status;
    const int strictUse = strict == Status::kOk            ? 0
                          : strict == Status::kUnreachable ? 2
                                                           : 1;
    Finding& u = unused[reason][strictUse];
    if (u.kind == FindingKind::kUnusedEntry) {
      ++u.entries;
      continue;
    }
    u.kind = FindingKind::kUnusedEntry;
    u.disk = index;
    u.track = t;
    u.offset = static_cast<int64_t>(offset + view.header.trackTable[t]);
    u.value = view.header.trackTable[t];
    u.expected = sizeField;
    u.strictValue = strictUse;
  }
  // In the order of their first entries.
  Finding* order[9];
  int groups = 0;
  for (auto& byReason : unused) {
    for (Finding& u : byReason) {
      if (u.kind == FindingKind::kUnusedEntry) order[groups++] = &u;
    }
  }
  for (int g = 1; g < groups; ++g) {  // at most 9: an insertion sort
    for (int k = g; k > 0 && order[k - 1]->track > order[k]->track; --k) {
      std::swap(order[k - 1], order[k]);
    }
  }
  for (int g = 0; g < groups; ++g) add(*order[g]);

  // Entries past the disk's tracks: one finding for the disk.
  int strayCount = 0;
  for (int t = 0; t < view.entries; ++t) {
    if (view.use[t] != EntryUse::kStray) continue;
    if (strayCount++ > 0) continue;
    f.kind = FindingKind::kStrayEntry;
    f.track = t;
    f.offset = static_cast<int64_t>(offset + view.header.trackTable[t]);
    f.value = view.header.trackTable[t];
    f.expected = kTrackCount;  // no track of the disk holds them
  }
  if (strayCount > 0) {
    f.strictValue = strayCount;
    add(f);
    f.track = -1;
    f.offset = static_cast<int64_t>(offset);
    f.strictValue = -1;
  }

  // Where the disk ends.
  uint64_t end;
  bool sizeOk = sizeField >= view.headerSize && sizeField <= remaining &&
                (!view.anyUsed || sizeField > view.maxUsed);
  if (sizeOk && view.anyUsed && offset + sizeField < size_ &&
      !plausibleAt(offset + sizeField)) {
    // The field may still be short of the last track's records: then no
    // disk can start where it says.
    const uint64_t walked = countWalkEnd(offset, view.maxUsed);
    if (walked > sizeField) sizeOk = false;
  }
  if (sizeOk && view.anyUsed &&
      (offset + sizeField == size_ || !plausibleAt(offset + sizeField))) {
    // The field may swallow the next disk: one that stands where the
    // tracks' records end, or after padding there, starts there.
    const uint64_t walked = countWalkEnd(offset, view.maxUsed);
    if (walked < sizeField && walked >= view.headerSize &&
        nextDiskFrom(offset + walked) != kNoDisk) {
      sizeOk = false;
    }
  }
  if (sizeOk) {
    end = sizeField;
  } else {
    end = view.anyUsed ? countWalkEnd(offset, view.maxUsed) : view.headerSize;
    end = std::max<uint64_t>(end, view.anyUsed ? view.maxUsed : 0);
    end =
        std::min<uint64_t>(std::max<uint64_t>(end, view.headerSize), remaining);
    f.kind = FindingKind::kSizeMismatch;
    f.value = sizeField;
    f.expected = end;
    add(f);
  }
  disk.size = end;

  placeTracks(disk, view, end);
  endDisk(index);
  if (!out_.disks.push(std::move(disk))) outOfMemory_ = true;
}

void Walker::run() {
  out_.strictDiskCount = reader_.diskCount();
  uint64_t known = 0;
  size_ = source_ != nullptr && source_->knownSize(&known) ? known
                                                           : probeSize();
  out_.imageSize = size_;
  uint64_t offset = 0;
  int index = 0;
  while (offset < size_ && !stopped()) {
    // What a step adds is dropped when a read fails in it: a disk is kept
    // only when every byte its judgement asked for arrived.
    const size_t disks = out_.disks.size();
    const size_t findings = out_.findings.size();
    const size_t omitted = out_.omitted.size();
    const bool more = step(&offset, &index);
    if (failed_) {
      out_.disks.truncate(disks);
      out_.findings.truncate(findings);
      out_.omitted.truncate(omitted);
    }
    if (!more) return;
  }
}

bool Walker::step(uint64_t* at, int* diskIndex) {
  const uint64_t offset = *at;
  const int index = *diskIndex;
  Finding f;
  f.disk = index;
  f.offset = static_cast<int64_t>(offset);
  f.value = size_ - offset;
  for (int k = 0; k < reader_.diskCount(); ++k) {
    uint64_t strictOffset = 0;
    if (reader_.diskOffset(k, &strictOffset) == Status::kOk &&
        strictOffset == offset) {
      f.strictValue = k;
      break;
    }
  }
  if (index > 0) {
    const int pad = paddingByte(offset, size_);
    if (stopped()) return false;
    if (pad >= 0) {
      f.kind = FindingKind::kTrailingPadding;
      f.expected = static_cast<uint64_t>(pad);
      beginDisk();
      add(f);
      return false;
    }
  }
  uint8_t bytes[kDiskHeaderSize];
  HeaderView view;
  if (size_ - offset >= kDiskHeaderSize &&
      readBytes(offset, bytes, kDiskHeaderSize) == kDiskHeaderSize) {
    view = examine(bytes, offset, size_);
  }
  bool disk = judge(view);
  if (stopped()) return false;
  if (!disk && index > 0) {
    // Padding between two disks is skipped; so is junk, when a disk
    // follows it on the evidence of its records.
    uint64_t skip = nextDiskFrom(offset);
    bool padding = true;
    if (skip == kNoDisk && !stopped()) {
      const uint64_t next = resync(offset);
      if (next != kNoDisk) {
        skip = next - offset;
        padding = paddingByte(offset, next) >= 0;
      }
    }
    if (stopped()) return false;
    if (skip != kNoDisk && skip > 0) {
      uint8_t first = 0;
      readBytes(offset, &first, 1);
      f.kind = padding ? FindingKind::kPaddingBetween : FindingKind::kJunkBetween;
      f.value = skip;
      f.expected = first;
      f.strictValue = -1;
      beginDisk();
      add(f);
      *at = offset + skip;
      return true;
    }
  }
  if (stopped()) return false;
  if (!disk) {
    f.kind = index == 0 ? FindingKind::kImplausibleHeader
                        : FindingKind::kTrailingData;
    if (index == 0) f.strictValue = reader_.diskCount();
    beginDisk();
    add(f);
    return false;
  }
  readDisk(index, offset, view);
  if (index == kMaxDisks && !stopped()) {
    // Readers limited to 64 disks, d88mus among them, see none from here.
    Finding past;
    past.kind = FindingKind::kPast64Disks;
    past.disk = index;
    past.offset = static_cast<int64_t>(offset);
    past.value = static_cast<uint64_t>(index);
    past.expected = kMaxDisks;
    past.strictValue = reader_.diskCount();
    if (!out_.findings.push(past)) outOfMemory_ = true;
  }
  if (stopped()) return false;
  const uint64_t size = out_.disks.back().size;
  if (size == 0) return false;  // cannot happen: a disk holds its header
  *at = offset + size;
  *diskIndex = index + 1;
  return true;
}

}  // namespace detail

namespace {

Reading readWith(Reader& reader, ByteSource* source) noexcept {
  Reading out;
  detail::Walker walker(reader, source, out);
  walker.run();
  if (walker.outOfMemory()) {
    out.status = Status::kOutOfMemory;
  } else if (walker.failed() || reader.readError() != 0) {
    out.status = Status::kReadError;
    out.readError = reader.readError();
    if (walker.failed()) {
      out.readErrorOffset = static_cast<int64_t>(walker.errorOffset());
    }
  }
  return out;
}

}  // namespace

Reading read(Reader& reader) noexcept { return readWith(reader, nullptr); }

Reading read(Reader& reader, ByteSource& source) noexcept {
  return readWith(reader, &source);
}

}  // namespace forgiving
}  // namespace d88
