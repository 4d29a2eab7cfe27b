// The page's browser test: drives headless Chromium over the built page as
// a user would (choosing, dropping, forcing a kind, jumping, downloading,
// tabbing) and checks what the page shows and downloads against what d88mus
// itself cuts. Run by .ci/web_test.sh, which prepares WORK:
//
//   WORK/images/NAME            the images (d88mus_web_images, the sample)
//   WORK/ref/CASE/              what d88mus wrote for one image and DiskNo:
//                               its files, and stderr.txt (made UTF-8)
//   WORK/seeds/, WORK/heavy/    the fuzz corpus seeds and the benchmarks'
//                               worst cases
//
//   WORK/huge/huge.d88          323 MB of 256 disks, read while the page
//                               must keep drawing
//
//   node browser_test.js NODE_MODULES WORK HTTP_URL FILE_URL D88MUS D88EDIT
//
// Besides the fixed references, every card of every image loaded is
// checked against d88mus run on that disk's own bytes (the card's offset
// and length), in WORK/alone, and what a card offers from the repaired
// reading against d88edit fix, then d88mus.
//
// The pages run with their Content-Security-Policy bypassed, so that the
// test can fetch the bytes behind the links; one group of checks runs
// under it.
'use strict';
const assert = require('node:assert/strict');
const { describe, it, before, after } = require('node:test');
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const [modules, work, httpUrl, fileUrl, d88mus, d88edit] = process.argv.slice(2);
const { chromium } = require(path.join(modules, 'playwright-core'));

const kStep = 20000;  // ms for any one step: a hang fails the test
const kRecognisedTail = 'を認識しました.';
const images = (name) => path.join(work, 'images', name);

// What d88mus wrote in dir: {files: {MUS00: Buffer}, notes: {MUS06:
// "only ..."}, recognised: ["Disk A を認識しました."]}.
function readCut(dir, stderr) {
  const files = {};
  for (const name of fs.readdirSync(dir)) {
    if (/^MUS\d\d$/.test(name)) files[name] = fs.readFileSync(path.join(dir, name));
  }
  const notes = {};
  const recognised = [];
  for (const line of stderr.split('\n')) {
    const note = /^(MUS\d\d): (only \d+ of \d+ bytes could be read)$/.exec(line);
    if (note) notes[note[1]] = note[2];
    if (line.endsWith(kRecognisedTail)) recognised.push(line);
  }
  return { files, notes, recognised };
}

function reference(caseName) {
  const dir = path.join(work, 'ref', caseName);
  return readCut(dir, fs.readFileSync(path.join(dir, 'stderr.txt'), 'utf8'));
}

// d88mus run on bytes [offset, offset + length) of image taken alone.
let alones = 0;
function cutAlone(image, offset, length, kind) {
  const dir = path.join(work, 'alone', String(alones++));
  fs.mkdirSync(dir, { recursive: true });
  const fd = fs.openSync(image, 'r');
  const bytes = Buffer.alloc(length);
  fs.readSync(fd, bytes, 0, length, offset);
  fs.closeSync(fd);
  fs.writeFileSync(path.join(dir, 'disk.d88'), bytes);
  const out = spawnSync(d88mus, ['disk.d88', ...(kind ? [String(kind)] : [])], { cwd: dir, timeout: 60000 });
  assert.equal(out.status, 0, 'd88mus on ' + path.basename(image) + ' from byte ' + offset);
  const cut = readCut(dir, new TextDecoder('shift_jis').decode(out.stderr));
  fs.rmSync(dir, { recursive: true });
  return cut;
}

// What d88mus cuts from disk index of the image d88edit fix writes from
// image (of count disks): from the fixed image itself when it is one disk,
// else from that disk as d88edit split writes it.
let fixes = 0;
function cutRepaired(image, index, count, kind) {
  const dir = path.join(work, 'alone', 'fixed-' + String(fixes++));
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const run = (program, args) => {
    const out = spawnSync(program, args, { cwd: dir, timeout: 60000 });
    assert.equal(out.status, 0, path.basename(program) + ' ' + args.join(' ') + ': ' + out.stderr);
    return out;
  };
  try {
    run(d88edit, ['fix', image, '-o', 'fixed.d88']);
    let disk = 'fixed.d88';
    if (count > 1) {
      fs.mkdirSync(path.join(dir, 'split'));
      run(d88edit, ['split', 'fixed.d88', '-o', 'split']);
      disk = path.join('split', fs.readdirSync(path.join(dir, 'split')).sort()[index]);
    }
    const out = run(d88mus, [disk, ...(kind ? [String(kind)] : [])]);
    const cut = readCut(dir, new TextDecoder('shift_jis').decode(out.stderr));
    cut.fixed = fs.readFileSync(path.join(dir, 'fixed.d88'));
    return cut;
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// The files a card offers against d88mus's files for that disk: the same
// names, bytes and notes. which: 'files' (d88mus's own) or 'repaired'.
function assertFiles(label, card, ref, which = 'files') {
  const offered = card[which].filter((f) => f.link !== null);
  assert.deepEqual(offered.map((f) => f.name).sort(), Object.keys(ref.files).sort(),
    label + ': offers exactly the files d88mus writes');
  for (const f of offered) {
    assert.ok(Buffer.from(f.link.data).equals(ref.files[f.name]), label + ': ' + f.name + ' holds d88mus\'s bytes');
    assert.equal(f.link.note, ref.notes[f.name] || null, label + ': ' + f.name + ' note as d88mus says it');
    assert.equal(f.link.text, f.name, label + ': ' + f.name + ' link text');
  }
}

// A card against d88mus's cut: files, and the recognition line where
// d88mus recognises the disk itself (not forced).
function assertCard(label, card, ref, forced) {
  assertFiles(label, card, ref);
  if (!forced) {
    assert.equal(card.recognised, ref.recognised[0] || null, label + ': recognition line as d88mus says it');
  }
}

// Every card of a listing against d88mus on that disk alone. Returns the
// cards that could not be compared: those whose bytes alone hold more than
// one disk to d88mus (the strict reading, trusting a size field, finds
// another inside), so that its files would mix two disks.
function assertEveryCard(label, listing, image, kind) {
  let skipped = 0;
  for (const card of listing.disks) {
    if (card.repairWhy !== null) {
      const fixed = cutRepaired(image, card.index, listing.disks.length, kind);
      assertFiles(label + ' disk ' + card.index + ' repaired', card, fixed, 'repaired');
    }
    const ref = cutAlone(image, card.offset, card.length, kind);
    if (ref.recognised.length > 1) {
      skipped += 1;
      continue;
    }
    assertCard(label + ' disk ' + card.index, card, ref, kind !== 0);
  }
  return skipped;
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
    // The picker, intercepted from the start: each time it opens counts.
    this.choosers = 0;
    page.on('filechooser', () => { this.choosers += 1; });
  }

  // Does what act does and says whether the file picker opened.
  async opensPicker(act) {
    const before = this.choosers;
    await act();
    for (let i = 0; i < 100 && this.choosers === before; ++i) await this.page.waitForTimeout(20);
    return this.choosers > before;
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
      document.body.dataset.state !== 'busy', before, { timeout, polling: 50 });
  }

  // Chooses a file in the picker and waits for the page's answer.
  async load(file, timeout = kStep) {
    const before = await this.runs();
    await this.page.setInputFiles('#file', file, { timeout: kStep });
    await this.waitRun(before, timeout);
    return this.listing();
  }

  // A DataTransfer holding files, as a drag from the desktop carries them.
  transfer(files) {
    const named = files.map((f) => [path.basename(f), Array.from(fs.readFileSync(f))]);
    return this.page.evaluateHandle((list) => {
      const transfer = new DataTransfer();
      for (const [name, data] of list) transfer.items.add(new File([new Uint8Array(data)], name));
      return transfer;
    }, named);
  }

  // Drags files over the page and drops them on the element at selector.
  async drop(selector, files, wait = true) {
    const before = await this.runs();
    const dataTransfer = await this.transfer(files);
    await this.page.dispatchEvent(selector, 'dragenter', { dataTransfer }, { timeout: kStep });
    const overlay = await this.page.isVisible('#overlay');
    await this.page.dispatchEvent(selector, 'drop', { dataTransfer }, { timeout: kStep });
    if (wait) await this.waitRun(before);
    return { overlay, listing: await this.listing() };
  }

  async force(kind) {
    const before = await this.runs();
    await this.page.selectOption('#kind', String(kind), { timeout: kStep });
    await this.waitRun(before);
    return this.listing();
  }

  // The page as a user reads it: status, label, overview, and each disk's
  // card with its facts, file links (with the bytes behind each), findings.
  async listing() {
    // Every card opened, as a user reading them all would; a card makes its
    // links' object URLs when it opens.
    await this.page.evaluate(async () => {
      const closed = Array.from(document.querySelectorAll('details.disk:not([open])'));
      for (const card of closed) card.open = true;
      for (let i = 0; i < 100 && document.querySelector('a.mus:not([href])'); ++i) {
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
    });
    return this.page.evaluate(async () => {
      const text = (root, selector) => {
        const node = root.querySelector(selector);
        return node ? node.textContent : null;
      };
      const disks = [];
      const filesOf = async (list) => {
        const files = [];
        for (const item of list ? list.querySelectorAll('li') : []) {
          const link = item.querySelector('a.mus');
          const entry = { item: item.textContent, name: item.dataset.file, link: null };
          if (link) {
            const data = new Uint8Array(await (await fetch(link.href)).arrayBuffer());
            entry.link = { text: link.textContent, download: link.getAttribute('download'),
              data: Array.from(data), note: text(item, '.note'), label: link.getAttribute('aria-label') };
          }
          files.push(entry);
        }
        return files;
      };
      for (const card of document.querySelectorAll('details.disk')) {
        const files = await filesOf(card.querySelector(':scope > .files'));
        const repaired = await filesOf(card.querySelector('.repaired .files'));
        const findings = Array.from(card.querySelectorAll('.finding'), (f) => ({
          kind: f.dataset.kind, count: Number(f.dataset.count), plain: text(f, '.plain'),
          technical: text(f, '.technical'),
        }));
        const name = card.querySelector('dd .name');
        disks.push({
          index: Number(card.dataset.disk), offset: Number(card.dataset.offset),
          length: Number(card.dataset.length), open: card.open, findings, files,
          heading: text(card, 'h2'), name: name ? name.textContent : null,
          nameTitle: name ? name.title : null, nameRaw: text(card, 'dd .raw'),
          media: text(card, '.media'), wp: text(card, '.wp'), kindLine: text(card, '.kindline'),
          recognised: text(card, '.recognised'),
          recognisedLang: card.querySelector('.recognised')?.getAttribute('lang') ?? null,
          unreached: text(card, '.unreached'), zip: text(card, 'button.disk-zip'),
          repaired, repairWhy: text(card, '.repair-why'), gist: text(card, 'summary'),
        });
      }
      const status = document.getElementById('status');
      return {
        state: document.body.dataset.state, status: status.textContent,
        statusIsError: status.classList.contains('error'),
        current: document.getElementById('current').textContent,
        overview: document.getElementById('overview').textContent,
        summaryRows: document.querySelectorAll('#summary tbody tr').length,
        totals: text(document, '#summary caption'),
        fixedImage: text(document, 'button.fixed-image'),
        allEnabled: !document.getElementById('download-all').disabled, disks,
      };
    });
  }

  async save(download) {
    const saved = path.join(work, 'downloads', String(Date.now()) + '-' + download.suggestedFilename());
    await download.saveAs(saved);
    const data = fs.readFileSync(saved);
    fs.rmSync(saved);
    return { name: download.suggestedFilename(), data };
  }

  // Opens a disk's card as a user would (by its row in the summary, else
  // its own fold) and clicks what selector names inside it; returns the
  // download's name and bytes.
  // diskIndex: a disk's index, or 'iK-N' for disk N of the K-th image in a
  // zip.
  async downloadFrom(diskIndex, selector) {
    const [, prefix, index] = /^(i\d+-)?(\d+)$/.exec(String(diskIndex));
    const card = this.page.locator('#' + (prefix || '') + 'disk-' + index);
    if (!(await card.evaluate((node) => node.open))) {
      const jump = this.page.locator('a.jump[data-disk="' + diskIndex + '"]');
      if (await jump.count()) await jump.click({ timeout: kStep });
      else await card.locator('summary').first().click({ timeout: kStep });
    }
    const [download] = await Promise.all([
      this.page.waitForEvent('download', { timeout: kStep }),
      card.locator(selector).click({ timeout: kStep })]);
    return this.save(download);
  }

  download(diskIndex, fileName) {
    return this.downloadFrom(diskIndex, 'a.mus[data-file="' + fileName + '"]');
  }

  async downloadAll() {
    const [download] = await Promise.all([
      this.page.waitForEvent('download', { timeout: kStep }),
      this.page.click('#download-all', { timeout: kStep })]);
    return this.save(download);
  }

  takeErrors() {
    const errors = this.errors;
    this.errors = [];
    return errors;
  }
}

function zipEntries(data) {
  const script = 'import base64, io, json, sys, zipfile\n' +
    'with zipfile.ZipFile(io.BytesIO(sys.stdin.buffer.read())) as z:\n' +
    '    bad = z.testzip()\n' +
    '    print(json.dumps({"bad": bad, "entries": {i.filename: base64.b64encode(z.read(i)).decode() for i in z.infolist()}}))\n';
  const out = spawnSync('python3', ['-c', script], { input: data, encoding: 'utf8', timeout: kStep });
  assert.equal(out.status, 0, 'python3 reads the zip: ' + out.stderr);
  const parsed = JSON.parse(out.stdout);
  assert.equal(parsed.bad, null, 'every zip entry passes its CRC check');
  const entries = {};
  for (const [name, bytes] of Object.entries(parsed.entries)) entries[name] = Buffer.from(bytes, 'base64');
  return entries;
}

function assertEntries(entries, want, label) {
  assert.deepEqual(Object.keys(entries).sort(), Object.keys(want).sort(), label + ': the entries');
  for (const [name, data] of Object.entries(want)) {
    assert.ok(entries[name].equals(data), label + ': ' + name + ' holds d88mus\'s bytes');
  }
}

let browser;
before(async () => {
  fs.rmSync(path.join(work, 'downloads'), { recursive: true, force: true });
  fs.mkdirSync(path.join(work, 'downloads'), { recursive: true });
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium', headless: true, timeout: 60000,
    args: ['--no-sandbox', '--allow-file-access-from-files'],
  });
});
after(async () => {
  if (browser) await browser.close();
});

// The checks both ways of opening the page must pass.
function common(mode, url) {
  let context;
  let run;
  before(async () => {
    context = await browser.newContext({ acceptDownloads: true, bypassCSP: true, viewport: { width: 1280, height: 800 } });
    run = new PageRun(await context.newPage());
  });
  after(async () => {
    if (context) await context.close();
  });

  it('starts its WebAssembly code', async () => {
    assert.deepEqual(await run.open(url), { state: 'ready', status: 'Choose or drop a D88 image.' });
  });

  it('diskA.d88: one card with its facts, d88mus\'s files and words, downloads under the exact names', async () => {
    const listing = await run.load(images('diskA.d88'));
    assert.equal(listing.statusIsError, false, listing.status);
    assert.equal(listing.disks.length, 1);
    const [card] = listing.disks;
    assert.deepEqual([card.heading, card.name, card.media, card.wp],
      ['Disk 0', 'TEST DISK A', '0x00 (2D)', '0x10 (on)']);
    assert.equal(card.recognisedLang, 'ja');
    assertCard('diskA.d88', card, reference('diskA'), false);
    assert.equal(listing.summaryRows, 0, 'one disk needs no summary table');
    const page = new PageRun(await context.newPage());
    await page.open(url);
    await page.load(images('diskA.d88'));
    const ref = reference('diskA');
    for (const name of Object.keys(ref.files).sort()) {
      const got = await page.download(0, name);
      assert.equal(got.name, name, 'a one-disk image downloads ' + name + ' under its own name');
      assert.ok(got.data.equals(ref.files[name]), name + ' downloaded holds d88mus\'s bytes');
    }
    assert.deepEqual(page.takeErrors(), []);
    await page.page.close();
  });

  it('a file dropped outside the box, after a scroll, is read, and the label names it', async () => {
    await run.load(images('mixed.d88'));
    await run.page.evaluate(() => window.scrollTo(0, document.body.scrollHeight));
    const { overlay, listing } = await run.drop('footer', [images('diskB.d88')]);
    assert.ok(overlay, 'a drag over the page shows the drop state over the whole window');
    assert.equal(await run.page.isVisible('#overlay'), false, 'the drop state ends with the drop');
    assert.equal(listing.disks.length, 1);
    assert.equal(listing.disks[0].name, 'USER DISK');
    assertCard('diskB.d88 dropped', listing.disks[0], reference('diskB'), false);
    assert.match(listing.current, /^Showing diskB\.d88 /, 'the label beside the picker names the dropped file');
    assert.equal(await run.page.evaluate(() => window.scrollY), 0, 'the new results are shown from the top');
  });

  it('mixed.d88: every download carries its disk, byte-exact; zips per disk and for all', async () => {
    const page = new PageRun(await context.newPage());
    await page.open(url);
    await page.load(images('mixed.d88'));
    for (const [disk, name] of [[0, 'MUS00'], [3, 'MUS00'], [0, 'MUS06'], [1, 'MUS07']]) {
      const got = await page.download(disk, name);
      assert.equal(got.name, 'mixed.' + disk + '.' + name, 'the saved name says the disk');
      assert.ok(got.data.equals(reference('mixed-' + disk).files[name]), got.name + ' holds d88mus\'s bytes');
    }
    const zip3 = await page.downloadFrom(3, 'button.disk-zip');
    assert.equal(zip3.name, 'mixed.3.zip');
    assertEntries(zipEntries(zip3.data), reference('mixed-3').files, 'mixed.3.zip');
    const all = await page.downloadAll();
    assert.equal(all.name, 'mixed-MUS.zip');
    const want = {};
    for (let i = 0; i < 4; ++i) {
      for (const [name, data] of Object.entries(reference('mixed-' + i).files)) want['mixed.' + i + '/' + name] = data;
    }
    assertEntries(zipEntries(all.data), want, 'mixed-MUS.zip');
    // One kind's files only: the Disk A disks 0 and 3, the Disk B disk 1.
    for (const [kind, name, disks] of [[1, 'mixed-DiskA-MUS.zip', [0, 3]], [2, 'mixed-DiskB-MUS.zip', [1]]]) {
      const [download] = await Promise.all([page.page.waitForEvent('download', { timeout: kStep }),
        page.page.click('button.kind-zip[data-kind="' + kind + '"]', { timeout: kStep })]);
      const got = await page.save(download);
      assert.equal(got.name, name);
      const only = {};
      for (const i of disks) {
        for (const [file, data] of Object.entries(reference('mixed-' + i).files)) only['mixed.' + i + '/' + file] = data;
      }
      assertEntries(zipEntries(got.data), only, name);
    }
    assert.deepEqual(page.takeErrors(), []);
    await page.page.close();
  });

  it('a text file shows only its message; a Japanese name is decoded; a forced kind is handled as chosen', async () => {
    await run.load(images('mixed.d88'));
    const text = await run.load(images('text.bin'));
    assert.deepEqual([text.statusIsError, text.disks.length, text.overview], [true, 0, '']);
    const mixed = await run.load(images('mixed.d88'));
    assert.equal(mixed.disks[2].name, '音楽ディスク');
    const forced = await run.force(2);
    assert.equal(forced.disks[0].kindLine, 'Handled as Disk B / User Disk (chosen above). By its first sector it is a Disk A.');
    await run.force(0);
  });

  it('a file cut short says so, and shows what it holds up to there as d88mus cuts it', async () => {
    const listing = await run.load(images('cut-short.d88'));
    assert.equal(listing.status, 'cut-short.d88: 1 disk, 4 files to download. The file ends after 15,000 bytes, ' +
      'inside track 3: it seems cut short; get it again.');
    assert.equal(listing.statusIsError, true);
    assert.match(listing.overview, /^The file ends after 15,000 bytes, inside track 3: it seems cut short; get it again\./);
    assertCard('cut-short.d88', listing.disks[0], reference('cut-short'), false);
    const whole = await run.load(images('sample.d88'));
    assert.doesNotMatch(whole.status + whole.overview, /cut short/, 'a whole image is not called cut short');
  });

  it('a damaged disk header: d88mus\'s answer, and at once the repaired reading\'s files and image', async () => {
    const page = new PageRun(await context.newPage());
    await page.open(url);
    const listing = await page.load(images('damaged-header.d88'));
    const [card] = listing.disks;
    const own = reference('damaged-header');
    assert.deepEqual(Object.keys(own.files), [], 'd88mus cuts nothing from the image as it is');
    assertFiles('damaged-header.d88', card, own);
    assert.match(card.kindLine, /^Not a music disk/);
    assert.equal(card.repairWhy, 'This disk carries the Disk A mark, but its header is damaged, so d88mus cannot ' +
      'find it. Repaired, as d88edit fix repairs it, it gives 7 files as a Disk A: these are not what d88mus cuts ' +
      'from the image as it is, but what it cuts from the repaired image.');
    const fixed = reference('damaged-header-fixed');
    assert.equal(Object.keys(fixed.files).length, 7);
    assertFiles('damaged-header.d88 repaired', card, fixed, 'repaired');
    assert.ok(card.repaired.every((f) => f.link.label.endsWith(', from the repaired reading') &&
      f.link.download === 'damaged-header-fixed.' + f.name), 'each repaired file is marked as such');
    assert.equal(listing.status, 'damaged-header.d88: 1 disk, no music disk found; the repaired reading gives 7 files.');
    assert.equal(listing.allEnabled, false, '"Download all" offers d88mus\'s own files only');
    const file = await page.downloadFrom(0, '.repaired a.mus[data-file="MUS03"]');
    assert.equal(file.name, 'damaged-header-fixed.MUS03');
    assert.ok(file.data.equals(fixed.files.MUS03));
    const [download] = await Promise.all([page.page.waitForEvent('download', { timeout: kStep }),
      page.page.click('button.fixed-image', { timeout: kStep })]);
    const image = await page.save(download);
    assert.equal(image.name, 'damaged-header-fixed.d88');
    assert.ok(image.data.equals(fs.readFileSync(images('damaged-header-fixed.d88'))), 'the image d88edit fix writes');
    assert.equal(assertEveryCard('damaged-header.d88', listing, images('damaged-header.d88'), 0), 0);
    // A disk the repair does not change offers nothing more.
    const quirks = await page.load(images('quirks.d88'));
    assert.deepEqual([quirks.disks[0].repairWhy, quirks.fixedImage], [null, null]);
    assert.deepEqual(page.takeErrors(), []);
    await page.page.close();
  });

  it('a zip: every D88 image inside read, each with its own section and downloads; a zip without one says so', async () => {
    const page = new PageRun(await context.newPage());
    await page.open(url);
    await page.load(images('two.zip'));
    const got = await page.page.evaluate(() => ({
      status: document.getElementById('status').textContent,
      contents: document.querySelector('.zip-contents').textContent,
      sections: Array.from(document.querySelectorAll('section.image'), (s) => ({
        heading: s.querySelector('h2').textContent, label: s.getAttribute('aria-label'),
        cards: s.querySelectorAll('details.disk').length,
      })),
    }));
    assert.equal(got.status, 'two.zip: 2 D88 images, 20 files to download.');
    assert.equal(got.contents, 'two.zip holds 2 D88 images: diskA.d88, disks/mixed.d88. Not read as images: ' +
      'readme.txt (a text file).');
    assert.deepEqual(got.sections, [
      { heading: 'diskA.d88', label: 'diskA.d88 in two.zip', cards: 1 },
      { heading: 'disks/mixed.d88', label: 'disks/mixed.d88 in two.zip', cards: 4 }]);
    const a = await page.downloadFrom('i1-0', 'a.mus[data-file="MUS02"]');
    assert.equal(a.name, 'diskA.MUS02', 'an image\'s files inside a zip carry its name');
    assert.ok(a.data.equals(reference('diskA').files.MUS02));
    const m = await page.downloadFrom('i2-3', 'a.mus[data-file="MUS00"]');
    assert.equal(m.name, 'mixed.3.MUS00');
    assert.ok(m.data.equals(reference('mixed-3').files.MUS00));
    const all = await page.downloadAll();
    assert.equal(all.name, 'two-MUS.zip');
    const want = {};
    for (const [name, data] of Object.entries(reference('diskA').files)) want['diskA/' + name] = data;
    for (let i = 0; i < 4; ++i) {
      for (const [name, data] of Object.entries(reference('mixed-' + i).files)) want['mixed/mixed.' + i + '/' + name] = data;
    }
    assertEntries(zipEntries(all.data), want, 'two-MUS.zip');
    const none = await page.load(images('none.zip'));
    assert.equal(none.status, 'none.zip is a zip archive with no D88 image inside (it holds readme.txt): choose a ' +
      '.d88 file, or a zip that holds one.');
    assert.deepEqual([none.statusIsError, none.disks.length], [true, 0]);
    assert.deepEqual(page.takeErrors(), []);
    await page.page.close();
  });

  it('names stay text: a file and a disk named as markup', async () => {
    const listing = await run.load(images('<img src=x onerror=f()>.d88'));
    assert.equal(listing.disks[0].name, '<svg onload=f()>');
    assert.match(listing.status, /^<img src=x onerror=f\(\)>\.d88: 1 disk/);
    assert.ok(listing.current.includes('<img src=x onerror=f()>.d88'));
    assert.equal(await run.page.evaluate(() => document.querySelectorAll('main img, main svg, #current img').length), 0);
  });

  it('accessible names: every download says its disk, the text pieces read apart, the groups are named', async () => {
    await run.load(images('mixed.d88'));
    const cdp = await context.newCDPSession(run.page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    await cdp.detach();
    const named = (role) => nodes.filter((n) => n.role && n.role.value === role && !n.ignored)
      .map((n) => (n.name ? n.name.value : ''));
    const links = named('link').filter((name) => name.startsWith('MUS'));
    assert.equal(links.length, 13);
    assert.equal(new Set(links).size, links.length, 'no two downloads share a name: ' + links.join(' | '));
    assert.ok(links.includes('MUS00 of disk 3, SECOND DISK A'), links.join(' | '));
    assert.ok(links.includes('MUS00 of disk 0, CUT DISK A'), links.join(' | '));
    const groups = named('group');
    for (const name of ['Disk 0, CUT DISK A', 'Disk 2, 音楽ディスク', 'Files of disk 1, CUT USER DISK']) {
      assert.ok(groups.includes(name) || named('list').includes(name), name + ' in ' + groups.join(' | '));
    }
    const listing = await run.listing();
    assert.equal(listing.disks[0].gist, 'Disk 0 CUT DISK A — Disk A, 5 files (1 short)');
    assert.equal(listing.disks[0].files.find((f) => f.name === 'MUS06').item,
      'MUS06 1,024 bytes, saved as mixed.0.MUS06, only 1024 of 2048 bytes could be read');
    assert.equal(listing.totals, '2 Disk A, 1 Disk B / User Disk, 1 not a music disk; 13 files.');
  });

  it('the focus ring: at least 3:1 against the background of every control it marks', async () => {
    await run.load(images('damaged-header.d88'));
    await run.load(images('unreached.d88'));
    await run.page.evaluate(() => {
      for (const d of document.querySelectorAll('details')) d.open = true;
      document.activeElement.blur();
      window.scrollTo(0, 0);
    });
    const low = [];
    // Each control as the keyboard reaches it, its ring (which lies outside
    // it) against its parent's background.
    for (let i = 0; i < 80; ++i) {
      await run.page.keyboard.press('Tab');
      const got = await run.page.evaluate(() => {
        const luminance = (color) => {
          const [r, g, b] = color.match(/[\d.]+/g).slice(0, 3).map((v) => {
            const c = Number(v) / 255;
            return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
          });
          return 0.2126 * r + 0.7152 * g + 0.0722 * b;
        };
        const ground = (node) => {
          for (let e = node.parentElement; e; e = e.parentElement) {
            const color = getComputedStyle(e).backgroundColor;
            if (!/rgba\(.*, 0\)$/.test(color) && color !== 'transparent') return color;
          }
          return 'rgb(255, 255, 255)';
        };
        const e = document.activeElement;
        if (e === document.body) return null;  // between the last control and the first
        const style = getComputedStyle(e);
        const [x, y] = [luminance(style.outlineColor), luminance(ground(e))];
        const ratio = (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05);
        return { what: e.outerHTML.slice(0, 60), ratio, none: style.outlineStyle === 'none' };
      });
      if (got !== null && (got.none || got.ratio < 3)) low.push(got.what + ': ' + got.ratio.toFixed(2) + (got.none ? ' (no ring)' : ''));
    }
    assert.deepEqual(low, []);
  });

  it('start over: clears the results, the chosen kind and the label; a forced kind is always named', async () => {
    await run.load(images('diskA.d88'));
    const asB = await run.force(2);
    assert.match(asB.status, /^diskA\.d88: 1 disk, handled as Disk B \/ User Disk, as chosen; /);
    const mixed = await run.load(images('mixed.d88'));
    assert.match(mixed.status, /^mixed\.d88: 4 disks, handled as Disk B \/ User Disk, as chosen; /,
      'a forced kind carried to the next image is named');
    const before = await run.runs();
    await run.page.click('#start-over');
    await run.waitRun(before);
    const cleared = await run.listing();
    assert.deepEqual([cleared.disks.length, cleared.overview, cleared.allEnabled, cleared.status, cleared.state],
      [0, '', false, 'Choose or drop a D88 image.', 'ready']);
    assert.equal(cleared.current, 'or drop one anywhere on this page');
    assert.equal(await run.page.inputValue('#kind'), '0');
    const next = await run.load(images('diskA.d88'));
    assert.match(next.disks[0].kindLine, /^A Disk A, recognised by its first sector/);
    assert.equal(next.status, 'diskA.d88: 1 disk, 7 files to download.');
  });

  it('a fetch from the page is refused by its Content-Security-Policy, and the page works under it', async () => {
    const strict = await browser.newContext({ acceptDownloads: true, viewport: { width: 1280, height: 800 } });
    const page = new PageRun(await strict.newPage());
    await page.page.addInitScript(() => {
      window.violations = [];
      document.addEventListener('securitypolicyviolation', (e) => window.violations.push(e.effectiveDirective + ' ' + e.blockedURI));
    });
    assert.equal((await page.open(url)).state, 'ready');
    const before = await page.runs();
    await page.page.setInputFiles('#file', images('damaged-header.d88'));
    await page.waitRun(before);
    assert.equal(await page.page.textContent('#status'),
      'damaged-header.d88: 1 disk, no music disk found; the repaired reading gives 7 files.');
    const [download] = await Promise.all([page.page.waitForEvent('download', { timeout: kStep }),
      page.page.locator('.repaired a.mus[data-file="MUS00"]').click({ timeout: kStep })]);
    assert.ok((await page.save(download)).data.equals(reference('damaged-header-fixed').files.MUS00));
    assert.deepEqual(await page.page.evaluate(() => window.violations), [], 'the page itself needs nothing refused');
    const fetched = await page.page.evaluate((target) => fetch(target).then(() => 'fetched', (e) => 'refused: ' + e.name),
      httpUrl);
    assert.equal(fetched, 'refused: TypeError');
    // The violation event is queued as a task of its own, which may come
    // after the fetch has failed: wait for it rather than read at once.
    await page.page.waitForFunction(() => window.violations.length > 0, null, { timeout: kStep })
      .catch(() => {});
    const violations = await page.page.evaluate(() => window.violations);
    assert.deepEqual(violations, ['connect-src ' + httpUrl]);
    const policy = await page.page.getAttribute('meta[http-equiv="Content-Security-Policy"]', 'content');
    assert.match(policy, /connect-src 'none'/);
    assert.match(policy, /form-action 'none'/);
    assert.doesNotMatch(policy, /https?:|unsafe-inline|'unsafe-eval'/, 'no remote scripts, no eval');
    assert.deepEqual(page.takeErrors().filter((e) => !e.includes('Content Security Policy')), []);
    await strict.close();
  });

  for (const width of [390, 700, 1280]) {
    it('at ' + width + ' pixels a jumped-to card lands below the bar', async () => {
      const sized = await browser.newContext({ bypassCSP: true, viewport: { width, height: 844 } });
      const page = new PageRun(await sized.newPage());
      await page.open(url);
      await page.load(path.join(work, 'heavy', 'diskA64.d88'), 120000);
      for (const disk of [40, 63]) {
        await page.page.click('a.jump[data-disk="' + disk + '"]');
        await page.page.waitForTimeout(100);
        const got = await page.page.evaluate((n) => {
          const card = document.getElementById('disk-' + n).getBoundingClientRect();
          const bar = document.getElementById('bar');
          const sticky = getComputedStyle(bar).position === 'sticky';
          return { top: card.top, covered: sticky ? bar.getBoundingClientRect().bottom : 0, height: bar.offsetHeight, sticky };
        }, disk);
        assert.ok(got.top >= got.covered - 1 && got.top < 844, width + ' px, disk ' + disk + ': ' + JSON.stringify(got));
        if (width === 390) assert.ok(!got.sticky || got.height <= 85, 'the bar takes ' + got.height + ' of 844 pixels');
      }
      await sized.close();
    });
  }


  // The page's frames while it reads and shows the results: how many
  // (busy), how many showed some of the cards but not all (partial), and,
  // as figures only, the longest time between two frames then (max) and
  // after (after: the worker ending); with whether the progress bar showed
  // bytes read.
  const watchFrames = (page, cards) => page.evaluate((cards) => {
    const w = { max: 0, after: 0, frames: 0, busy: 0, partial: 0, progress: 0, total: 0, stop: false };
    window.frames_ = w;
    let last = performance.now();
    let reading = true;
    const tick = (now) => {
      if (reading) w.max = Math.max(w.max, now - last);
      else w.after = Math.max(w.after, now - last);
      if (document.body.dataset.state === 'busy') w.busy += 1;
      const drawn = document.querySelectorAll('details.disk').length;
      if (drawn > 0 && drawn < cards) w.partial += 1;
      reading = reading && (document.body.dataset.state === 'busy' || w.frames < 2);
      w.frames += 1;
      last = now;
      const bar = document.getElementById('progress');
      if (!document.getElementById('work').hidden && bar.hasAttribute('value')) {
        w.progress = Math.max(w.progress, bar.value);
        w.total = bar.max;
      }
      if (!w.stop) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  }, cards);

  // Whether the page keeps answering is judged by what it does (frames go
  // on while it reads, the cards come a slice at a time), not by a time;
  // the frame gaps are printed as figures.
  it('a 323 MB image: read off the main thread, the cards drawn a slice per frame, with progress; Cancel ends it', async (t) => {
    const huge = path.join(work, 'huge', 'huge.d88');
    const size = fs.statSync(huge).size;
    const page = new PageRun(await context.newPage());
    await page.open(url);
    await watchFrames(page.page, 256);
    const before = await page.runs();
    const started = Date.now();
    await page.page.setInputFiles('#file', huge);
    await page.waitRun(before, 180000);
    const shownIn = Date.now() - started;
    await page.page.waitForTimeout(1000);
    const frames = await page.page.evaluate(() => {
      window.frames_.stop = true;
      return window.frames_;
    });
    t.diagnostic('read and shown in ' + shownIn + ' ms; ' + frames.frames + ' frames (' + frames.busy + ' while busy, ' +
      frames.partial + ' with some of the cards), the longest gap ' +
      frames.max.toFixed(0) + ' ms (in the second after: ' + frames.after.toFixed(0) + ' ms)');
    assert.equal(await page.page.textContent('#status'), 'huge.d88: 256 disks, 1,792 files to download.');
    assert.equal(await page.page.locator('details.disk').count(), 256);
    // A reading on the page's own thread leaves a frame or two while busy.
    assert.ok(frames.busy >= 10, 'the page drew ' + frames.busy + ' frames while it read');
    assert.ok(frames.partial >= 2, 'the cards came in ' + frames.partial + ' frames between none and all');
    assert.equal(frames.total, size, 'the progress bar counts the file\'s bytes');
    assert.ok(frames.progress > 0, 'the progress bar showed bytes read');
    // Cancel, while it reads.
    const again = await page.runs();
    await page.page.setInputFiles('#file', huge);
    await page.page.waitForSelector('#cancel', { state: 'visible', timeout: kStep });
    await page.page.click('#cancel');
    await page.waitRun(again);
    const cancelled = await page.listing();
    assert.equal(cancelled.state, 'cancelled');
    assert.equal(cancelled.status, 'Reading huge.d88 was cancelled. Choose or drop a D88 image.');
    assert.equal(cancelled.disks.length, 0);
    assert.equal(await page.page.isVisible('#work'), false);
    const next = await page.load(images('diskA.d88'));
    assert.equal(next.status, 'diskA.d88: 1 disk, 7 files to download.');
    assert.deepEqual(page.takeErrors(), []);
    await page.page.close();
  });

  it('shows no page or console error', () => {
    assert.deepEqual(run.takeErrors(), []);
  });
}

describe('over http on 127.0.0.1', () => {
  common('http', httpUrl);

  let context;
  let run;
  before(async () => {
    context = await browser.newContext({ acceptDownloads: true, bypassCSP: true, viewport: { width: 1280, height: 800 } });
    run = new PageRun(await context.newPage());
    await run.open(httpUrl);
  });
  after(async () => {
    if (context) await context.close();
  });

  it('sample.d88 (d88mus_sample) as d88mus cuts it', async () => {
    const listing = await run.load(images('sample.d88'));
    assert.equal(listing.disks.length, 1);
    assert.equal(listing.disks[0].name, 'SAMPLE DISK A');
    assertCard('sample.d88', listing.disks[0], reference('sample'), false);
  });

  it('mixed.d88: a summary that links to each folded or open card, each disk as d88mus cuts it alone', async () => {
    const listing = await run.load(images('mixed.d88'));
    assert.equal(listing.disks.length, 4);
    assert.equal(listing.summaryRows, 4);
    assert.equal(listing.status, 'mixed.d88: 4 disks, 13 files to download.');
    assert.match(listing.overview, /mixed\.0\.MUS00/, 'the page says how downloads are named');
    const kinds = ['A Disk A', 'A Disk B / User Disk', 'Not a music disk', 'A Disk A'];
    listing.disks.forEach((card, i) => {
      assert.ok(card.kindLine.startsWith(kinds[i]), card.kindLine);
      assertCard('mixed.d88 disk ' + i, card, reference('mixed-' + i), false);
      assert.equal(card.unreached, null, 'd88mus reaches disk ' + i);
    });
    const absent = listing.disks[0].files.filter((f) => f.link === null);
    assert.deepEqual(absent.map((f) => f.item), ['MUS03: nothing to download, track 3 is not on this disk.',
      'MUS04: nothing to download, track 3 is not on this disk.']);
    assert.ok(listing.disks[0].files.some((f) => f.name === 'MUS06' &&
      f.item.includes('only 1024 of 2048 bytes could be read')));
    assert.equal(assertEveryCard('mixed.d88', listing, images('mixed.d88'), 0), 0);
    await run.page.screenshot({ path: path.join(work, 'screenshot.png') });
    await run.page.click('a.jump[data-disk="2"]');
    assert.ok(await run.page.evaluate(() => document.getElementById('disk-2').open && location.hash === '#disk-2'));
  });

  it('names: Shift_JIS decoded by the browser; bytes that are no text shown beside the name', async () => {
    const mixed = await run.load(images('mixed.d88'));
    assert.equal(mixed.disks[2].name, '音楽ディスク');
    assert.equal(mixed.disks[2].nameRaw, null, 'a name that decodes needs no raw bytes beside it');
    assert.equal(mixed.disks[2].nameTitle, 'bytes: \\x89\\xB9\\x8Ay\\x83f\\x83B\\x83X\\x83N');
    const odd = await run.load(images('names.d88'));
    assert.equal(odd.disks[0].nameRaw, '(bytes: BAD \\xFF\\xFD NAME)');
  });

  it('quirks.d88: findings in plain words, their technical lines folded away', async () => {
    const listing = await run.load(images('quirks.d88'));
    assertCard('quirks.d88', listing.disks[0], reference('quirks'), false);
    const findings = listing.disks[0].findings;
    const crc = findings.find((f) => f.kind === 'crc-error');
    assert.ok(crc, JSON.stringify(findings));
    assert.match(crc.plain, /^One sector could not be read cleanly/);
    assert.match(crc.technical, /track 1, record 2, at byte [\d,]+: .*0xB0/);
    assert.ok(findings.some((f) => f.kind === 'name-unterminated'));
    assert.match(listing.overview, /The file ends with 256 bytes of filler after the last disk/);
    assert.equal(await run.page.evaluate(() => Array.from(document.querySelectorAll('.technical'))
      .every((d) => !d.open)), true, 'technical lines start folded');
    for (const text of [listing.overview, ...findings.map((f) => f.plain)]) {
      assert.doesNotMatch(text, /forgiving|DiskNo|neither/, 'no command-line words in the plain text');
    }
    const none = await run.load(images('diskA.d88'));
    assert.deepEqual(none.disks[0].findings, []);
    assert.equal(await run.page.textContent('#disk-0 .findings'), 'No problems found.');
  });

  it('forced kinds: handled as chosen, d88mus\'s files, and why a block cannot be read', async () => {
    await run.load(images('mixed-2.d88'));
    const asA = await run.force(1);
    assert.equal(asA.disks[0].kindLine, 'Handled as Disk A (chosen above). By its first sector it is not a music disk.');
    assert.equal(asA.disks[0].recognised, null, 'no "recognised" line for a forced kind');
    assertCard('mixed-2.d88 forced to Disk A', asA.disks[0], reference('mixed-2.as1'), true);
    const sample = await run.load(images('sample.d88'));
    assert.match(sample.disks[0].kindLine, /^Handled as Disk A \(chosen above\)\. Its first sector says so too\.$/);
    const diskA = await run.load(images('diskA.d88'));
    assert.equal(diskA.disks[0].kindLine, 'Handled as Disk A (chosen above). Its first sector says so too.');
    const asB = await run.force(2);
    assert.equal(asB.disks[0].kindLine, 'Handled as Disk B / User Disk (chosen above). By its first sector it is a Disk A.');
    assertCard('diskA.d88 forced to Disk B', asB.disks[0], reference('diskA.as2'), true);
    const big = await run.load(images('sectors512.d88'));
    assert.equal(big.status, 'sectors512.d88: 1 disk, handled as Disk B / User Disk, as chosen; no file could be read.');
    assert.match(big.overview, /^Even as the kind chosen above, no disk yields a file; each disk says why\. /);
    assert.deepEqual(big.disks[0].files.map((f) => f.item), ['MUS07: nothing to download, the sectors of track 0 ' +
      'are 512 bytes, and music files are stored in 256-byte sectors.']);
    const back = await run.force(0);
    assert.match(back.disks[0].kindLine, /^Not a music disk/);
    assert.equal(back.status, 'sectors512.d88: 1 disk, no music disk found.');
    assert.match(back.overview, /^If you know which kind .* choose it under "Disk kind" above\. .*d88info sectors512\.d88/);
  });

  it('a disk d88mus does not reach in the whole image says so, and offers what d88mus cuts from it alone', async () => {
    const listing = await run.load(images('unreached.d88'));
    assert.equal(listing.disks.length, 2);
    assert.equal(listing.disks[0].unreached, null);
    assert.match(listing.disks[1].unreached || '', /^d88mus run on the whole image does not reach this disk/);
    assertCard('unreached.d88 disk 1', listing.disks[1], reference('unreached-1'), false);
    assert.equal(assertEveryCard('unreached.d88', listing, images('unreached.d88'), 0), 0);
  });

  it('65 disks: each disk the reading keeps has its card; one past the 64th says d88mus does not reach it', async (t) => {
    const listing = await run.load(images('disks65.d88'));
    assert.equal(assertEveryCard('disks65.d88', listing, images('disks65.d88'), 0), 0);
    listing.disks.forEach((card, i) => assert.equal(card.name, 'DISK ' + i));
    listing.disks.slice(0, 64).forEach((card) => assert.equal(card.unreached, null));
    // Every disk is shown; d88mus, which reads 64, does not reach the 65th.
    assert.equal(listing.disks.length, 65);
    assert.match(listing.disks[64].unreached, /does not reach this disk \(it reads only the first 64 disks\)/);
  });

  it('files that are no image: what they are in browser words, by their content, no cards, no files', async () => {
    const cases = [
      ['empty.bin', /^empty\.bin is empty: there is nothing in it to read\. Choose a \.d88 file\.$/, ''],
      ['short.bin', /^short\.bin is a text file, not a disk image: choose a \.d88 file\.$/, ''],
      ['text.bin', /^text\.bin is a text file, not a disk image: choose a \.d88 file\.$/, ''],
      // A picture is told by its content, whatever its name.
      ['picture.d88', /^picture\.d88 is a PNG picture, not a disk image: choose a \.d88 file\.$/, ''],
      ['tiny.bin', /^tiny\.bin is not a D88 image: it is only 100 bytes long, and the header of one disk alone is 688 bytes\. Choose a \.d88 file\.$/, ''],
      ['archive.rar', /^archive\.rar is a RAR archive, which the page cannot open: unpack it, then choose the \.d88 file inside/, ''],
      // The command line only as a second hint.
      ['noise.bin', /^noise\.bin is not a D88 image: it does not start with a disk header\. Choose a \.d88 file\.$/,
        'If it should be one, the program d88info (it comes with d88mus) shows what it finds in it.'],
    ];
    for (const [name, message, overview] of cases) {
      await run.load(images('mixed.d88'));
      const listing = await run.load(images(name));
      assert.equal(listing.statusIsError, true, name);
      assert.match(listing.status, message);
      assert.doesNotMatch(listing.status, /d88info|d88mus/, name + ': no command in the message itself');
      assert.deepEqual([listing.disks.length, listing.overview, listing.allEnabled], [0, overview, false], name);
    }
  });

  it('the same file chosen again is read again; two files dropped at once are refused', async () => {
    const first = await run.load(images('diskA.d88'));
    assert.equal(await run.page.inputValue('#file'), '', 'the picker is emptied, so that the same file is a new choice');
    const again = await run.load(images('diskA.d88'));
    assert.equal(again.disks.length, first.disks.length);
    const { listing } = await run.drop('#disks', [images('diskB.d88'), images('mixed.d88')], false);
    assert.equal(listing.statusIsError, true);
    assert.match(listing.status, /^Drop one image at a time/);
    assert.match(listing.current, /^Showing diskA\.d88 /, 'the results and the label stay those of the file shown');
    assert.equal(listing.disks[0].name, 'TEST DISK A');
  });

  it('a drop while a file is read: the later file wins, the two never mix', async () => {
    const before = await run.runs();
    const one = await run.transfer([images('mixed.d88')]);
    const two = await run.transfer([images('diskB.d88')]);
    await run.page.evaluate(([a, b]) => {
      for (const transfer of [a, b]) {
        document.body.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
      }
    }, [one, two]);
    await run.waitRun(before);
    await run.page.waitForTimeout(300);
    const listing = await run.listing();
    assert.match(listing.current, /^Showing diskB\.d88 /);
    assert.deepEqual(listing.disks.map((d) => d.name), ['USER DISK']);
    assert.equal(await run.runs(), before + 1, 'the replaced file is never shown');
  });

  it('the keyboard reaches every control', async () => {
    await run.load(images('mixed.d88'));
    await run.page.evaluate(() => {
      for (const d of document.querySelectorAll('details')) d.open = true;
      document.activeElement.blur();
      window.scrollTo(0, 0);
    });
    const reached = new Set();
    for (let i = 0; i < 200; ++i) {
      await run.page.keyboard.press('Tab');
      reached.add(await run.page.evaluate(() => {
        const e = document.activeElement;
        e.dataset.reached = '1';
        return e.tagName;
      }));
    }
    const missed = await run.page.evaluate(() => Array.from(document.querySelectorAll(
      'button, select, a[href], summary'), (e) => (e.dataset.reached || !e.checkVisibility() ? null : e.outerHTML.slice(0, 80)))
      .filter((e) => e !== null));
    assert.deepEqual(missed, []);
    assert.ok(reached.has('SELECT') && reached.has('BUTTON') && reached.has('A') && reached.has('SUMMARY'));
    // Enter on the focused choose button opens the picker.
    await run.page.focus('#choose');
    assert.ok(await run.opensPicker(() => run.page.keyboard.press('Enter')));
  });

  it('a click anywhere in the box opens the picker', async () => {
    const box = await run.page.locator('#drop').boundingBox();
    assert.ok(await run.opensPicker(() => run.page.mouse.click(box.x + box.width - 8, box.y + box.height - 6)));
    assert.equal(await run.opensPicker(() => run.page.click('#summary')), false, 'a click elsewhere does not');
    // The box's border against the page: at least 3:1, as a control's edge needs.
    const ratio = await run.page.evaluate(() => {
      const luminance = (color) => {
        const [r, g, b] = color.match(/\d+/g).slice(0, 3).map((v) => {
          const c = Number(v) / 255;
          return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
        });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const edge = luminance(getComputedStyle(document.getElementById('drop')).borderTopColor);
      const ground = luminance(getComputedStyle(document.getElementById('bar')).backgroundColor);
      return (Math.max(edge, ground) + 0.05) / (Math.min(edge, ground) + 0.05);
    });
    assert.ok(ratio >= 3, 'the border\'s contrast is ' + ratio.toFixed(2) + ':1');
  });

  it('no horizontal scroll at 390 pixels, the controls stay in reach', async () => {
    const phone = await browser.newContext({ bypassCSP: true, viewport: { width: 390, height: 844 }, deviceScaleFactor: 1 });
    const page = new PageRun(await phone.newPage());
    await page.open(httpUrl);
    for (const name of ['mixed.d88', 'quirks.d88', 'names.d88', 'unreached.d88', 'sectors512.d88', 'text.bin']) {
      await page.load(images(name));
      await page.page.evaluate(() => {
        for (const d of document.querySelectorAll('details')) d.open = true;
      });
      const [scroll, client] = await page.page.evaluate(() =>
        [document.documentElement.scrollWidth, document.documentElement.clientWidth]);
      assert.ok(scroll <= client, name + ': ' + scroll + ' pixels wide in ' + client);
    }
    await page.load(images('mixed.d88'));
    await page.page.screenshot({ path: path.join(work, 'screenshot-390.png') });
    // The bar does not stick on a phone, where it would take a fifth of the
    // screen; the controls are at the top, a "Back to the list" away.
    assert.ok(await page.page.locator('#choose').isVisible());
    assert.equal(await page.page.evaluate(() => getComputedStyle(document.getElementById('bar')).position), 'static');
    await phone.close();
  });

  it('without JavaScript the page says what it is and why it needs it', async () => {
    const bare = await browser.newContext({ javaScriptEnabled: false });
    const page = await bare.newPage();
    await page.goto(httpUrl);
    const text = await page.evaluate(() => document.body.innerText);
    assert.match(text, /Cuts the music files/);
    assert.match(text, /This page needs JavaScript/);
    assert.doesNotMatch(text, /Loading|Starting/);
    assert.equal(await page.isVisible('#choose'), false, 'no control that cannot work');
    await bare.close();
  });

  it('shows no page or console error over these', () => {
    assert.deepEqual(run.takeErrors(), []);
  });

  // The fuzz corpus seeds and the benchmarks' crafted worst cases: each
  // gives cards or a clear message, no error, no hang, and every card's
  // files are d88mus's from that disk alone.
  const answers = async (image, timeout) => {
    let listing;
    try {
      listing = await run.load(image, timeout);
    } catch (error) {
      await run.open(httpUrl);  // a page that hangs is started afresh
      assert.fail(path.basename(image) + ': no answer within ' + timeout + ' ms: ' + error.message.split('\n')[0]);
    }
    assert.ok(['done', 'rejected'].includes(listing.state), listing.state);
    assert.ok(listing.disks.length > 0 || listing.statusIsError, listing.status);
    assert.notEqual(listing.status, '');
    assert.deepEqual(run.takeErrors(), []);
    return assertEveryCard(path.basename(image), listing, image, 0);
  };

  it('every fuzz corpus seed: cards or a message, each card d88mus\'s files', async (t) => {
    const seeds = fs.readdirSync(path.join(work, 'seeds')).sort();
    assert.ok(seeds.length > 0);
    let skipped = 0;
    for (const seed of seeds) skipped += await answers(path.join(work, 'seeds', seed), kStep);
    t.diagnostic(seeds.length + ' seeds; cards whose bytes alone d88mus reads as several disks: ' + skipped);
  });

  for (const heavy of ['chain64.d88', 'diskA64.d88', 'zero164.d88']) {
    it(heavy + ': answered, each card d88mus\'s files', async (t) => {
      const started = Date.now();
      await answers(path.join(work, 'heavy', heavy), 120000);
      t.diagnostic('answered and checked in ' + (Date.now() - started) + ' ms');
    });
  }

  it('64 disks: folded cards, a summary to jump by, a page of reasonable length', async (t) => {
    const before = await run.runs();
    const started = Date.now();
    await run.page.setInputFiles('#file', path.join(work, 'heavy', 'diskA64.d88'));
    await run.waitRun(before, 120000);
    t.diagnostic('the page answered in ' + (Date.now() - started) + ' ms');
    const shape = await run.page.evaluate(() => ({
      cards: document.querySelectorAll('details.disk').length,
      open: document.querySelectorAll('details.disk[open]').length,
      rows: document.querySelectorAll('#summary tbody tr').length,
      height: document.documentElement.scrollHeight,
    }));
    assert.deepEqual([shape.cards, shape.open, shape.rows], [64, 0, 64]);
    assert.ok(shape.height < 8000, 'the page is ' + shape.height + ' pixels long');
    await run.page.click('a.jump[data-disk="40"]');
    const got = await run.page.evaluate(() => {
      const card = document.getElementById('disk-40');
      const r = card.getBoundingClientRect();
      return { open: card.open, top: r.top, bar: document.getElementById('bar').getBoundingClientRect().bottom };
    });
    assert.ok(got.open && got.top >= got.bar - 1 && got.top < 800, JSON.stringify(got));
  });
});

// The renderer processes' resident memory (the page's, with its worker), in
// bytes.
async function rendererMemory(browserOf) {
  const cdp = await browserOf.newBrowserCDPSession();
  const { processInfo } = await cdp.send('SystemInfo.getProcessInfo');
  await cdp.detach();
  let total = 0;
  for (const process of processInfo) {
    if (process.type !== 'renderer') continue;
    try {
      const status = fs.readFileSync('/proc/' + process.id + '/status', 'utf8');
      total += Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]) * 1024;
    } catch (error) {
      // A renderer that ended meanwhile holds nothing.
    }
  }
  return total;
}

describe('memory after a large image', () => {
  it('is given back: a 323 MB image, then a small one', async (t) => {
    const own = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, timeout: 60000,
      args: ['--no-sandbox'] });
    try {
      const context = await own.newContext({ bypassCSP: true });
      const page = new PageRun(await context.newPage());
      await page.open(httpUrl);
      const mb = (n) => (n / 1048576).toFixed(0) + ' MB';
      const settled = async () => {
        const cdp = await context.newCDPSession(page.page);
        await cdp.send('HeapProfiler.collectGarbage');
        await cdp.detach();
        await page.page.waitForTimeout(500);
        return rendererMemory(own);
      };
      const start = await settled();
      let peak = 0;
      const before = await page.runs();
      await page.page.setInputFiles('#file', path.join(work, 'huge', 'huge.d88'));
      const polling = setInterval(async () => {
        peak = Math.max(peak, await rendererMemory(own));
      }, 200);
      try {
        await page.waitRun(before, 180000);
      } finally {
        clearInterval(polling);
      }
      const large = await settled();
      await page.load(images('diskA.d88'));
      const small = await settled();
      t.diagnostic('renderer memory: ' + mb(start) + ' at the start, ' + mb(peak) + ' at most while reading the 323 MB ' +
        'image, ' + mb(large) + ' with its results shown, ' + mb(small) + ' after a small image');
      assert.ok(small < start + 100 * 1048576, 'after the small image the renderer holds ' + mb(small) +
        ' (' + mb(start) + ' at the start)');
      assert.deepEqual(page.takeErrors(), []);
    } finally {
      await own.close();
    }
  });
});

describe('opened as file://', () => {
  common('file', fileUrl);
});
