// The npm package d88 as a user has it: this file is copied into a scratch
// project where the packed tarball was installed (npm install --offline
// ./d88-VERSION.tgz), so that `import 'd88'` goes through the package's
// exports. Every call is compared with what the programs give on the same
// image: musicBlocks with d88mus's files (also with DiskNo 1 and 2), open
// with the disks d88mus recognises, readForgiving and its toJSON with
// d88info --json, fix with d88edit fix (also --dedupe); then the errors,
// the memory a call gives back, the types (package_types.mts and
// package_types_wrong.mts, copied beside this file, checked by tsc) and a
// bundler's bundles of a program that imports the package (esbuild).
//
//   node package_test.mjs WORK D88MUS D88INFO D88EDIT TOOLS IMAGE_DIR...
//
// WORK is a folder the test may write in (it removes what it writes); TOOLS
// a node_modules folder holding typescript and esbuild.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import test from 'node:test';

import { D88FormatError, D88RepairError, load, version } from 'd88';

const [work, d88mus, d88info, d88edit, tools, ...imageDirs] = process.argv.slice(2);
const tsc = join(tools, 'typescript', 'bin', 'tsc');
const esbuild = join(tools, '.bin', 'esbuild');
if (imageDirs.length === 0) {
  console.error('usage: node package_test.mjs WORK D88MUS D88INFO D88EDIT TOOLS IMAGE_DIR...');
  process.exit(2);
}

const images = imageDirs.flatMap((dir) =>
  readdirSync(dir).sort().map((name) => join(dir, name))
    .filter((path) => statSync(path).isFile()));

// A folder of its own for one program run, removed after.
function inScratch(use) {
  const dir = mkdtempSync(join(work, 'run-'));
  try {
    return use(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function run(program, args, cwd) {
  const r = spawnSync(program, args, { cwd, maxBuffer: 1 << 30, timeout: 120000 });
  assert.equal(r.error, undefined, `${program} ${args.join(' ')}: ${r.error}`);
  return r;
}

// d88mus in a folder of its own: the files it writes there, the names it
// says it cuts (in order) and the kinds it says it recognises (in order).
function d88musRun(path, diskNo) {
  return inScratch((dir) => {
    const r = run(d88mus, diskNo ? [path, diskNo] : [path], dir);
    assert.equal(r.status, 0, `d88mus ${path}: ${r.stderr.toString('latin1')}`);
    const files = {};
    for (const name of readdirSync(dir).sort()) files[name] = new Uint8Array(readFileSync(join(dir, name)));
    const cut = [...r.stdout.toString('latin1').matchAll(/^cutting \.\.\. (\S+)$/gm)].map((m) => m[1]);
    // "<kind> を認識しました." in Shift_JIS after the kind's name.
    const recognised = [...r.stderr.toString('latin1').matchAll(/^(Disk A|Disk B \/ User Disk) \x82\xf0/gm)]
      .map((m) => (m[1] === 'Disk A' ? 'disk-a' : 'disk-b'));
    return { files, cut, recognised };
  });
}

function d88infoJson(path) {
  const r = run(d88info, ['--json', path]);
  const err = r.stderr.toString();
  assert.ok(r.status === 0 || r.status === 1, `d88info ${path}: ${err}`);
  const text = r.stdout.toString();
  return { text, document: JSON.parse(text), notD88: /: not a D88 image/.test(err) };
}

// d88edit fix: the image it writes, or why it refused.
function d88editFix(path, dedupe) {
  return inScratch((dir) => {
    const out = join(dir, 'fixed.d88');
    const r = run(d88edit, ['fix', path, '-o', out, ...(dedupe ? ['--dedupe'] : [])]);
    if (r.status === 0) return { image: new Uint8Array(readFileSync(out)) };
    const m = /: not written: (.*)$/m.exec(r.stderr.toString());
    assert.ok(m, `d88edit fix ${path}: ${r.stderr}`);
    return { refused: m[1] };
  });
}

// The files of musicBlocks as d88mus leaves them in one folder: disk by
// disk, a later disk's file replacing an earlier one of the same name.
function asOneFolder(disks) {
  const files = {};
  for (const disk of disks) Object.assign(files, disk);
  return Object.fromEntries(Object.keys(files).sort().map((name) => [name, files[name]]));
}

// Runs call, expecting D88FormatError when notD88; else its result.
function expectFormat(notD88, call) {
  if (!notD88) return call();
  assert.throws(call, (e) => e instanceof D88FormatError && e instanceof Error &&
    e.name === 'D88FormatError' && /^not a D88 image/.test(e.message));
  return undefined;
}

const d88 = await load();

test('every call gives what the programs give', async (t) => {
  let d88Images = 0;
  for (const path of images) {
    await t.test(basename(path), () => {
      const bytes = new Uint8Array(readFileSync(path));
      const info = d88infoJson(path);
      if (!info.notD88) ++d88Images;

      // musicBlocks: d88mus's files, with and without a forced kind.
      for (const [kind, diskNo] of [[undefined, undefined], ['disk-a', '1'], ['disk-b', '2']]) {
        const ref = d88musRun(path, diskNo);
        const disks = expectFormat(info.notD88, () => d88.musicBlocks(bytes, kind ? { kind } : {}));
        if (disks === undefined) {
          assert.deepEqual(ref.files, {}, 'd88mus cuts nothing from a file that is no D88 image');
          continue;
        }
        assert.deepEqual(disks.flatMap((files) => Object.keys(files)), ref.cut, `the files cut, kind ${kind}`);
        assert.deepEqual(asOneFolder(disks), ref.files, `the bytes, kind ${kind}`);
        if (kind === undefined) {
          // open: the strict reading's disks, one a disk of d88mus's.
          const opened = d88.open(bytes);
          assert.equal(opened.disks.length, disks.length);
          assert.equal(opened.disks.length, info.document.strict_disk_count);
          assert.deepEqual(opened.disks.map((d) => d.kind).filter((k) => k !== null), ref.recognised);
          opened.disks.forEach((d, i) => {
            assert.equal(d.index, i);
            assert.equal(d.rawName.length <= 16, true);
            assert.equal(typeof d.name, 'string');
          });
          // Where both readings find a disk at the same offset, they read
          // its header alike.
          for (const fd of info.document.disks.filter((x) => x.strict_same_offset)) {
            const sd = opened.disks.find((x) => x.offset === fd.offset);
            assert.ok(sd, `a strict disk at ${fd.offset}`);
            assert.equal(sd.size, fd.size_field);
            assert.equal(sd.media, fd.media);
            assert.equal(sd.writeProtected, fd.write_protect === 0x10);
            assert.equal(sd.kind, fd.strict_kind);
          }
        }
      }

      // readForgiving: d88info --json's document and its disks and findings.
      const reading = expectFormat(info.notD88, () => d88.readForgiving(bytes, { name: path }));
      if (reading !== undefined) {
        assert.deepEqual(reading.toJSON(), info.document);
        assert.equal(`${JSON.stringify(reading, null, 1)}\n`, info.text, 'laid out as d88info lays it out');
        assert.equal(reading.disks.length, info.document.disks.length);
        reading.disks.forEach((d, i) => {
          const j = info.document.disks[i];
          assert.deepEqual(
            [d.index, d.offset, d.size, d.sizeField, d.headerSize, d.media, d.writeProtected,
              d.kind, d.strictKind, d.strictSameOffset, d.tracks],
            [j.index, j.offset, j.size, j.size_field, j.header_size, j.media, j.write_protect === 0x10,
              j.kind, j.strict_kind, j.strict_same_offset, j.tracks.length]);
        });
        if (info.document.findings_omitted.length === 0) {
          const key = (f) => JSON.stringify([f.kind, f.disk, f.track, f.record, f.offset, f.value,
            f.expected, f.message]);
          assert.deepEqual(reading.findings.map(key).sort(), info.document.findings.map(key).sort());
        }
      }

      // fix: d88edit fix's image, or its refusal.
      for (const dedupe of [false, true]) {
        const ref = d88editFix(path, dedupe);
        if (info.notD88) {
          expectFormat(true, () => d88.fix(bytes, { dedupe }));
        } else if (ref.image) {
          assert.deepEqual(d88.fix(bytes, { dedupe }), ref.image, `fix, dedupe ${dedupe}`);
        } else {
          assert.throws(() => d88.fix(bytes, { dedupe }), (e) =>
            e instanceof D88RepairError && e instanceof Error && e.name === 'D88RepairError' &&
            e.message === ref.refused);
        }
      }
    });
  }
  assert.ok(d88Images > 10, 'the images hold D88 images');
});

test('the errors', () => {
  const sample = images.find((path) => basename(path) === 'sample.d88');
  assert.ok(sample, 'sample.d88 among the images');
  const bytes = new Uint8Array(readFileSync(sample));
  for (const call of ['open', 'musicBlocks', 'readForgiving', 'fix']) {
    for (const wrong of [undefined, 'sample.d88', [0, 1, 2], bytes.buffer]) {
      assert.throws(() => d88[call](wrong), TypeError, `${call} of a ${typeof wrong}`);
    }
    assert.throws(() => d88[call](new Uint8Array(0)), { name: 'D88FormatError', message: 'not a D88 image: the file is empty' });
    assert.throws(() => d88[call](new TextEncoder().encode('just some text, no disk at all\n'.repeat(40))),
      { name: 'D88FormatError', message: 'not a D88 image' });
  }
  assert.throws(() => d88.musicBlocks(bytes, { kind: 'disk-c' }), RangeError);
  assert.throws(() => d88.musicBlocks(bytes, 'disk-a'), TypeError);
  assert.throws(() => d88.readForgiving(bytes, { name: 7 }), TypeError);
  assert.equal(Object.getPrototypeOf(D88FormatError.prototype), Error.prototype);
  assert.equal(Object.getPrototypeOf(D88RepairError.prototype), Error.prototype);
  // After an error the module goes on as before.
  assert.deepEqual(Object.keys(d88.musicBlocks(bytes)[0]), ['MUS00', 'MUS01', 'MUS02', 'MUS03', 'MUS04', 'MUS05', 'MUS06']);
});

test('load gives a fresh module each time; the version', async () => {
  const [a, b] = await Promise.all([load(), load()]);
  assert.notEqual(a, b);
  assert.notEqual(a, d88);
  assert.match(version, /^\d+\.\d+\.\d+$/);
  assert.equal(a.version, version);
  const bytes = new Uint8Array(readFileSync(images.find((path) => basename(path) === 'diskB.d88')));
  assert.deepEqual(Object.keys(a.musicBlocks(bytes)[0]), ['MUS07']);
  assert.deepEqual(a.musicBlocks(bytes), b.musicBlocks(bytes));
});

// A call that kept the image's copy, or anything of its size, would run the
// module out of its 2 GiB within these calls.
test('each call gives back the memory it took', () => {
  const big = images.filter((path) => statSync(path).size >= 48 << 20)[0];
  assert.ok(big, 'an image of at least 48 MiB among the images');
  const bytes = new Uint8Array(readFileSync(big));
  const times = Math.ceil((2 << 30) / bytes.length) + 1;
  for (const call of ['open', 'musicBlocks', 'readForgiving', 'fix']) {
    for (let i = 0; i < times; ++i) {
      try {
        d88[call](bytes);
      } catch (e) {
        if (!(e instanceof D88RepairError)) throw e;
      }
    }
  }
});

// The types as a TypeScript program sees them: every export used rightly
// passes, and each misuse fails, on its own line.
test('the types', () => {
  const here = dirname(fileURLToPath(import.meta.url));
  const check = (file) => run(tsc, ['--noEmit', '--strict', '--target', 'es2022', '--module', 'nodenext',
    '--moduleResolution', 'nodenext', '--lib', 'es2022,dom', '--pretty', 'false', file], here);
  const right = check('package_types.mts');
  assert.equal(right.status, 0, right.stdout.toString());
  const wrong = check('package_types_wrong.mts');
  assert.notEqual(wrong.status, 0);
  const failed = [...new Set([...wrong.stdout.toString().matchAll(/^package_types_wrong\.mts\((\d+),/gm)]
    .map((m) => Number(m[1])))];
  const marked = readFileSync(join(here, 'package_types_wrong.mts'), 'utf8').split('\n')
    .flatMap((line, i) => (line.includes('// wrong:') ? [i + 1] : []));
  assert.ok(marked.length > 0);
  assert.deepEqual(failed, marked, wrong.stdout.toString());
});

// A bundler takes the package as it is: bundles of a program that imports
// it, for the browser (as an ES module and as a classic script) and for
// Node, are made without a warning and run.
test('a bundler bundles it', () => {
  const here = dirname(fileURLToPath(import.meta.url));
  const entry = join(here, 'bundle-entry.js');
  const sample = images.find((path) => basename(path) === 'sample.d88');
  writeFileSync(entry, `import { load } from 'd88';
const bytes = new Uint8Array(${JSON.stringify(Array.from(readFileSync(sample)))});
load().then((d88) => console.log(Object.keys(d88.musicBlocks(bytes)[0]).join(' ')));
`);
  try {
    inScratch((dir) => {
      for (const [platform, format] of [['browser', 'esm'], ['browser', 'iife'], ['node', 'esm']]) {
        const out = join(dir, `bundle-${platform}-${format}.${format === 'esm' ? 'mjs' : 'js'}`);
        const bundled = run(esbuild, [entry, '--bundle', `--platform=${platform}`, `--format=${format}`,
          '--log-level=warning', `--outfile=${out}`], here);
        assert.equal(bundled.status, 0, bundled.stderr.toString());
        assert.equal(bundled.stderr.toString(), '', `${platform} ${format}: no warning`);
        const ran = run(process.execPath, [out], dir);
        assert.equal(ran.status, 0, ran.stderr.toString());
        assert.equal(ran.stdout.toString(), 'MUS00 MUS01 MUS02 MUS03 MUS04 MUS05 MUS06\n', `${platform} ${format}`);
      }
    });
  } finally {
    rmSync(entry, { force: true });
  }
});
