// Every export of the npm package d88 used as a TypeScript program would,
// checked by tsc --noEmit --strict in the scratch project the package is
// installed in (.ci/web_test.sh). package_types_wrong.mts holds the misuses
// the types must refuse.

import {
  D88FormatError, D88RepairError, load, version,
  type D88, type Disk, type DiskKind, type Finding, type ForgivingDisk, type ForgivingReading,
  type InfoDocument, type MusicFiles, type StrictReading,
} from 'd88';

const bytes: Uint8Array = new Uint8Array(688);
const d88: D88 = await load();
const libraryVersion: string = version === d88.version ? version : d88.version;

const strict: StrictReading = d88.open(bytes);
const first: Disk | undefined = strict.disks[0];
const kind: DiskKind | null = first ? first.kind : null;
const name: string = first?.name ?? '';
const raw: Uint8Array | undefined = first?.rawName;
const sizes: number[] = strict.disks.map((d) => d.offset + d.size + d.media + d.tracks + d.index);
const locked: boolean[] = strict.disks.map((d) => d.writeProtected);

const perDisk: MusicFiles[] = d88.musicBlocks(bytes);
const forced: MusicFiles[] = d88.musicBlocks(bytes, { kind: 'disk-b' });
const mus07: Uint8Array | undefined = forced[0]?.['MUS07'];
const asA: MusicFiles[] = d88.musicBlocks(bytes, { kind: kind ?? 'disk-a' });

const reading: ForgivingReading = d88.readForgiving(bytes, { name: 'sample.d88' });
const plain: ForgivingReading = d88.readForgiving(bytes);
const disk: ForgivingDisk | undefined = reading.disks[0];
const strictKind: DiskKind | null = disk ? disk.strictKind : null;
const sameOffset: boolean = disk?.strictSameOffset ?? false;
const findings: Finding[] = plain.findings;
const where: (number | null)[] = findings.map((f) => f.disk ?? f.track ?? f.record ?? f.offset);
const said: string[] = findings.map((f) => `${f.kind}: ${f.message} (${f.value}, ${f.expected})`);
const document: InfoDocument = reading.toJSON();
const schema: number = document.schema;
const blocks: number = document.disks.reduce((n, d) => n + d.music_blocks.length, 0);
const text: string = JSON.stringify(reading);

const fixed: Uint8Array = d88.fix(bytes);
const deduped: Uint8Array = d88.fix(bytes, { dedupe: true });

try {
  d88.open(new Uint8Array(0));
} catch (e) {
  if (e instanceof D88FormatError) {
    const why: string = e.message;
    const error: Error = e;
    console.log(why, error.name);
  } else if (e instanceof D88RepairError) {
    const error: Error = e;
    console.log(error.message);
  }
}

console.log(libraryVersion, kind, name, raw, sizes, locked, perDisk, mus07, asA, strictKind,
  sameOffset, where, said, schema, blocks, text, fixed, deduped);
