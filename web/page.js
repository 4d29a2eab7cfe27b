// The page's own script: it reads the chosen file, hands its bytes to the
// C++ code (Module.readImage, web/glue.cc) and shows what comes back. It
// decides nothing about the image itself: the disks, kinds, files and
// findings are the C++ code's; the page names, words and offers them.
'use strict';
document.documentElement.classList.remove('nojs');

// Numbers as the page writes every size, offset and count: 1,234,567.
// (One formatter: Number.toLocaleString builds one per call, which a page
// of 64 disks feels.)
const numberFormat = new Intl.NumberFormat('en');

(function () {
  const kMaxBytes = 512 * 1024 * 1024;  // as in glue.cc
  const kFoldFrom = 5;                  // disks from which cards start folded
  const kTechnicalLines = 50;           // technical lines listed per kind
  const kindNames = ['not a music disk', 'Disk A', 'Disk B / User Disk'];
  const $ = (id) => document.getElementById(id);
  const fileInput = $('file');
  const drop = $('drop');
  const currentLabel = $('current');
  const overlay = $('overlay');
  const kindSelect = $('kind');
  const allButton = $('download-all');
  const statusLine = $('status');
  const overview = $('overview');
  const disksView = $('disks');

  let modulePromise = null;
  let current = null;      // {name, size, bytes}: the file shown
  let shown = null;        // {stem, result}: what is on screen, for the zips
  let urls = [];           // object URLs of the links on screen
  // Links whose object URL is not made yet, with their bytes: a card's
  // links get theirs when it is first opened (each URL costs the browser a
  // round trip, which 448 links of a 64-disk image feel).
  let unarmed = new Map();
  let runs = 0;
  let generation = 0;      // each file read and each run has its own; a later one wins
  let loading = false;

  function startModule() {
    modulePromise = D88musModule();
    return modulePromise;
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

  // The file name without its extension, as d88edit split takes it.
  function stemOf(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }

  // A disk's index padded to the width of the image's highest index, as
  // d88edit split names its images.
  function padded(index, count) {
    return String(index).padStart(String(Math.max(count - 1, 0)).length, '0');
  }

  // What a disk's files are called on download: the exact name for a
  // one-disk image, STEM.N.NAME when several disks could offer that name.
  function downloadName(disk, block) {
    const count = shown.result.disks.length;
    return count > 1 ? shown.stem + '.' + padded(disk.index, count) + '.' + block.name : block.name;
  }

  // The name as the browser decodes Shift_JIS, and the raw bytes when it
  // does not decode cleanly (a byte no character has, or a control code).
  function diskName(bytes) {
    const raw = Array.from(bytes, (b) => (b >= 0x20 && b < 0x7F ? String.fromCharCode(b) : '\\x' + hex(b).slice(2))).join('');
    let text;
    let clean = true;
    try {
      text = new TextDecoder('shift_jis', { fatal: true }).decode(bytes);
    } catch (error) {
      text = new TextDecoder('shift_jis').decode(bytes);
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

  function fileItem(disk, block) {
    if (!block.written) {
      return el('li', { class: 'absent', 'data-file': block.name },
        block.name + ': nothing to download, ' + whyUnread(block) + '.');
    }
    const name = downloadName(disk, block);
    const link = el('a', {
      class: 'mus', download: name,
      'data-disk': String(disk.index), 'data-file': block.name,
      title: 'Download ' + block.name + ' of disk ' + disk.index + ' as ' + name,
    }, block.name);
    unarmed.set(link, block.data);
    const item = el('li', { 'data-file': block.name }, link,
      el('span', { class: 'size' }, plural(block.size, 'byte')));
    if (name !== block.name) item.append(el('span', { class: 'saved' }, 'saved as ' + name));
    if (block.note) item.append(el('span', { class: 'note' }, block.note));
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
  function findingsView(findings, plain, whose) {
    const box = el('div', { class: 'findings' });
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

  function written(disk) {
    return disk.blocks.filter((b) => b.written);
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

  function diskView(disk, count) {
    const many = count > 1;
    const problems = problemCount(disk.findings);
    const card = el('details', { class: 'disk', id: 'disk-' + disk.index,
      'data-disk': String(disk.index), 'data-kind': String(disk.kind),
      'data-offset': String(disk.offset), 'data-length': String(disk.length) });
    if (count < kFoldFrom) card.open = true;
    card.addEventListener('toggle', () => arm(card));
    card.append(el('summary', {}, el('h2', {}, 'Disk ' + disk.index), ' ', nameView(disk),
      el('span', { class: 'gist' }, kindNames[disk.kind] + ', ' + filesText(disk) +
        (problems ? ', ' + plural(problems, 'problem') : ''))));
    card.append(kindLine(disk));
    if (!disk.reached) {
      card.append(el('p', { class: 'unreached' }, 'd88mus run on the whole image does not reach this disk (' +
        (disk.index >= shown.result.maxDisks ? 'it reads only the first ' + shown.result.maxDisks + ' disks'
          : 'it finds the disks of this image at other places') +
        '). The files here are what d88mus cuts from this disk alone, as d88edit split writes it.'));
    }
    card.append(el('dl', {},
      el('dt', {}, 'Name'), el('dd', {}, nameView(disk)),
      el('dt', {}, 'Media'), el('dd', { class: 'media' }, disk.mediaText),
      el('dt', {}, 'Write protect'), el('dd', { class: 'wp' }, disk.writeProtectText),
      el('dt', {}, 'In the file'), el('dd', {}, plural(disk.length, 'byte') + ' from byte ' + number(disk.offset))));
    if (disk.blocks.length > 0) {
      const files = el('ul', { class: 'files' });
      for (const block of disk.blocks) files.append(fileItem(disk, block));
      card.append(files);
      if (many && written(disk).length > 0) {
        card.append(el('p', {}, el('button', { type: 'button', class: 'disk-zip', 'data-disk': String(disk.index) },
          'Download disk ' + disk.index + ' (' + shown.stem + '.' + padded(disk.index, count) + '.zip)')));
      }
    }
    card.append(findingsView(disk.findings, disk.plain, 'on this disk'));
    if (many) card.append(el('p', { class: 'back' }, el('a', { href: '#summary' }, 'Back to the list of disks')));
    return card;
  }

  function summaryTable(disks) {
    const body = el('tbody', {});
    for (const disk of disks) {
      const problems = problemCount(disk.findings);
      body.append(el('tr', {},
        el('td', {}, el('a', { href: '#disk-' + disk.index, class: 'jump', 'data-disk': String(disk.index) },
          'Disk ' + disk.index)),
        el('td', {}, nameView(disk)),
        el('td', {}, kindNames[disk.kind] + (forced() !== 0 ? ' (chosen)' : '')),
        el('td', {}, filesText(disk)),
        el('td', {}, problems ? number(problems) : 'none')));
    }
    return el('table', { id: 'summary' },
      el('thead', {}, el('tr', {}, ...['Disk', 'Name', 'Kind', 'Files', 'Problems'].map((h) => el('th', { scope: 'col' }, h)))),
      body);
  }

  // Why a file with no disks is not an image, in plain words.
  function notImage(name, result) {
    if (result.problem === 'too-large') return name + ' is too large for the page (more than 512 MB); use the program d88mus instead.';
    if (result.problem === 'memory') return 'There is not enough memory to read ' + name + '.';
    if (result.imageSize === 0) return name + ' is empty: there is nothing in it to read.';
    if (result.imageSize < result.headerSize) {
      return name + ' is not a D88 image: it is only ' + plural(result.imageSize, 'byte') +
        ' long, and the header of one disk alone is ' + number(result.headerSize) + ' bytes.';
    }
    return name + ' is not a D88 image: it does not start with a disk header. ' +
      'If it should be one, the command d88info ' + name + ' shows what it finds.';
  }

  function render(name, result) {
    clearView();
    const disks = result.disks;
    shown = { stem: stemOf(name), result };
    if (disks.length === 0) {
      status(notImage(name, result), true);
      return false;
    }
    const files = disks.reduce((n, d) => n + written(d).length, 0);
    if (files === 0) {
      overview.append(el('p', { class: 'hint' }, (forced() === 0
        ? 'If you know which kind of music disk this is, choose it under "Disk kind" above.'
        : 'Even as the kind chosen above, no disk yields a file; each disk says why.') +
        ' For the full picture of the image, run ',
      el('code', {}, 'd88info ' + name), ' (it comes with d88mus).'));
    }
    if (disks.length > 1 && files > 0) {
      overview.append(el('p', { class: 'naming' }, 'Each file is saved with the image\'s name and its disk\'s number in front (',
        el('code', {}, shown.stem + '.' + padded(0, disks.length) + '.MUS00'),
        '), so that the files of different disks cannot overwrite each other. Inside the zips they keep ' +
        'their exact names, one folder per disk in "Download all".'));
    }
    if (result.incomplete) {
      overview.append(el('p', { class: 'error' }, 'The image could not be read whole (out of memory): ' +
        'the problems listed are not all there are.'));
    }
    if (result.findings.length > 0) overview.append(findingsView(result.findings, result.plain, 'of the file as a whole'));
    if (disks.length > 1) overview.append(summaryTable(disks));
    const fragment = document.createDocumentFragment();
    for (const disk of disks) fragment.append(diskView(disk, disks.length));
    disksView.append(fragment);
    for (const card of disksView.querySelectorAll('details.disk[open]')) arm(card);
    allButton.disabled = files === 0;
    status(name + ': ' + plural(disks.length, 'disk') + ', ' +
      (files > 0 ? plural(files, 'file') + ' to download.'
        : forced() === 0 ? 'no music disk found.' : 'no file could be read.'), false);
    return true;
  }

  async function run(mine) {
    if (current === null) return;
    setState('busy');
    status('Reading ' + current.name + '…', false);
    // Let the line show before the work starts.
    await new Promise((resolve) => setTimeout(resolve, 0));
    let module;
    try {
      module = await modulePromise;
    } catch (error) {
      clearView();
      status('The page could not start its WebAssembly code: ' + error, true);
      finish('error');
      return;
    }
    if (mine !== generation) return;  // a later file or choice took over
    let result;
    try {
      result = module.readImage(current.bytes, forced());
    } catch (error) {
      // The module is not to be trusted after a failure: start a new one.
      startModule();
      clearView();
      showCurrent(current.name, current.size);
      status('Reading ' + current.name + ' failed inside the page: ' + error, true);
      finish('error');
      return;
    }
    // The label changes with the results, never before them.
    showCurrent(current.name, current.size);
    if (current.fresh) window.scrollTo(0, 0);
    current.fresh = false;
    const ok = render(current.name, result);
    finish(ok ? 'done' : 'rejected');
  }

  function showCurrent(name, size) {
    currentLabel.textContent = '';
    currentLabel.append('Showing ', el('strong', { id: 'current-name' }, name), ' (' + plural(size, 'byte') + ')');
  }

  async function load(file) {
    const mine = ++generation;
    // So that the same file chosen again is read again.
    fileInput.value = '';
    if (file.size > kMaxBytes) {
      current = null;
      clearView();
      showCurrent(file.name, file.size);
      status(file.name + ' is too large for the page (more than 512 MB); use the program d88mus instead.', true);
      finish('rejected');
      return;
    }
    setState('busy');
    loading = true;
    let bytes;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      if (mine !== generation) return;
      loading = false;
      current = null;
      clearView();
      showCurrent(file.name, file.size);
      status(file.name + ' cannot be read: ' + error, true);
      finish('error');
      return;
    }
    if (mine !== generation) return;  // a later file replaced this one
    loading = false;
    current = { name: file.name, size: file.size, bytes, fresh: true };
    await run(mine);
  }

  function take(files) {
    if (!files || files.length === 0) return;
    if (files.length > 1) {
      status('Drop one image at a time: ' + files.length + ' files were dropped, none was read.', true);
      return;
    }
    load(files[0]);
  }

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

  allButton.addEventListener('click', () => {
    if (shown === null) return;
    const disks = shown.result.disks;
    // One folder per disk when there are several, named as the per-disk
    // zips are; the files keep their exact names.
    const entries = {};
    for (const disk of disks) {
      const folder = disks.length > 1 ? shown.stem + '.' + padded(disk.index, disks.length) + '/' : '';
      for (const block of written(disk)) entries[folder + block.name] = block.data;
    }
    saveZip(entries, (shown.stem || 'd88mus') + '-MUS.zip');
  });

  disksView.addEventListener('click', (event) => {
    const button = event.target.closest('button.disk-zip');
    if (!button || shown === null) return;
    const disks = shown.result.disks;
    const disk = disks.find((d) => String(d.index) === button.dataset.disk);
    const entries = {};
    for (const block of written(disk)) entries[block.name] = block.data;
    saveZip(entries, shown.stem + '.' + padded(disk.index, disks.length) + '.zip');
  });

  // A jump to a disk opens its card.
  function openCard(hash) {
    const card = hash && /^#disk-\d+$/.test(hash) ? document.querySelector(hash) : null;
    if (card) card.open = true;
  }
  overview.addEventListener('click', (event) => {
    const link = event.target.closest('a.jump');
    if (link) openCard(link.getAttribute('href'));
  });
  window.addEventListener('hashchange', () => openCard(location.hash));

  fileInput.addEventListener('change', () => take(fileInput.files));
  // A click anywhere in the box opens the picker (the button's own click
  // comes here too).
  drop.addEventListener('click', () => fileInput.click());
  kindSelect.addEventListener('change', () => {
    // A file still being read takes the new choice when it runs.
    if (!loading) run(++generation);
  });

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
  startModule().then(() => {
    status('Choose or drop a D88 image.', false);
    setState('ready');
  }, (error) => {
    status('The page could not start its WebAssembly code: ' + error, true);
    setState('error');
  });
})();
