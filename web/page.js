// The page's own script: it reads the chosen file, hands its bytes to the
// C++ code (Module.readImage, web/glue.cc) and shows what comes back.
// It decides nothing about the image itself.
'use strict';
(function () {
  const kMaxBytes = 512 * 1024 * 1024;  // as in glue.cc
  const $ = (id) => document.getElementById(id);
  const fileInput = $('file');
  const drop = $('drop');
  const kindSelect = $('kind');
  const allButton = $('download-all');
  const statusLine = $('status');
  const summary = $('summary');
  const disksView = $('disks');

  let modulePromise = null;
  let current = null;      // {name, bytes}
  let shown = null;        // the result on screen, for the zip
  let urls = [];           // object URLs of the links on screen
  let runs = 0;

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
    shown = null;
    summary.textContent = '';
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
      node.append(child instanceof Node ? child : String(child));
    }
    return node;
  }

  function plural(n, word) {
    return n + ' ' + word + (n === 1 ? '' : 's');
  }

  function fileItem(disk, block) {
    if (!block.written) {
      return el('li', { class: 'absent', 'data-file': block.name },
        block.name + ': nothing could be read (track ' + block.track + '), so no file');
    }
    const url = URL.createObjectURL(new Blob([block.data], { type: 'application/octet-stream' }));
    urls.push(url);
    const link = el('a', {
      class: 'mus', href: url, download: block.name,
      'data-disk': String(disk.index), 'data-file': block.name,
      title: 'Download ' + block.name + ' of disk ' + disk.index,
    }, block.name);
    const item = el('li', { 'data-file': block.name }, link,
      el('span', { class: 'size' }, block.size.toLocaleString('en') + ' bytes'));
    if (block.note) item.append(el('span', { class: 'note' }, block.note));
    return item;
  }

  // The forgiving reading's findings: what it met, where, what d88mus
  // does with it and what the forgiving reading does instead.
  function findingsView(findings) {
    const box = el('div', { class: 'findings' });
    if (findings.length === 0) {
      box.append(el('p', { class: 'none' }, 'Findings: none.'));
      return box;
    }
    const list = el('ul', {});
    for (const f of findings) {
      const item = el('li', { class: 'finding', 'data-kind': f.kind },
        el('code', {}, f.kind), ' ', f.where ? f.where + ': ' : '', f.message);
      if (f.strict || f.repair) {
        item.append(el('div', { class: 'how' },
          (f.strict ? 'd88mus ' + f.strict : '') + (f.strict && f.repair ? '; ' : '') +
          (f.repair ? 'the forgiving reading ' + f.repair : '')));
      }
      list.append(item);
    }
    box.append(el('p', {}, 'Findings (' + findings.length + '):'), list);
    return box;
  }

  function diskView(disk) {
    const facts = el('dl', {},
      el('dt', {}, 'name'), el('dd', { class: 'name' }, disk.name === '' ? '(none)' : '"' + disk.name + '"'),
      el('dt', {}, 'media'), el('dd', { class: 'media' }, disk.mediaText),
      el('dt', {}, 'write protect'), el('dd', { class: 'wp' }, disk.writeProtectText),
      el('dt', {}, 'kind'), el('dd', { class: 'kind' }, disk.kindName),
      el('dt', {}, 'offset, size'), el('dd', {}, disk.offset + ', ' + disk.size + ' bytes'));
    const article = el('article', { class: 'disk', id: 'disk-' + disk.index,
      'data-disk': String(disk.index), 'data-kind': String(disk.kind) },
    el('h2', {}, 'Disk ' + disk.index), facts);
    if (disk.recognised) {
      article.append(el('p', { class: 'recognised', lang: 'ja' }, disk.recognised));
    }
    article.append(findingsView(disk.findings));
    if (disk.blocks.length > 0) {
      const files = el('ul', { class: 'files' });
      for (const block of disk.blocks) files.append(fileItem(disk, block));
      article.append(files);
    }
    return article;
  }

  function render(name, result) {
    clearView();
    shown = { name, result };
    const written = result.disks.reduce(
      (n, d) => n + d.blocks.filter((b) => b.written).length, 0);
    summary.append(el('p', {}, result.ok
      ? name + ': ' + plural(result.disks.length, 'disk') + ', ' + plural(written, 'file') + ' to download.'
      : name + ', as d88mus reads it: ' + plural(result.disks.length, 'disk') + ', no file.'));
    if (result.findings.length > 0) summary.append(findingsView(result.findings));
    for (const disk of result.disks) disksView.append(diskView(disk));
    allButton.disabled = written === 0;
    if (!result.ok) {
      status(result.message, true);
    } else if (written === 0) {
      status('No music disk found in this image.', false);
    } else {
      status('Done.', false);
    }
  }

  async function run() {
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
    let result;
    try {
      result = module.readImage(current.bytes, Number(kindSelect.value));
    } catch (error) {
      // The module is not to be trusted after a failure: start a new one.
      startModule();
      clearView();
      status('Reading ' + current.name + ' failed inside the page: ' + error, true);
      finish('error');
      return;
    }
    render(current.name, result);
    finish(result.ok ? 'done' : 'rejected');
  }

  async function load(file) {
    if (!file) return;
    if (file.size > kMaxBytes) {
      current = null;
      clearView();
      status(file.name + ' is too large for the page (more than 512 MB); use the program d88mus instead.', true);
      finish('rejected');
      return;
    }
    setState('busy');
    try {
      current = { name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) };
    } catch (error) {
      current = null;
      clearView();
      status(file.name + ' cannot be read: ' + error, true);
      finish('error');
      return;
    }
    await run();
  }

  function saveBlob(blob, name) {
    const url = URL.createObjectURL(blob);
    const link = el('a', { href: url, download: name });
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), 60000);
  }

  allButton.addEventListener('click', () => {
    if (shown === null) return;
    // One folder per disk, so that disks of the same kind do not overwrite
    // each other as d88mus's files do.
    const entries = {};
    for (const disk of shown.result.disks) {
      for (const block of disk.blocks) {
        if (block.written) entries['disk' + disk.index + '/' + block.name] = block.data;
      }
    }
    const zip = fflate.zipSync(entries, { level: 6 });
    const base = shown.name.replace(/\.[^.]*$/, '') || 'd88mus';
    saveBlob(new Blob([zip], { type: 'application/zip' }), base + '-MUS.zip');
  });

  fileInput.addEventListener('change', () => load(fileInput.files[0]));
  kindSelect.addEventListener('change', () => run());
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    const files = event.dataTransfer.files;
    if (files.length > 0) load(files[0]);
  });
  // Dropped anywhere else, a file would replace the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  setState('starting');
  startModule().then((module) => {
    status('Choose or drop a D88 image.', false);
    setState('ready');
  }, (error) => {
    status('The page could not start its WebAssembly code: ' + error, true);
    setState('error');
  });
})();
