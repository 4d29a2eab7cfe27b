// The page's own script: it hands the chosen file to a Web Worker that runs
// the C++ code (Module.readImage, web/glue.cc) and shows what comes back.
// It decides nothing about the image itself: the disks, kinds, files and
// findings are the C++ code's; the page names, words and offers them.
'use strict';
document.documentElement.classList.remove('nojs');

// Numbers as the page writes every size, offset and count: 1,234,567.
// (One formatter: Number.toLocaleString builds one per call, which a page
// of 64 disks feels.)
const numberFormat = new Intl.NumberFormat('en');

// The worker's code. It runs in a Web Worker made from a Blob of the zip
// reader (fflate), the npm package's module (its WebAssembly embedded) and this
// function, so that it needs no file of its own and works over file:// as
// well. Its one message in is {file, kind}; out go {type: 'ready'} once the
// module runs, {type: 'progress', done, total, phase} while it works,
// for each image read (the file, or each image in a zip) its disks in
// {type: 'disks', disks} and then the rest in {type: 'image', result},
// {type: 'zip', entries} for a zip, then {type: 'done'}; or
// {type: 'failed', error}; 'close' in ends it. The page uses a worker for
// one file only and ends it when the results are shown, so that its memory
// goes with it.
function workerMain() {
  'use strict';
  // The worker needs no network.
  self.fetch = undefined;
  const kChunk = 8 << 20;                // bytes read from the file at a time
  const kMaxBytes = 512 * 1024 * 1024;   // as in glue.cc
  let module = null;
  // instantiate: the npm package's module (its index.js, less its export
  // line), with the package's calls and the page's readImage.
  const started = instantiate().then((m) => {
    module = m;
    self.postMessage({ type: 'ready' });
  }, (error) => {
    self.postMessage({ type: 'failed', error: String(error), starting: true });
  });

  // What a file that holds no disk is, by its first bytes.
  function sniff(bytes) {
    const starts = (...values) => values.every((v, i) => bytes[i] === v);
    if (starts(0x89, 0x50, 0x4E, 0x47)) return 'png';
    if (starts(0xFF, 0xD8, 0xFF)) return 'jpeg';
    if (starts(0x47, 0x49, 0x46, 0x38)) return 'gif';
    if (starts(0x25, 0x50, 0x44, 0x46)) return 'pdf';
    if (starts(0x52, 0x61, 0x72, 0x21)) return 'rar';
    if (starts(0x37, 0x7A, 0xBC, 0xAF)) return '7z';
    if (starts(0x1F, 0x8B)) return 'gzip';
    if (bytes.length > 4 && bytes[2] === 0x2D && bytes[3] === 0x6C && bytes[4] === 0x68) return 'lzh';
    const head = bytes.subarray(0, 4096);
    if (head.length === 0) return null;
    // Text: tabs, line ends and printable characters only, as UTF-8 or
    // Shift_JIS (a character cut at the end of the head is no fault).
    if (!head.every((b) => b >= 0x20 || b === 0x09 || b === 0x0A || b === 0x0D)) return null;
    for (const encoding of ['utf-8', 'shift_jis']) {
      try {
        new TextDecoder(encoding, { fatal: true }).decode(head, { stream: true });
        return 'text';
      } catch (error) {
        // Not this one.
      }
    }
    return null;
  }

  function isZip(bytes) {
    return bytes.length >= 4 && bytes[0] === 0x50 && bytes[1] === 0x4B &&
      ((bytes[2] === 0x03 && bytes[3] === 0x04) || (bytes[2] === 0x05 && bytes[3] === 0x06));
  }

  function sameBytes(a, b) {
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
    return true;
  }

  // Whether d88mus cuts the same from two readings of a disk.
  function sameCut(a, b) {
    if (a.kind !== b.kind || a.blocks.length !== b.blocks.length) return false;
    return a.blocks.every((x, i) => {
      const y = b.blocks[i];
      return x.name === y.name && x.written === y.written && x.note === y.note && sameBytes(x.data, y.data);
    });
  }

  // One image: the reading, and where the repaired reading (the image
  // d88edit fix writes) gives a disk other files, that disk's repaired
  // cut and the repaired image.
  function readOne(bytes, name, kind) {
    const result = module.readImage(bytes, kind);
    result.name = name;
    if (result.disks.length === 0) result.sniff = sniff(bytes);
    const framing = result.findings.some((f) => f.framing) ||
      result.disks.some((d) => d.findings.some((f) => f.framing));
    if (framing) {
      const repair = module.fix(bytes, false);
      if (repair.image) {
        const fixed = module.readImage(repair.image, kind);
        for (const disk of result.disks) {
          const other = fixed.disks.find((d) => d.index === disk.index);
          if (other && !sameCut(disk, other)) {
            disk.repaired = { kind: other.kind, ownKind: other.ownKind, kindName: other.kindName, blocks: other.blocks };
          }
        }
        if (result.disks.some((d) => d.repaired)) result.repairedImage = repair.image;
      }
    }
    return result;
  }

  // An image's disks go a few at a time, so that the page takes each
  // message in a short task; then the rest of the result.
  function post(result) {
    const kDisksPerMessage = 16;
    const disks = result.disks;
    for (let at = 0; at < disks.length; at += kDisksPerMessage) {
      const part = disks.slice(at, at + kDisksPerMessage);
      const buffers = [];
      for (const disk of part) {
        for (const block of disk.blocks.concat(disk.repaired ? disk.repaired.blocks : [])) buffers.push(block.data.buffer);
      }
      self.postMessage({ type: 'disks', disks: part }, buffers);
    }
    result.disks = [];
    self.postMessage({ type: 'image', result }, result.repairedImage ? [result.repairedImage.buffer] : []);
  }

  // Every file in a zip is read; those that hold no disk are named back
  // with what they are.
  function readZip(bytes, kind) {
    const entries = [];
    fflate.unzipSync(bytes, {
      filter(file) {
        if (!file.name.endsWith('/') && !file.name.startsWith('__MACOSX/')) {
          entries.push({ name: file.name, size: file.originalSize });
        }
        return false;
      },
    });
    const listed = [];
    entries.forEach((entry, i) => {
      self.postMessage({ type: 'progress', phase: 'zip', done: i, total: entries.length, entry: entry.name });
      const item = { name: entry.name, size: entry.size };
      listed.push(item);
      if (entry.size > kMaxBytes) {
        item.problem = 'too-large';
        return;
      }
      let data;
      try {
        data = fflate.unzipSync(bytes, { filter: (file) => file.name === entry.name })[entry.name];
      } catch (error) {
        item.problem = 'unpack';
        return;
      }
      const result = readOne(data, entry.name, kind);
      item.disks = result.disks.length;
      item.sniff = result.sniff || null;
      if (result.disks.length > 0) post(result);
    });
    self.postMessage({ type: 'zip', entries: listed });
  }

  self.onmessage = async (event) => {
    // The page is done with it: a worker that ends itself gives back its
    // memory on its own thread, not on the page's.
    if (event.data === 'close') {
      self.close();
      return;
    }
    await started;
    if (module === null) return;
    const { file, kind } = event.data;
    try {
      const total = file.size;
      const bytes = new Uint8Array(total);
      const reader = new FileReaderSync();
      for (let at = 0; at < total; at += kChunk) {
        const end = Math.min(at + kChunk, total);
        bytes.set(new Uint8Array(reader.readAsArrayBuffer(file.slice(at, end))), at);
        self.postMessage({ type: 'progress', phase: 'load', done: end, total });
      }
      self.postMessage({ type: 'progress', phase: 'read', done: total, total });
      if (isZip(bytes)) readZip(bytes, kind);
      else post(readOne(bytes, file.name, kind));
      self.postMessage({ type: 'done' });
    } catch (error) {
      self.postMessage({ type: 'failed', error: String(error) });
    }
  };
}

(function () {
  const kMaxBytes = 512 * 1024 * 1024;  // as in glue.cc
  const kFoldFrom = 5;                  // disks from which cards start folded
  const kTechnicalLines = 50;           // technical lines listed per kind
  const kSliceMs = 12;                  // main-thread work between two frames
  const kProgressAfterMs = 150;         // quick work shows no progress bar
  const kindNames = ['not a music disk', 'Disk A', 'Disk B / User Disk'];
  const $ = (id) => document.getElementById(id);
  const fileInput = $('file');
  const drop = $('drop');
  const bar = $('bar');
  const currentLabel = $('current');
  const overlay = $('overlay');
  const kindSelect = $('kind');
  const allButton = $('download-all');
  const startOverButton = $('start-over');
  const workBox = $('work');
  const progress = $('progress');
  const cancelButton = $('cancel');
  const statusLine = $('status');
  const overview = $('overview');
  const disksView = $('disks');

  // The worker's script: the zip reader, the module and workerMain, as one
  // Blob (made once; each worker is a new one from it).
  const workerUrl = URL.createObjectURL(new Blob([
    $('fflate').textContent, '\n;', $('module').textContent, '\n;(', workerMain.toString(), ')();\n',
  ], { type: 'text/javascript' }));

  let spare = null;        // {worker, ready}: a worker started for the next file
  let job = null;          // {worker, mine}: the worker reading the file now
  let current = null;      // {file, name, size, fresh}: the file shown or being read
  let shown = null;        // {name, zip, images: [{stem, result, prefix}]}: what is on screen
  let urls = [];           // object URLs of the links on screen
  // Links whose object URL is not made yet, with their bytes: a card's
  // links get theirs when it is first opened (each URL costs the browser a
  // round trip, which 448 links of a 64-disk image feel).
  let unarmed = new Map();
  let runs = 0;
  let generation = 0;      // each file read and each run has its own; a later one wins

  function spawn() {
    const worker = new Worker(workerUrl);
    const ready = new Promise((resolve, reject) => {
      worker.onmessage = (event) => {
        if (event.data.type === 'ready') resolve();
        else reject(new Error(event.data.error));
      };
      worker.onerror = (event) => {
        event.preventDefault();
        reject(new Error(event.message || 'the worker did not start'));
      };
    });
    ready.catch(() => {});
    return { worker, ready };
  }

  function takeWorker() {
    const taken = spare || spawn();
    spare = null;
    return taken;
  }

  // A worker for the next file, once the page is idle.
  function restock() {
    if (spare === null) spare = spawn();
  }

  // Ends the worker of the file being read; done: its results are shown,
  // and it ends itself (ended from here after a while all the same).
  function endJob(done) {
    if (job !== null) {
      const { worker } = job;
      if (done) {
        worker.postMessage('close');
        setTimeout(() => worker.terminate(), 5000);
      } else {
        worker.terminate();
      }
    }
    job = null;
    workBox.hidden = true;
  }

  function setState(state) {
    document.body.dataset.state = state;
  }

  function status(text, isError) {
    statusLine.textContent = text;
    statusLine.className = isError ? 'error' : '';
  }

  function finish(state) {
    runs += 1;
    document.body.dataset.runs = String(runs);
    setState(state);
  }

  function clearView() {
    for (const url of urls) URL.revokeObjectURL(url);
    urls = [];
    unarmed = new Map();
    shown = null;
    overview.textContent = '';
    disksView.textContent = '';
    allButton.disabled = true;
  }

  function el(tag, attrs, ...children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attrs || {})) {
      if (key === 'class') node.className = value;
      else node.setAttribute(key, value);
    }
    for (const child of children) {
      if (child !== null && child !== undefined) node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  const number = (n) => numberFormat.format(n);
  const plural = (n, word) => number(n) + ' ' + word + (n === 1 ? '' : 's');
  const hex = (n) => '0x' + n.toString(16).toUpperCase().padStart(2, '0');
  const nextFrame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

  // The file name without its folders and extension, as d88edit split
  // takes it.
  function stemOf(name) {
    const base = name.slice(name.lastIndexOf('/') + 1);
    const dot = base.lastIndexOf('.');
    return dot > 0 ? base.slice(0, dot) : base;
  }

  // A disk's index padded to the width of the image's highest index, as
  // d88edit split names its images.
  function padded(index, count) {
    return String(index).padStart(String(Math.max(count - 1, 0)).length, '0');
  }

  // What a disk's files are called on download: the exact name for a
  // one-disk image, STEM.N.NAME when several disks could offer that name.
  // The repaired reading's carry "-fixed" after the stem, as the image
  // d88edit fix writes would be called.
  function downloadName(image, disk, block, repaired) {
    const count = image.result.disks.length;
    const stem = image.stem + (repaired ? '-fixed' : '');
    if (count > 1) return stem + '.' + padded(disk.index, count) + '.' + block.name;
    // Inside a zip, images could offer the same name.
    return repaired || (shown && shown.zip) ? stem + '.' + block.name : block.name;
  }

  // The name as the browser decodes Shift_JIS, and the raw bytes when it
  // does not decode cleanly (a byte no character has, or a control code).
  const strictDecoder = new TextDecoder('shift_jis', { fatal: true });
  const decoder = new TextDecoder('shift_jis');
  // The first Shift_JIS decoding loads its tables: done now, not while a
  // page of results is being drawn.
  strictDecoder.decode(new Uint8Array([0x83, 0x41]));
  function diskName(bytes) {
    const raw = Array.from(bytes, (b) => (b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : '\\x' + hex(b).slice(2))).join('');
    let text;
    let clean = true;
    try {
      text = strictDecoder.decode(bytes);
    } catch (error) {
      text = decoder.decode(bytes);
      clean = false;
    }
    // eslint-disable-next-line no-control-regex
    if (/[\u0000-\u001F\u007F-\u009F]/.test(text)) clean = false;
    return { text, raw, clean };
  }

  function nameView(disk) {
    const name = diskName(disk.nameBytes);
    if (disk.nameBytes.length === 0) return el('span', { class: 'name none' }, '(no name)');
    const plain = Array.from(disk.nameBytes).every((b) => b >= 0x20 && b < 0x7F);
    const view = el('span', plain ? { class: 'name' } : { class: 'name', lang: 'ja', title: 'bytes: ' + name.raw },
      name.text);
    if (name.clean) return view;
    return el('span', {}, view, ' ', el('span', { class: 'raw' }, '(bytes: ' + name.raw + ')'));
  }

  // "disk 3, SAMPLE" (and the image, inside a zip): what a screen reader
  // says to tell a disk's controls from another's.
  function diskLabel(image, disk) {
    const name = disk.nameBytes.length ? diskName(disk.nameBytes).text : '';
    return 'disk ' + disk.index + (name ? ', ' + name : '') + (shown && shown.zip ? ', in ' + image.result.name : '');
  }

  function forced() {
    return Number(kindSelect.value);
  }

  // Why a block's run yielded nothing, from what its first track holds.
  function whyUnread(block) {
    const why = block.why || {};
    if (why.readError) return 'the file could not be read there';
    if (!why.records) return 'track ' + block.track + ' is not on this disk';
    if (!why.sizes.includes(256)) {
      return 'the sectors of track ' + block.track + ' are ' + why.sizes.map(number).join(' and ') +
        ' bytes, and music files are stored in 256-byte sectors';
    }
    return 'track ' + block.track + ' has no 256-byte sector ' + block.sector;
  }

  function fileItem(image, disk, block, repaired) {
    if (!block.written) {
      return el('li', { class: 'absent', 'data-file': block.name },
        block.name + ': nothing to download, ' + whyUnread(block) + '.');
    }
    const name = downloadName(image, disk, block, repaired);
    const link = el('a', {
      class: repaired ? 'mus fixed' : 'mus', download: name,
      'data-disk': String(disk.index), 'data-file': block.name,
      'aria-label': block.name + ' of ' + diskLabel(image, disk) + (repaired ? ', from the repaired reading' : ''),
      title: 'Download ' + block.name + ' of disk ' + disk.index + (repaired ? ' (repaired)' : '') + ' as ' + name,
    }, block.name);
    unarmed.set(link, block.data);
    // The pieces apart by words, not by margins, so that they read apart.
    const item = el('li', { 'data-file': block.name }, link, ' ',
      el('span', { class: 'size' }, plural(block.size, 'byte')));
    if (name !== block.name) item.append(', ', el('span', { class: 'saved' }, 'saved as ' + name));
    if (block.note) item.append(', ', el('span', { class: 'note' }, block.note));
    return item;
  }

  // Findings grouped by kind: one plain sentence each, the technical lines
  // (what, where, how d88mus and the page read it) folded under it.
  function groups(findings) {
    const byKind = new Map();
    for (const f of findings) {
      if (!byKind.has(f.kind)) byKind.set(f.kind, { kind: f.kind, count: 0, listed: [], more: 0 });
      const group = byKind.get(f.kind);
      group.count += f.count;
      if (f.omitted) group.more += f.count;
      else group.listed.push(f);
    }
    return Array.from(byKind.values());
  }

  function problemCount(findings) {
    return findings.reduce((n, f) => n + f.count, 0);
  }

  function technical(f) {
    const where = [];
    if (f.track >= 0) where.push('track ' + f.track);
    if (f.record >= 0) where.push('record ' + f.record);
    if (f.offset >= 0) where.push('at byte ' + number(f.offset));
    return f.kind + (where.length ? ', ' + where.join(', ') : '') + ': ' + f.meaning +
      (f.strict ? '. d88mus ' + f.strict : '') + (f.repair ? '. The page ' + f.repair : '') + '.';
  }

  // plain: the sentence of each kind, from the C++ code (report/).
  function findingsView(findings, plain, whose, label) {
    const box = el('section', { class: 'findings', 'aria-label': label });
    if (findings.length === 0) {
      box.append(el('p', { class: 'none' }, 'No problems found.'));
      return box;
    }
    box.append(el('h3', {}, 'Problems ' + whose + ' (' + number(problemCount(findings)) + ')'));
    const list = el('ul', {});
    for (const group of groups(findings)) {
      const lines = el('ul', {});
      for (const f of group.listed.slice(0, kTechnicalLines)) lines.append(el('li', { class: 'line' }, technical(f)));
      const more = group.count - Math.min(group.listed.length, kTechnicalLines);
      if (more > 0) lines.append(el('li', { class: 'line' }, '… and ' + number(more) + ' more (d88info lists them all)'));
      list.append(el('li', { class: 'finding', 'data-kind': group.kind, 'data-count': String(group.count) },
        el('p', { class: 'plain' }, plain[group.kind]),
        el('details', { class: 'technical' }, el('summary', {}, 'Technical details'), lines)));
    }
    box.append(list);
    return box;
  }

  function kindLine(disk) {
    const own = kindNames[disk.ownKind];
    if (forced() !== 0) {
      return el('p', { class: 'kindline' }, 'Handled as ' + kindNames[disk.kind] + ' (chosen above). ' +
        (disk.ownKind === disk.kind ? 'Its first sector says so too.'
          : disk.ownKind === 0 ? 'By its first sector it is not a music disk.'
            : 'By its first sector it is a ' + own + '.'));
    }
    if (disk.kind === 0) {
      return el('p', { class: 'kindline' }, 'Not a music disk: its first sector carries the mark of neither ' +
        'Disk A nor Disk B / User Disk.');
    }
    return el('p', { class: 'kindline' }, 'A ' + own + ', recognised by its first sector. d88mus says ',
      el('span', { class: 'recognised', lang: 'ja' }, disk.kindName + ' を認識しました.'));
  }

  function written(cut) {
    return cut.blocks.filter((b) => b.written);
  }

  function filesText(disk) {
    const n = written(disk).length;
    const short = written(disk).filter((b) => b.note).length;
    return n === 0 ? 'no files' : plural(n, 'file') + (short ? ' (' + short + ' short)' : '');
  }

  function arm(card) {
    if (!card.open) return;
    for (const link of card.querySelectorAll('a.mus:not([href])')) {
      const url = URL.createObjectURL(new Blob([unarmed.get(link)], { type: 'application/octet-stream' }));
      unarmed.delete(link);
      urls.push(url);
      link.href = url;
    }
  }

  // What the repaired reading gives a disk that d88mus reads otherwise:
  // said at once, with its files, each marked as the repaired reading's.
  function repairedView(image, disk) {
    const fixed = disk.repaired;
    const files = written(fixed).length;
    const mark = fixed.ownKind !== 0 ? kindNames[fixed.ownKind] : null;
    let why;
    if (disk.ownKind === 0 && mark) {
      why = 'This disk carries the ' + mark + ' mark, but its header is damaged, so d88mus cannot find it.';
    } else if (files > written(disk).length) {
      why = 'This disk\'s header is damaged, so d88mus finds only part of it.';
    } else {
      why = 'This disk\'s header is damaged, so d88mus reads it otherwise than it is.';
    }
    const box = el('section', { class: 'repaired', 'aria-label': 'The repaired reading of ' + diskLabel(image, disk) },
      el('p', { class: 'repair-why' }, why + ' Repaired, as d88edit fix repairs it, ' +
        (files ? 'it gives ' + plural(files, 'file') : 'it gives no file either') +
        (fixed.kind !== 0 ? ' as a ' + kindNames[fixed.kind] : '') +
        ': these are not what d88mus cuts from the image as it is, but what it cuts from the repaired image.'));
    if (fixed.blocks.length) {
      const list = el('ul', { class: 'files', 'aria-label': 'Files of the repaired ' + diskLabel(image, disk) });
      for (const block of fixed.blocks) list.append(fileItem(image, disk, block, true));
      box.append(list);
    }
    return box;
  }

  function diskView(image, disk, count) {
    const many = count > 1;
    const problems = problemCount(disk.findings);
    const label = diskLabel(image, disk);
    const card = el('details', { class: 'disk', id: image.prefix + 'disk-' + disk.index,
      'data-disk': String(disk.index), 'data-kind': String(disk.kind),
      'data-offset': String(disk.offset), 'data-length': String(disk.length),
      'aria-label': label.charAt(0).toUpperCase() + label.slice(1) });
    if (count < kFoldFrom) card.open = true;
    card.addEventListener('toggle', () => arm(card));
    card.append(el('summary', {}, el('h2', {}, 'Disk ' + disk.index), ' ', nameView(disk), ' — ',
      el('span', { class: 'gist' }, kindNames[disk.kind] + ', ' + filesText(disk) +
        (disk.repaired ? ', ' + plural(written(disk.repaired).length, 'file') + ' repaired' : '') +
        (problems ? ', ' + plural(problems, 'problem') : ''))));
    card.append(kindLine(disk));
    if (disk.repaired) card.append(repairedView(image, disk));
    if (!disk.reached) {
      card.append(el('p', { class: 'unreached' }, 'd88mus run on the whole image does not reach this disk (' +
        (disk.index >= image.result.maxDisks ? 'it reads only the first ' + image.result.maxDisks + ' disks'
          : 'it finds the disks of this image at other places') +
        '). The files here are what d88mus cuts from this disk alone, as d88edit split writes it.'));
    }
    card.append(el('dl', {},
      el('dt', {}, 'Name'), el('dd', {}, nameView(disk)),
      el('dt', {}, 'Media'), el('dd', { class: 'media' }, disk.mediaText),
      el('dt', {}, 'Write protect'), el('dd', { class: 'wp' }, disk.writeProtectText),
      el('dt', {}, 'In the file'), el('dd', {}, plural(disk.length, 'byte') + ' from byte ' + number(disk.offset))));
    if (disk.blocks.length > 0) {
      const files = el('ul', { class: 'files', 'aria-label': 'Files of ' + label });
      for (const block of disk.blocks) files.append(fileItem(image, disk, block, false));
      card.append(files);
      if (many && written(disk).length > 0) {
        card.append(el('p', {}, el('button', { type: 'button', class: 'disk-zip', 'data-disk': String(disk.index),
          'data-image': image.prefix },
        'Download disk ' + disk.index + ' (' + image.stem + '.' + padded(disk.index, count) + '.zip)')));
      }
    }
    card.append(findingsView(disk.findings, disk.plain, 'on this disk', 'Problems on ' + label));
    if (many) {
      card.append(el('p', { class: 'back' }, el('a', { href: '#' + image.prefix + 'summary' }, 'Back to the list of disks')));
    }
    return card;
  }

  // "62 Disk A, 2 not music disks; 434 files": the image at a glance.
  function totalsLine(disks) {
    const counts = [0, 0, 0];
    for (const disk of disks) counts[disk.kind] += 1;
    const parts = [];
    if (counts[1]) parts.push(number(counts[1]) + ' Disk A');
    if (counts[2]) parts.push(number(counts[2]) + ' Disk B / User Disk');
    if (counts[0]) parts.push(number(counts[0]) + ' not ' + (counts[0] === 1 ? 'a music disk' : 'music disks'));
    const files = disks.reduce((n, d) => n + written(d).length, 0);
    return el('p', { class: 'totals' }, parts.join(', ') + '; ' + plural(files, 'file') + '.');
  }

  // The table, its rows added by summaryRow (a slice at a time).
  function summaryTable(image, disks) {
    return el('table', { id: image.prefix + 'summary', class: 'summary' },
      el('caption', { class: 'totals' }, totalsLine(disks).textContent),
      el('thead', {}, el('tr', {}, ...['Disk', 'Name', 'Kind', 'Files', 'Problems'].map((h) => el('th', { scope: 'col' }, h)))),
      el('tbody', {}));
  }

  function summaryRow(image, disk) {
    const problems = problemCount(disk.findings);
    return el('tr', {},
        el('td', {}, el('a', { href: '#' + image.prefix + 'disk-' + disk.index, class: 'jump', 'data-disk': String(disk.index) },
          'Disk ' + disk.index)),
        el('td', {}, nameView(disk)),
        el('td', {}, kindNames[disk.kind] + (forced() !== 0 ? ' (chosen)' : '')),
        el('td', {}, filesText(disk) + (disk.repaired ? '; ' + plural(written(disk.repaired).length, 'file') + ' repaired' : '')),
      el('td', {}, problems ? number(problems) : 'none'));
  }

  const kindOfFile = {
    png: 'a PNG picture', jpeg: 'a JPEG picture', gif: 'a GIF picture', pdf: 'a PDF document',
    text: 'a text file', rar: 'a RAR archive', '7z': 'a 7-Zip archive', gzip: 'a gzip archive',
    lzh: 'an LZH archive',
  };
  const archives = ['rar', '7z', 'gzip', 'lzh'];

  // Why a file with no disks is not an image, in plain words; hint: the
  // command-line way, said second.
  function notImage(name, result) {
    if (result.problem === 'too-large') return { text: name + ' is too large for the page (more than 512 MB); use the program d88mus instead.' };
    if (result.problem === 'memory') return { text: 'There is not enough memory to read ' + name + '.' };
    if (result.imageSize === 0) return { text: name + ' is empty: there is nothing in it to read. Choose a .d88 file.' };
    if (archives.includes(result.sniff)) {
      return { text: name + ' is ' + kindOfFile[result.sniff] + ', which the page cannot open: unpack it, then choose the .d88 file inside (or make a .zip of it).' };
    }
    if (result.sniff) return { text: name + ' is ' + kindOfFile[result.sniff] + ', not a disk image: choose a .d88 file.' };
    if (result.imageSize < result.headerSize) {
      return { text: name + ' is not a D88 image: it is only ' + plural(result.imageSize, 'byte') +
        ' long, and the header of one disk alone is ' + number(result.headerSize) + ' bytes. Choose a .d88 file.' };
    }
    return { text: name + ' is not a D88 image: it does not start with a disk header. Choose a .d88 file.',
      hint: 'If it should be one, the program d88info (it comes with d88mus) shows what it finds in it.' };
  }

  // The image ends inside its last disk, which its size field says goes on.
  function cutShort(result) {
    const last = result.disks[result.disks.length - 1];
    if (!last || last.offset + last.length !== result.imageSize || last.sizeField <= last.length) return null;
    return 'ends after ' + plural(result.imageSize, 'byte') + ', inside track ' + last.lastTrack +
      (result.disks.length > 1 ? ' of disk ' + last.index : '') + ': it seems cut short; get it again';
  }

  function imageFiles(result) {
    return result.disks.reduce((n, d) => n + written(d).length, 0);
  }

  function repairedFiles(result) {
    return result.disks.reduce((n, d) => n + (d.repaired ? written(d.repaired).length : 0), 0);
  }

  // The overview of one image: hints, its findings, its summary.
  function imageOverview(image, into) {
    const { result } = image;
    const disks = result.disks;
    const files = imageFiles(result);
    const fixed = repairedFiles(result);
    const short = cutShort(result);
    if (short) {
      into.append(el('p', { class: 'error cut-short' }, 'The file ' + short + '. What it holds up to there is below.'));
    }
    if (result.repairedImage) {
      into.append(el('p', { class: 'repaired-image' }, 'The image\'s header is damaged; repaired, as d88edit fix ' +
        'repairs it, it gives ' + plural(fixed, 'file') + ' more than d88mus finds. ',
      el('button', { type: 'button', class: 'fixed-image', 'data-image': image.prefix },
        'Download the repaired image (' + image.stem + '-fixed.d88)')));
    }
    if (files === 0 && fixed === 0) {
      into.append(el('p', { class: 'hint' }, (forced() === 0
        ? 'If you know which kind of music disk this is, choose it under "Disk kind" above.'
        : 'Even as the kind chosen above, no disk yields a file; each disk says why.') +
        ' For the full picture of the image, run ',
      el('code', {}, 'd88info ' + result.name), ' (it comes with d88mus).'));
    }
    if (disks.length > 1 && files > 0) {
      into.append(el('p', { class: 'naming' }, 'Each file is saved with the image\'s name and its disk\'s number in front (',
        el('code', {}, image.stem + '.' + padded(0, disks.length) + '.MUS00'),
        '), so that the files of different disks cannot overwrite each other. Inside the zips they keep ' +
        'their exact names, one folder per disk in "Download all".'));
    }
    if (result.incomplete) {
      into.append(el('p', { class: 'error' }, 'The image could not be read whole (out of memory): ' +
        'the problems listed are not all there are.'));
    }
    if (result.findings.length > 0) {
      into.append(findingsView(result.findings, result.plain, 'of the file as a whole', 'Problems of the file as a whole'));
    }
    if (disks.length > 1) {
      // "Download all" of one kind, where the image holds other disks too.
      const kinds = [1, 2].filter((k) => disks.some((d) => d.kind === k && written(d).length > 0));
      if (kinds.length > 0 && disks.some((d) => d.kind !== kinds[0])) {
        into.append(el('p', { class: 'kind-zips' }, ...kinds.map((k) => el('button', { type: 'button',
          class: 'kind-zip', 'data-image': image.prefix, 'data-kind': String(k) },
        'Download the ' + kindNames[k] + ' files (' + kindZipName(image, k) + ')'))));
      }
      into.append(summaryTable(image, disks));
    }
  }

  function kindZipName(image, kind) {
    return image.stem + '-' + (kind === 1 ? 'DiskA' : 'DiskB') + '-MUS.zip';
  }

  // The zip entries of an image's files, one folder per disk when there
  // are several (named as the per-disk zips are), the exact names inside;
  // top: a folder around them all. Only the disks keep says.
  function zipEntries(image, top, keep, entries) {
    const disks = image.result.disks;
    for (const disk of disks) {
      if (!keep(disk)) continue;
      const folder = top + (disks.length > 1 ? image.stem + '.' + padded(disk.index, disks.length) + '/' : '');
      for (const block of written(disk)) entries[folder + block.name] = block.data;
    }
    return entries;
  }

  function forcedText() {
    return forced() !== 0 ? 'handled as ' + kindNames[forced()] + ', as chosen; ' : '';
  }

  function imageStatus(result) {
    const files = imageFiles(result);
    const fixed = repairedFiles(result);
    return plural(result.disks.length, 'disk') + ', ' + forcedText() +
      (files > 0 ? plural(files, 'file') + ' to download'
        : forced() === 0 ? 'no music disk found' : 'no file could be read') +
      (fixed > 0 ? '; the repaired reading gives ' + plural(fixed, 'file') : '');
  }

  // Shows what the worker read: one image, or the images of a zip. Cards
  // are added a slice at a time, so that the page keeps drawing.
  async function render(name, images, zip, mine) {
    clearView();
    shown = { name, zip: zip !== null, images: [] };
    if (zip === null) {
      const result = images[0];
      const image = { stem: stemOf(name), result, prefix: '' };
      if (result.disks.length === 0) {
        const why = notImage(name, result);
        status(why.text, true);
        if (why.hint) overview.append(el('p', { class: 'hint' }, why.hint));
        return 'rejected';
      }
      shown.images.push(image);
      imageOverview(image, overview);
    } else {
      const readable = zip.entries.filter((e) => e.disks > 0);
      if (readable.length === 0) {
        status(name + ' is a zip archive with no D88 image inside' + (zip.entries.length
          ? ' (it holds ' + zip.entries.slice(0, 5).map((e) => e.name).join(', ') + (zip.entries.length > 5 ? ', …' : '') + ')'
          : ' (it is empty)') + ': choose a .d88 file, or a zip that holds one.', true);
        return 'rejected';
      }
      const others = zip.entries.filter((e) => !(e.disks > 0));
      overview.append(el('p', { class: 'zip-contents' }, name + ' holds ' + plural(readable.length, 'D88 image') + ': ' +
        readable.map((e) => e.name).join(', ') + '.' + (others.length ? ' Not read as images: ' +
        others.map((e) => e.name + ' (' + (e.problem === 'too-large' ? 'too large'
          : e.problem === 'unpack' ? 'cannot be unpacked' : e.sniff ? kindOfFile[e.sniff] : 'no disk header') + ')').join(', ') + '.' : '')));
      images.forEach((result, i) => {
        const image = { stem: stemOf(result.name), result, prefix: 'i' + (i + 1) + '-' };
        shown.images.push(image);
        const section = el('section', { class: 'image', id: image.prefix + 'image', 'aria-label': result.name + ' in ' + name },
          el('h2', {}, result.name), el('p', { class: 'image-status' }, imageStatus(result) + '.'));
        imageOverview(image, section);
        overview.append(section);
      });
    }
    // The summary rows and the cards: one image's under the overview, a
    // zip's each in its own section.
    await nextFrame();
    if (mine !== generation) return null;
    let started = performance.now();
    const slices = async (items, make, into) => {
      let fragment = document.createDocumentFragment();
      for (const item of items) {
        fragment.append(make(item));
        if (performance.now() - started > kSliceMs) {
          into.append(fragment);
          fragment = document.createDocumentFragment();
          await nextFrame();
          if (mine !== generation) return false;
          started = performance.now();
        }
      }
      into.append(fragment);
      return true;
    };
    for (const image of shown.images) {
      const disks = image.result.disks;
      const table = overview.querySelector('#' + image.prefix + 'summary tbody');
      if (table && !(await slices(disks, (disk) => summaryRow(image, disk), table))) return null;
      const into = zip === null ? disksView : overview.querySelector('#' + image.prefix + 'image');
      if (!(await slices(disks, (disk) => diskView(image, disk, disks.length), into))) return null;
    }
    for (const card of document.querySelectorAll('details.disk[open]')) arm(card);
    const files = shown.images.reduce((n, image) => n + imageFiles(image.result), 0);
    allButton.disabled = files === 0;
    if (zip === null) {
      const result = images[0];
      const short = cutShort(result);
      status(name + ': ' + imageStatus(result) + (short ? '. The file ' + short : '') + '.', short !== null);
    } else {
      status(name + ': ' + plural(images.length, 'D88 image') + ', ' + forcedText() +
        plural(files, 'file') + ' to download.', false);
    }
    return 'done';
  }

  function showCurrent(name, size) {
    currentLabel.textContent = '';
    currentLabel.append('Showing ', el('strong', { id: 'current-name' }, name), ' (' + plural(size, 'byte') + ')');
  }

  function showProgress(data) {
    if (data.phase === 'load') {
      progress.max = data.total;
      progress.value = data.done;
      progress.setAttribute('aria-valuetext', number(data.done) + ' of ' + plural(data.total, 'byte') + ' read');
    } else if (data.phase === 'zip') {
      progress.max = data.total;
      progress.value = data.done;
      status('Reading ' + data.entry + ' in ' + current.name + ' (' + number(data.done + 1) + ' of ' + number(data.total) + ')…', false);
    } else {
      // The reading of the image itself, in one call: no measure of it.
      progress.removeAttribute('value');
      progress.setAttribute('aria-valuetext', 'reading the disks');
      status('Reading the disks of ' + current.name + '…', false);
    }
  }

  // Reads the current file in a worker of its own; a later file, choice,
  // Cancel or Start over ends it.
  async function run() {
    if (current === null) return;
    endJob();
    const mine = ++generation;
    setState('busy');
    status('Reading ' + current.name + '…', false);
    const taken = takeWorker();
    job = { worker: taken.worker, mine };
    const shownAfter = setTimeout(() => {
      if (job && job.mine === mine) workBox.hidden = false;
    }, kProgressAfterMs);
    progress.max = Math.max(current.size, 1);
    progress.value = 0;
    const images = [];
    let disks = [];
    let zip = null;
    let outcome;
    try {
      await taken.ready;
      if (mine !== generation) return;
      outcome = await new Promise((resolve) => {
        taken.worker.onmessage = (event) => {
          const data = event.data;
          if (mine !== generation) return;
          if (data.type === 'progress') showProgress(data);
          else if (data.type === 'disks') disks = disks.concat(data.disks);
          else if (data.type === 'image') {
            data.result.disks = disks;
            disks = [];
            images.push(data.result);
          }
          else if (data.type === 'zip') zip = data;
          else if (data.type === 'done') resolve({ ok: true });
          else if (data.type === 'failed') resolve({ ok: false, error: data.error });
        };
        taken.worker.onerror = (event) => {
          event.preventDefault();
          resolve({ ok: false, error: event.message || 'the worker stopped' });
        };
        taken.worker.postMessage({ file: current.file, kind: forced() });
      });
    } catch (error) {
      outcome = { ok: false, error: String(error.message || error), starting: true };
    }
    clearTimeout(shownAfter);
    if (mine !== generation) return;
    workBox.hidden = true;
    showCurrent(current.name, current.size);
    if (current.fresh) window.scrollTo(0, 0);
    current.fresh = false;
    if (!outcome.ok) {
      endJob(false);
      restock();
      clearView();
      status((outcome.starting ? 'The page could not start its WebAssembly code: '
        : 'Reading ' + current.name + ' failed inside the page: ') + outcome.error, true);
      finish('error');
      return;
    }
    // The results' arrival took this frame; the showing starts in the next.
    await nextFrame();
    if (mine !== generation) return;
    const state = await render(current.name, images, zip, mine);
    if (state === null || mine !== generation) return;
    // The worker's memory goes with it.
    endJob(true);
    restock();
    finish(state);
  }

  function load(file) {
    // So that the same file chosen again is read again.
    fileInput.value = '';
    if (file.size > kMaxBytes) {
      endJob();
      ++generation;
      current = null;
      clearView();
      showCurrent(file.name, file.size);
      status(file.name + ' is too large for the page (more than 512 MB); use the program d88mus instead.', true);
      finish('rejected');
      return;
    }
    current = { file, name: file.name, size: file.size, fresh: true };
    run();
  }

  function take(files) {
    if (!files || files.length === 0) return;
    if (files.length > 1) {
      status('Drop one image at a time: ' + files.length + ' files were dropped, none was read.', true);
      return;
    }
    load(files[0]);
  }

  cancelButton.addEventListener('click', () => {
    if (job === null) return;
    endJob();
    ++generation;
    const name = current ? current.name : '';
    current = null;
    clearView();
    currentLabel.textContent = 'or drop one anywhere on this page';
    status('Reading ' + name + ' was cancelled. Choose or drop a D88 image.', false);
    finish('cancelled');
    restock();
  });

  startOverButton.addEventListener('click', () => {
    endJob();
    ++generation;
    current = null;
    clearView();
    kindSelect.value = '0';
    fileInput.value = '';
    currentLabel.textContent = 'or drop one anywhere on this page';
    if (location.hash) history.replaceState(null, '', location.pathname + location.search);
    // A new worker too, so that nothing of the last file stays in memory.
    if (spare !== null) spare.worker.terminate();
    spare = null;
    restock();
    window.scrollTo(0, 0);
    status('Choose or drop a D88 image.', false);
    finish('ready');
  });

  function saveBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = el('a', { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  function saveZip(entries, name) {
    const zip = fflate.zipSync(entries, { level: 6 });
    saveBlob(new Blob([zip], { type: 'application/zip' }), name);
  }

  // d88mus's own files only: the repaired reading's are offered on their
  // cards.
  allButton.addEventListener('click', () => {
    if (shown === null) return;
    // One folder per disk when there are several, named as the per-disk
    // zips are; the files keep their exact names. From a zip, one folder
    // per image around them.
    const entries = {};
    for (const image of shown.images) zipEntries(image, shown.zip ? image.stem + '/' : '', () => true, entries);
    const stem = shown.zip ? stemOf(shown.name) : shown.images[0].stem;
    saveZip(entries, (stem || 'd88mus') + '-MUS.zip');
  });

  function imageOf(prefix) {
    return shown ? shown.images.find((image) => image.prefix === prefix) : undefined;
  }

  document.addEventListener('click', (event) => {
    const zipButton = event.target.closest('button.disk-zip');
    const fixedButton = event.target.closest('button.fixed-image');
    const kindButton = event.target.closest('button.kind-zip');
    const image = imageOf((zipButton || fixedButton || kindButton || { dataset: {} }).dataset.image);
    if (!image) return;
    if (kindButton) {
      const kind = Number(kindButton.dataset.kind);
      saveZip(zipEntries(image, '', (disk) => disk.kind === kind, {}), kindZipName(image, kind));
      return;
    }
    if (fixedButton) {
      saveBlob(new Blob([image.result.repairedImage], { type: 'application/octet-stream' }), image.stem + '-fixed.d88');
      return;
    }
    const disks = image.result.disks;
    const disk = disks.find((d) => String(d.index) === zipButton.dataset.disk);
    const entries = {};
    for (const block of written(disk)) entries[block.name] = block.data;
    saveZip(entries, image.stem + '.' + padded(disk.index, disks.length) + '.zip');
  });

  // A jump to a disk opens its card.
  function openCard(hash) {
    const card = hash && /^#(i\d+-)?disk-\d+$/.test(hash) ? document.querySelector(hash) : null;
    if (card) card.open = true;
  }
  overview.addEventListener('click', (event) => {
    const link = event.target.closest('a.jump');
    if (link) openCard(link.getAttribute('href'));
  });
  window.addEventListener('hashchange', () => openCard(location.hash));

  // A jumped-to card lands below the bar: the scroll margin is the bar's
  // own height where it sticks, nothing where it does not.
  function barHeight() {
    const sticky = getComputedStyle(bar).position === 'sticky';
    document.documentElement.style.setProperty('--bar', (sticky ? bar.getBoundingClientRect().height : 0) + 'px');
  }
  new ResizeObserver(barHeight).observe(bar);
  window.addEventListener('resize', barHeight);
  barHeight();

  fileInput.addEventListener('change', () => take(fileInput.files));
  // A click anywhere in the box opens the picker (the button's own click
  // comes here too).
  drop.addEventListener('click', () => fileInput.click());
  // The file shown, or still being read, is read again as chosen.
  kindSelect.addEventListener('change', () => run());

  // A file dragged over any part of the page can be dropped there.
  let dragDepth = 0;
  const carriesFiles = (event) => event.dataTransfer && Array.from(event.dataTransfer.types || []).includes('Files');
  window.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    dragDepth += 1;
    overlay.hidden = false;
  });
  window.addEventListener('dragover', (event) => {
    event.preventDefault();
    if (event.dataTransfer) event.dataTransfer.dropEffect = 'copy';
  });
  window.addEventListener('dragleave', () => {
    dragDepth = Math.max(dragDepth - 1, 0);
    if (dragDepth === 0) overlay.hidden = true;
  });
  window.addEventListener('drop', (event) => {
    event.preventDefault();
    dragDepth = 0;
    overlay.hidden = true;
    take(event.dataTransfer ? event.dataTransfer.files : null);
  });

  setState('starting');
  status('Starting…', false);
  spare = spawn();
  spare.ready.then(() => {
    if (document.body.dataset.state !== 'starting') return;
    status('Choose or drop a D88 image.', false);
    setState('ready');
  }, (error) => {
    spare = null;
    status('The page could not start its WebAssembly code: ' + error.message, true);
    setState('error');
  });
})();
