// The npm package d88 in headless Chromium, loaded the ways a web developer
// loads it, with no configuration: imported by a page over http, as a
// module worker made from a Blob, imported by a classic worker made from a
// Blob, as a classic worker made from its text less its export line,
// inlined in a page opened as file:// and in a classic Blob worker of that
// page. Each gives for an image what the package gives in Node (whose
// results package_test.mjs compares with the programs). Copied, like
// package_test.mjs, into the scratch project the tarball was installed in.
//
//   node package_browser_test.mjs NODE_MODULES WORK IMAGE...
//
// NODE_MODULES holds playwright-core; WORK is a folder the test may write
// in (it removes what it writes).

import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { basename, dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { after, before, test } from 'node:test';

import { load } from 'd88';

const [modules, work, ...imagePaths] = process.argv.slice(2);
if (imagePaths.length === 0) {
  console.error('usage: node package_browser_test.mjs NODE_MODULES WORK IMAGE...');
  process.exit(2);
}
const { chromium } = createRequire(join(modules, 'x.js'))('playwright-core');

const kStep = 30000;  // ms for any one step: a hang fails the test
const kPolicy = "default-src 'none'; script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; connect-src 'none'";
const here = dirname(fileURLToPath(import.meta.url));
const moduleFile = join(here, 'node_modules', 'd88', 'index.js');
const moduleText = readFileSync(moduleFile, 'utf8');

// What a context makes of an image, as plain JSON: the same function runs
// in Node and in each browser context (its source is sent there).
async function probe(d88, bytes) {
  const arrays = (files) => Object.fromEntries(Object.entries(files).map(([k, v]) => [k, Array.from(v)]));
  const out = { version: d88.version };
  try {
    out.open = d88.open(bytes).disks.map((d) => ({ ...d, rawName: Array.from(d.rawName) }));
    out.blocks = d88.musicBlocks(bytes).map(arrays);
    out.asB = d88.musicBlocks(bytes, { kind: 'disk-b' }).map(arrays);
    out.json = JSON.stringify(d88.readForgiving(bytes, { name: 'image' }));
  } catch (e) {
    out.error = `${e.name}: ${e.message}`;
  }
  try {
    out.fixed = Array.from(d88.fix(bytes));
  } catch (e) {
    out.fixError = `${e.name}: ${e.message}`;
  }
  return out;
}

// The code that runs probe in a context where `load` is the package's:
// in a page it sets window.probeImage; in a worker it answers a message
// of image bytes with the probe's result.
const harness = `
const probe = ${probe.toString()};
if (typeof window === 'object') {
  window.probeImage = async (bytes) => probe(await load(), new Uint8Array(bytes));
} else {
  self.onmessage = async (event) => {
    try {
      self.postMessage(await probe(await load(), new Uint8Array(event.data)));
    } catch (e) {
      self.postMessage({ failed: String(e) });
    }
  };
  self.postMessage('ready');
}
`;

// In a page: starts a worker from a Blob and has it probe bytes. The
// worker holds the package inline (a module worker), or imports it from a
// Blob URL of its text (a classic worker, by import()), or holds its text
// less the export line as a classic script.
async function probeInBlobWorker(moduleText, harness, bytes, how) {
  const blobUrl = (text) => URL.createObjectURL(new Blob([text], { type: 'text/javascript' }));
  const classicText = moduleText.replace(/\nexport \{[^}]*\};\n$/, '\n');
  const worker = how === 'module-worker'
    ? new Worker(blobUrl(`${moduleText}\n${harness}`), { type: 'module' })
    : how === 'import-worker'
      ? new Worker(blobUrl(`import(${JSON.stringify(blobUrl(moduleText))}).then(({ load }) => {${harness}});`))
      : new Worker(blobUrl(`${classicText}\n${harness}`));
  try {
    return await new Promise((resolve, reject) => {
      setTimeout(() => reject(new Error('the worker did not answer')), 20000);
      worker.onerror = () => reject(new Error('the worker failed to start or to run'));
      worker.onmessage = (event) => {
        if (event.data === 'ready') worker.postMessage(bytes);
        else resolve(event.data);
      };
    });
  } finally {
    worker.terminate();
  }
}

let browser;
let server;
let origin;
let scratch;

before(async () => {
  scratch = mkdtempSync(join(work, 'browser-'));
  // The page over http imports the package from node_modules as it is
  // installed; the file:// page holds its text inline.
  writeFileSync(join(here, 'package-probe.html'), `<!doctype html><meta charset="utf-8"><title>probe</title>
<script type="module">import { load } from './node_modules/d88/index.js';${harness}</script>`);
  if (/<\/script|<!--/i.test(moduleText)) throw new Error('the module cannot be inlined in a page');
  writeFileSync(join(scratch, 'probe.html'), `<!doctype html><meta charset="utf-8"><title>probe</title>
<script type="module">${moduleText}\n${harness}</script>`);
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript' };
  server = createServer((request, response) => {
    const url = new URL(request.url, 'http://127.0.0.1').pathname;
    // Under /csp/ the same files, held to a policy that allows WebAssembly
    // and no fetch.
    const csp = url.startsWith('/csp/');
    const path = csp ? url.slice(4) : url;
    const allowed = { '/package-probe.html': join(here, 'package-probe.html'), '/node_modules/d88/index.js': moduleFile };
    if (!allowed[path]) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {
      'Content-Type': types[path.slice(path.lastIndexOf('.'))],
      ...(csp ? { 'Content-Security-Policy': kPolicy } : {}),
    });
    response.end(readFileSync(allowed[path]));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  rmSync(join(here, 'package-probe.html'), { force: true });
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// Chromium starts no module worker from a Blob in a file:// page (nor one
// that imports from a Blob URL): there the classic worker is the way.
const ways = [
  ['a page over http', 'http', 'page'],
  ['a page over http under a Content-Security-Policy', 'csp', 'page'],
  ['a module worker from a Blob', 'http', 'module-worker'],
  ['a classic worker from a Blob, by import()', 'http', 'import-worker'],
  ['a classic worker from a Blob, the text less its export line', 'http', 'classic-worker'],
  ['a page opened as file://, the module inline', 'file', 'page'],
  ['a classic worker from a Blob of a file:// page', 'file', 'classic-worker'],
];

test('the package loads and reads alike in Node and in Chromium', async (t) => {
  const d88 = await load();
  const expected = new Map();
  for (const path of imagePaths) {
    expected.set(path, JSON.parse(JSON.stringify(await probe(d88, new Uint8Array(readFileSync(path))))));
  }
  for (const [label, where, how] of ways) {
    await t.test(label, async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      page.setDefaultTimeout(kStep);
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      try {
        await page.goto(where === 'http' ? `${origin}/package-probe.html`
          : where === 'csp' ? `${origin}/csp/package-probe.html`
            : pathToFileURL(join(scratch, 'probe.html')).href);
        if (where === 'csp') {
          const refused = await page.evaluate(() => fetch(location.href).then(() => false, () => true));
          assert.ok(refused, 'the policy refuses a fetch');
        }
        await page.waitForFunction(() => typeof window.probeImage === 'function');
        for (const path of imagePaths) {
          const bytes = Array.from(readFileSync(path));
          const got = how === 'page'
            ? await page.evaluate((b) => window.probeImage(b), bytes)
            : await page.evaluate(([source, text, h, b, kind]) =>
              new Function(`return (${source})`)()(text, h, new Uint8Array(b), kind),
            [probeInBlobWorker.toString(), moduleText, harness, bytes, how]);
          assert.deepEqual(got, expected.get(path), `${basename(path)} in ${label}`);
        }
        assert.deepEqual(errors, []);
      } finally {
        await context.close();
      }
    });
  }
});
