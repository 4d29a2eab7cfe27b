// Types of the npm package d88.

/** A music disk's kind: a Disk A, or a Disk B / User Disk. */
export type DiskKind = 'disk-a' | 'disk-b';

/** A disk of an image, as a reading finds it. */
export interface Disk {
  /** Its place among the image's disks, from 0. */
  index: number;
  /** Where its header starts in the image. */
  offset: number;
  /** Its length in bytes: the size field as stored (open), or where the
   * forgiving reading finds its end (readForgiving). */
  size: number;
  /** The name, decoded from Shift_JIS. */
  name: string;
  /** The name's bytes as stored, up to the first zero byte. */
  rawName: Uint8Array;
  /** The media byte: 0x00 2D, 0x10 2DD, 0x20 2HD, 0x30 1D, 0x40 1DD. */
  media: number;
  /** The write-protect byte is 0x10. */
  writeProtected: boolean;
  /** The kind its first sector carries the mark of, or null for neither. */
  kind: DiskKind | null;
  /** How many tracks it holds. */
  tracks: number;
}

/** The strict reading: the disks as d88mus reads them. */
export interface StrictReading {
  disks: Disk[];
}

/** A disk of the forgiving reading. */
export interface ForgivingDisk extends Disk {
  /** The disk-size field as stored. */
  sizeField: number;
  /** Its header's length in bytes (688, or 672 for a short header). */
  headerSize: number;
  /** The kind as d88mus, reading strictly, sees it. */
  strictKind: DiskKind | null;
  /** The strict reading has a disk at the same offset. */
  strictSameOffset: boolean;
}

/** One quirk the forgiving reading met, and where. */
export interface Finding {
  /** Its stable name, such as 'size-mismatch' or 'header-672'. */
  kind: string;
  /** The disk, or null for the image as a whole. */
  disk: number | null;
  track: number | null;
  record: number | null;
  /** Where it is in the image. */
  offset: number | null;
  /** The value as stored, and the value the reading takes instead. */
  value: number;
  expected: number;
  /** What it means, in a short English phrase. */
  message: string;
}

/** The document `d88info --json` writes (its schema 1). */
export interface InfoDocument {
  schema: number;
  version: string;
  image: string;
  strict_disk_count: number;
  disks: InfoDisk[];
  findings: InfoFinding[];
  findings_omitted: { kind: string; disk: number | null; track: number | null; count: number }[];
}

export interface InfoDisk {
  index: number;
  offset: number;
  name: string;
  write_protect: number;
  media: number;
  media_name: string | null;
  size_field: number;
  size: number;
  header_size: number;
  kind: string | null;
  strict_kind: string | null;
  strict_same_offset: boolean;
  tracks: {
    index: number;
    offset: number;
    record_count: number;
    records: {
      c: number; h: number; r: number; n: number; count: number; density: number;
      deleted: number; status: number; data_size: number; offset: number;
    }[];
    records_omitted: number;
    shares_records_with: number | null;
    strict: { status: 'present' | 'unreachable' | 'absent'; records: number | null };
  }[];
  music_blocks: {
    name: string;
    track: number;
    sector: number;
    length: number;
    bytes: number;
    problems: { track: number; r: number; problem: string }[];
  }[];
}

export interface InfoFinding {
  kind: string;
  disk: number | null;
  track: number | null;
  record: number | null;
  offset: number | null;
  value: number;
  expected: number;
  message: string;
  strict: string;
  repair: string;
}

/** The forgiving reading: how the disks most plausibly are, and every
 * quirk it met. JSON.stringify of it is d88info --json's document. */
export interface ForgivingReading {
  disks: ForgivingDisk[];
  findings: Finding[];
  /** The document d88info --json writes for these bytes. */
  toJSON(): InfoDocument;
}

/** The files d88mus writes for one disk, by name: MUS00 ... MUS07. */
export type MusicFiles = { [name: string]: Uint8Array };

/** One instance of the module. Its calls are synchronous; each frees the
 * memory it used before it returns. */
export interface D88 {
  /** The version of the d88mus library. */
  readonly version: string;
  /** The strict reading, as d88mus reads it. Throws D88FormatError. */
  open(bytes: Uint8Array): StrictReading;
  /** For each disk of the strict reading, the files d88mus writes for it
   * (none for a disk that is no music disk); kind handles every disk as
   * that kind, as d88mus's DiskNo 1 or 2. Throws D88FormatError. */
  musicBlocks(bytes: Uint8Array, options?: { kind?: DiskKind }): MusicFiles[];
  /** The forgiving reading; name is the image member of its JSON document
   * (d88info's path; '' when not given). Throws D88FormatError. */
  readForgiving(bytes: Uint8Array, options?: { name?: string }): ForgivingReading;
  /** The image `d88edit fix` writes (with dedupe, `fix --dedupe`). Throws
   * D88FormatError, or D88RepairError when the repair is refused. */
  fix(bytes: Uint8Array, options?: { dedupe?: boolean }): Uint8Array;
}

/** A fresh module, with its own memory. */
export function load(): Promise<D88>;

/** The version of the d88mus library. */
export const version: string;

/** The bytes hold no D88 disk. */
export class D88FormatError extends Error {
  name: 'D88FormatError';
}

/** fix refused to repair the image. */
export class D88RepairError extends Error {
  name: 'D88RepairError';
}
