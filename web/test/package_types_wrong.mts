// Misuses the types of the npm package d88 must refuse: tsc --noEmit
// --strict fails on each line marked "wrong:", and on no other.

import { load } from 'd88';

const d88 = await load();
const bytes = new Uint8Array(0);

d88.open('sample.d88'); // wrong: a path is no image
d88.musicBlocks(bytes, { kind: 'disk-c' }); // wrong: no such kind
d88.fix(bytes, { dedupe: 'yes' }); // wrong: dedupe is a boolean
const kind: 'disk-a' | 'disk-b' = d88.open(bytes).disks[0]!.kind; // wrong: kind may be null
const name: number = d88.readForgiving(bytes).disks[0]!.name; // wrong: a name is a string
d88.version = '2'; // wrong: the version is read-only
const count: string = d88.readForgiving(bytes).toJSON().strict_disk_count; // wrong: a number

console.log(kind, name, count);
