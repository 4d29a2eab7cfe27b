// The page's browser test: drives headless Chromium over the built page and
// checks what a user sees and downloads against what d88mus itself cuts
// from the same images. Run by .ci/web_test.sh, which prepares WORK:
//
//   WORK/images/NAME            the images (d88mus_web_images, the seeds)
//   WORK/ref/CASE/              what d88mus wrote for one image and DiskNo:
//                               its files, and stderr.txt (made UTF-8)
//   WORK/seeds/, WORK/heavy/    the fuzz corpus seeds and the benchmarks'
//                               worst cases, refs in WORK/ref/seed-NAME
//
//   node browser_test.js NODE_MODULES WORK HTTP_URL FILE_URL
//
// Prints one line per check and "N passed, N failed" at the end; exits 1 on
// any failure.
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const [modules, work, httpUrl, fileUrl] = process.argv.slice(2);
const { chromium } = require(path.join(modules, 'playwright-core'));

const kStep = 20000;  // ms for any one step: a hang fails the check
let passed = 0;
let failed = 0;
const failures = [];

function check(name, ok, detail) {
  if (ok) {
    passed += 1;
    console.log('ok   ' + name);
  } else {
    failed += 1;
    failures.push(name);
    console.log('FAIL ' + name + (detail ? ': ' + detail : ''));
  }
  return ok;
}

// What d88mus wrote for a case: {files: {MUS00: Buffer}, notes: {MUS06:
// "only ..."}, recognised: ["Disk A を認識しました."]}.
function reference(caseName) {
  const dir = path.join(work, 'ref', caseName);
  const files = {};
  for (const name of fs.readdirSync(dir)) {
    if (/^MUS\d\d$/.test(name)) files[name] = fs.readFileSync(path.join(dir, name));
  }
  const notes = {};
  const recognised = [];
  for (const line of fs.readFileSync(path.join(dir, 'stderr.txt'), 'utf8').split('\n')) {
    const note = /^(MUS\d\d): (only \d+ of \d+ bytes could be read)$/.exec(line);
    if (note) notes[note[1]] = note[2];
    if (line.endsWith('を認識しました.')) recognised.push(line);
  }
  return { files, notes, recognised };
}

function sameBytes(a, b) {
  return Buffer.compare(Buffer.from(a), Buffer.from(b)) === 0;
}

function describe(a, b) {
  if (a.length !== b.length) return 'length ' + a.length + ', expected ' + b.length;
  for (let i = 0; i < a.length; ++i) {
    if (a[i] !== b[i]) return 'first difference at byte ' + i;
  }
  return 'equal';
}

class PageRun {
  constructor(page) {
    this.page = page;
    this.errors = [];
    page.on('pageerror', (error) => this.errors.push('page error: ' + error.message));
    page.on('console', (message) => {
      if (message.type() === 'error') this.errors.push('console error: ' + message.text());
    });
    page.on('crash', () => this.errors.push('the page crashed'));
  }

  async open(url) {
    await this.page.goto(url, { timeout: kStep });
    await this.page.waitForFunction(() => ['ready', 'error'].includes(document.body.dataset.state),
      null, { timeout: kStep });
    return this.page.evaluate(() => ({
      state: document.body.dataset.state, status: document.getElementById('status').textContent,
    }));
  }

  async runs() {
    return Number(await this.page.evaluate(() => document.body.dataset.runs || '0'));
  }

  async waitRun(before, timeout = kStep) {
    await this.page.waitForFunction((n) => Number(document.body.dataset.runs || '0') > n &&
      document.body.dataset.state !== 'busy', before, { timeout, polling: 100 });
  }

  // Loads a file through the file input and waits for the page's answer.
  async load(file, timeout = kStep) {
    const before = await this.runs();
    await this.page.setInputFiles('#file', file, { timeout: kStep });
    await this.waitRun(before, timeout);
    return this.listing();
  }

  // Drops a file on the drop zone as a user's drag would.
  async drop(file) {
    const before = await this.runs();
    const bytes = Array.from(fs.readFileSync(file));
    const handle = await this.page.evaluateHandle(([name, data]) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([new Uint8Array(data)], name));
      return transfer;
    }, [path.basename(file), bytes]);
    await this.page.dispatchEvent('#drop', 'drop', { dataTransfer: handle }, { timeout: kStep });
    await this.waitRun(before);
    return this.listing();
  }

  async force(kind) {
    const before = await this.runs();
    await this.page.selectOption('#kind', String(kind), { timeout: kStep });
    await this.waitRun(before);
    return this.listing();
  }

  // The page as a user reads it: status, disks with their facts, the file
  // links and notes, and the bytes behind each link.
  listing() {
    return this.page.evaluate(async () => {
      const text = (root, selector) => {
        const node = root.querySelector(selector);
        return node ? node.textContent : null;
      };
      const disks = [];
      for (const article of document.querySelectorAll('article.disk')) {
        const files = [];
        for (const item of article.querySelectorAll('.files li')) {
          const link = item.querySelector('a.mus');
          const entry = { item: item.textContent, name: item.dataset.file, link: null };
          if (link) {
            const data = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
            entry.link = { text: link.textContent, download: link.getAttribute('download'),
              data: Array.from(data), note: text(item, '.note') };
          }
          files.push(entry);
        }
        const findings = Array.from(article.querySelectorAll('.finding'),
          (f) => ({ kind: f.dataset.kind, text: f.textContent }));
        disks.push({
          findings,
          heading: text(article, 'h2'), name: text(article, '.name'), media: text(article, '.media'),
          wp: text(article, '.wp'), kind: text(article, '.kind'), recognised: text(article, '.recognised'),
          recognisedLang: article.querySelector('.recognised')?.getAttribute('lang') ?? null,
          files,
        });
      }
      const status = document.getElementById('status');
      return {
        state: document.body.dataset.state, status: status.textContent,
        statusIsError: status.classList.contains('error'),
        summary: document.getElementById('summary').textContent,
        allEnabled: !document.getElementById('download-all').disabled, disks,
      };
    });
  }

  // Clicks the link of a file on a disk and returns the download's name and
  // bytes.
  async download(diskIndex, fileName) {
    const link = this.page.locator(`#disk-${diskIndex} a.mus[data-file="${fileName}"]`);
    const [download] = await Promise.all([
      this.page.waitForEvent('download', { timeout: kStep }), link.click({ timeout: kStep })]);
    const saved = path.join(work, 'downloads', 'disk' + diskIndex + '-' + download.suggestedFilename());
    await download.saveAs(saved);
    return { name: download.suggestedFilename(), data: fs.readFileSync(saved) };
  }

  async downloadAll() {
    const [download] = await Promise.all([
      this.page.waitForEvent('download', { timeout: kStep }),
      this.page.click('#download-all', { timeout: kStep })]);
    const saved = path.join(work, 'downloads', download.suggestedFilename());
    await download.saveAs(saved);
    return { name: download.suggestedFilename(), file: saved };
  }

  takeErrors() {
    const errors = this.errors;
    this.errors = [];
    return errors;
  }
}

// Checks one disk of the listing against d88mus's output for that disk
// alone: the files offered (link text, download name, bytes), the notes and
// the recognition text.
function checkDisk(label, disk, ref) {
  const offered = disk.files.filter((f) => f.link !== null);
  const names = offered.map((f) => f.name).sort();
  const expected = Object.keys(ref.files).sort();
  check(label + ': offers exactly the files d88mus writes (' + expected.join(' ') + ')',
    JSON.stringify(names) === JSON.stringify(expected), 'offered ' + names.join(' '));
  for (const f of offered) {
    const want = ref.files[f.name];
    if (!want) continue;
    check(label + ': ' + f.name + ' link text and download name',
      f.link.text.includes(f.name) && f.link.download === f.name,
      JSON.stringify([f.link.text, f.link.download]));
    check(label + ': ' + f.name + ' bytes equal d88mus\'s', sameBytes(f.link.data, want),
      describe(f.link.data, want));
    check(label + ': ' + f.name + ' note as d88mus says it',
      (f.link.note || null) === (ref.notes[f.name] || null),
      JSON.stringify([f.link.note, ref.notes[f.name]]));
  }
  check(label + ': recognition text as d88mus says it',
    (disk.recognised || null) === (ref.recognised[0] || null) && (disk.recognised === null || disk.recognisedLang === 'ja'),
    JSON.stringify([disk.recognised, ref.recognised[0]]));
}

async function checkSingle(run, label, image, caseName, facts) {
  const listing = await run.load(path.join(work, 'images', image));
  check(label + ': one disk listed, no error shown', listing.disks.length === 1 && !listing.statusIsError,
    JSON.stringify({ n: listing.disks.length, status: listing.status }));
  if (listing.disks.length !== 1) return listing;
  const disk = listing.disks[0];
  for (const [key, value] of Object.entries(facts)) {
    check(label + ': ' + key + ' shown as ' + value, disk[key] === value, JSON.stringify(disk[key]));
  }
  checkDisk(label, disk, reference(caseName));
  return listing;
}

// Chromium holds back downloads when many start from one tab, so each
// image's downloads are made from a page of their own, as a user would
// after loading it.
async function checkDownloads(context, url, image, kind, label, diskIndex, caseName) {
  const run = new PageRun(await context.newPage());
  await run.open(url);
  await run.load(path.join(work, 'images', image));
  if (kind !== 0) await run.force(kind);
  const ref = reference(caseName);
  for (const name of Object.keys(ref.files).sort()) {
    const got = await run.download(diskIndex, name);
    check(label + ': downloaded ' + name + ' has that name and d88mus\'s bytes',
      got.name === name && sameBytes(got.data, ref.files[name]),
      got.name + ', ' + describe(got.data, ref.files[name]));
  }
  const errors = run.takeErrors();
  check(label + ': no page or console error while downloading', errors.length === 0, errors.join('; '));
  await run.page.close();
}

function zipEntries(file) {
  const script = 'import base64, json, sys, zipfile\n' +
    'with zipfile.ZipFile(sys.argv[1]) as z:\n' +
    '    bad = z.testzip()\n' +
    '    print(json.dumps({"bad": bad, "entries": {i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}}))\n';
  const out = spawnSync('python3', ['-c', script, file], { encoding: 'utf8', timeout: kStep });
  if (out.status !== 0) return { error: out.stderr };
  const parsed = JSON.parse(out.stdout);
  const entries = {};
  for (const [name, data] of Object.entries(parsed.entries)) entries[name] = Buffer.from(data, 'base64');
  return { bad: parsed.bad, entries };
}

async function main() {
  fs.mkdirSync(path.join(work, 'downloads'), { recursive: true });
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true, timeout: 60000,
    args: ['--no-sandbox', '--allow-file-access-from-files'],
  });
  try {
    for (const [mode, url] of [['http', httpUrl], ['file', fileUrl]]) {
      const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 1100, height: 900 } });
      const run = new PageRun(await context.newPage());
      const opened = await run.open(url);
      check(mode + ': page starts its WebAssembly code', opened.state === 'ready' &&
        opened.status === 'Choose or drop a D88 image.', JSON.stringify(opened));

      await checkSingle(run, mode + ' diskA.d88', 'diskA.d88', 'diskA',
        { heading: 'Disk 0', name: '"TEST DISK A"', media: '0x00 (2D)', wp: '0x10 (on)', kind: 'Disk A' });
      await checkDownloads(context, url, 'diskA.d88', 0, mode + ' diskA.d88', 0, 'diskA');

      const listingB = mode === 'http'
        ? await run.drop(path.join(work, 'images', 'diskB.d88')) : null;
      if (listingB) {
        check('http diskB.d88 dropped on the drop zone is read', listingB.disks.length === 1 &&
          listingB.disks[0].kind === 'Disk B / User Disk', JSON.stringify(listingB.status));
      }
      await checkSingle(run, mode + ' diskB.d88', 'diskB.d88', 'diskB',
        { name: '"USER DISK"', media: '0x20 (2HD)', wp: '0x00 (off)', kind: 'Disk B / User Disk' });
      await checkDownloads(context, url, 'diskB.d88', 0, mode + ' diskB.d88', 0, 'diskB');
      const errors = run.takeErrors();
      check(mode + ': no page or console error', errors.length === 0, errors.join('; '));
      if (mode === 'file') {
        await context.close();
        continue;
      }

      await checkSingle(run, 'sample.d88 (d88mus_sample)', 'sample.d88', 'sample',
        { name: '"SAMPLE DISK A"', kind: 'Disk A' });

      // The forgiving reading's findings, beside the strict extraction.
      const quirks = await checkSingle(run, 'quirks.d88', 'quirks.d88', 'quirks',
        { name: '"SIXTEEN BYTES!!!"', kind: 'Disk A' });
      const diskFindings = quirks.disks[0] ? quirks.disks[0].findings : [];
      check('quirks.d88: the disk\'s findings name the unterminated name and the CRC error where it is',
        diskFindings.some((f) => f.kind === 'name-unterminated') &&
        diskFindings.some((f) => f.kind === 'crc-error' && /track 1, record 2\b/.test(f.text) && /0xB0/.test(f.text)),
        JSON.stringify(diskFindings));
      check('quirks.d88: the padding after the disk is a finding of the image',
        /trailing-padding/.test(quirks.summary) && /256 bytes of 0x1A/.test(quirks.summary), quirks.summary);
      await run.page.screenshot({ path: path.join(work, 'screenshot-findings.png'), fullPage: true });
      const plainFindings = (await run.load(path.join(work, 'images', 'diskA.d88'))).disks[0].findings;
      check('diskA.d88: findings none', plainFindings.length === 0 &&
        (await run.page.textContent('#disk-0 .findings')) === 'Findings: none.', JSON.stringify(plainFindings));

      // Several disks, short runs, absent runs, disks of the same kind.
      const mixed = await run.load(path.join(work, 'images', 'mixed.d88'));
      check('mixed.d88: four disks listed', mixed.disks.length === 4, String(mixed.disks.length));
      const kinds = ['Disk A', 'Disk B / User Disk', 'neither', 'Disk A'];
      mixed.disks.forEach((disk, i) => {
        check('mixed.d88 disk ' + i + ': kind ' + kinds[i], disk.kind === kinds[i], disk.kind);
        checkDisk('mixed.d88 disk ' + i, disk, reference('mixed-' + i));
      });
      const absent = mixed.disks[0] ? mixed.disks[0].files.filter((f) => f.link === null).map((f) => f.name) : [];
      check('mixed.d88 disk 0: MUS03 and MUS04 shown as unreadable, without a link',
        JSON.stringify(absent) === '["MUS03","MUS04"]', JSON.stringify(absent));
      check('mixed.d88 disk 0: the short MUS06 says "only 1024 of 2048 bytes could be read" beside it',
        mixed.disks[0] && mixed.disks[0].files.some((f) => f.name === 'MUS06' &&
          f.item.includes('only 1024 of 2048 bytes could be read')));
      check('mixed.d88 disk 2: the name\'s other bytes shown as \\xNN',
        mixed.disks[2] && mixed.disks[2].name === '"\\x83vPLAIN"', mixed.disks[2] && mixed.disks[2].name);
      await checkDownloads(context, url, 'mixed.d88', 0, 'mixed.d88 disk 0', 0, 'mixed-0');
      await checkDownloads(context, url, 'mixed.d88', 0, 'mixed.d88 disk 1', 1, 'mixed-1');
      await checkDownloads(context, url, 'mixed.d88', 0, 'mixed.d88 disk 3', 3, 'mixed-3');
      await run.page.screenshot({ path: path.join(work, 'screenshot.png'), fullPage: true });

      const zip = await run.downloadAll();
      check('download all: one zip named mixed-MUS.zip', zip.name === 'mixed-MUS.zip', zip.name);
      const unzipped = zipEntries(zip.file);
      const want = {};
      for (let i = 0; i < 4; ++i) {
        for (const [name, data] of Object.entries(reference('mixed-' + i).files)) want['disk' + i + '/' + name] = data;
      }
      check('download all: a sound zip with one entry per file and disk',
        !unzipped.error && unzipped.bad === null &&
        JSON.stringify(Object.keys(unzipped.entries).sort()) === JSON.stringify(Object.keys(want).sort()),
        unzipped.error || JSON.stringify(Object.keys(unzipped.entries || {})));
      check('download all: every entry holds d88mus\'s bytes', !unzipped.error &&
        Object.keys(want).every((k) => unzipped.entries[k] && sameBytes(unzipped.entries[k], want[k])));

      // The forced kinds, as d88mus's DiskNo 1 and 2.
      await run.load(path.join(work, 'images', 'mixed-2.d88'));
      const forcedA = await run.force(1);
      check('mixed-2.d88 forced to Disk A: kind Disk A', forcedA.disks[0] && forcedA.disks[0].kind === 'Disk A');
      if (forcedA.disks[0]) checkDisk('mixed-2.d88 forced to Disk A', forcedA.disks[0], reference('mixed-2.as1'));
      await run.load(path.join(work, 'images', 'diskA.d88'));
      const forcedB = await run.force(2);
      check('diskA.d88 forced to Disk B: kind Disk B / User Disk',
        forcedB.disks[0] && forcedB.disks[0].kind === 'Disk B / User Disk');
      if (forcedB.disks[0]) checkDisk('diskA.d88 forced to Disk B', forcedB.disks[0], reference('diskA.as2'));
      await checkDownloads(context, url, 'diskA.d88', 2, 'diskA.d88 forced to Disk B', 0, 'diskA.as2');
      const back = await run.force(0);
      check('back to each disk\'s own kind: Disk A again', back.disks[0] && back.disks[0].kind === 'Disk A');

      // Files that are no D88 image.
      for (const name of ['short.bin', 'text.bin']) {
        const listing = await run.load(path.join(work, 'images', name));
        check(name + ': a clear message that it is not a D88 image, no file offered',
          listing.statusIsError && /not a D88 image/.test(listing.status) &&
          listing.disks.every((d) => d.files.every((f) => f.link === null)) && !listing.allEnabled,
          listing.status);
      }
      const laterErrors = run.takeErrors();
      check('mixed, forced and non-D88 files: no page or console error', laterErrors.length === 0,
        laterErrors.join('; '));

      // The fuzz corpus seeds and the benchmarks' crafted worst cases: each
      // gives a listing or a clear message, no error, no hang; the bytes
      // behind each link are what d88mus writes (for a name several disks
      // offer, d88mus's file holds the last one's).
      const answers = async (dir, name, timeout) => {
        let listing;
        try {
          listing = await run.load(path.join(work, dir, name), timeout);
        } catch (error) {
          // A page that hangs is started afresh for the next file.
          await run.open(url);
          return 'no answer within ' + timeout + ' ms: ' + error.message.split('\n')[0];
        }
        const ref = reference('seed-' + name);
        const last = {};
        for (const disk of listing.disks) {
          for (const f of disk.files) if (f.link) last[f.name] = f.link.data;
        }
        const errors = run.takeErrors();
        const answered = ['done', 'rejected'].includes(listing.state) &&
          (listing.disks.length > 0 || listing.statusIsError) && listing.status !== '';
        const sameFiles = JSON.stringify(Object.keys(last).sort()) === JSON.stringify(Object.keys(ref.files).sort()) &&
          Object.keys(last).every((k) => sameBytes(last[k], ref.files[k]));
        if (answered && errors.length === 0 && sameFiles) return null;
        return JSON.stringify({ state: listing.state, status: listing.status, errors,
          offered: Object.keys(last), written: Object.keys(ref.files) });
      };
      const seeds = fs.readdirSync(path.join(work, 'seeds')).sort();
      let seedFailures = 0;
      for (const seed of seeds) {
        const problem = await answers('seeds', seed, kStep);
        if (problem !== null) {
          seedFailures += 1;
          check('seed ' + seed, false, problem);
        }
      }
      check(seeds.length + ' fuzz corpus seeds: each answered without error, offering d88mus\'s files',
        seeds.length > 0 && seedFailures === 0, seedFailures + ' failed');
      for (const heavy of fs.readdirSync(path.join(work, 'heavy')).sort()) {
        const started = Date.now();
        const problem = await answers('heavy', heavy, 120000);
        check(heavy + ': answered without error in ' + (Date.now() - started) + ' ms, offering d88mus\'s files',
          problem === null, problem);
      }
      await context.close();
    }
  } finally {
    await browser.close();
  }
}

main().then(() => {
  console.log(passed + ' passed, ' + failed + ' failed');
  process.exit(failed === 0 ? 0 : 1);
}, (error) => {
  console.log('FAIL the test stopped: ' + (error && error.stack ? error.stack : error));
  console.log(passed + ' passed, ' + (failed + 1) + ' failed');
  process.exit(1);
});
