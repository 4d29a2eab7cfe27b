// Runs the examples of docs/npm.md as a reader would, so that the guide
// cannot drift from the package:
//  - a ```js or ```html block whose first line names a file ("// cut.mjs",
//    "<!-- page.html -->") is written to that file in ROOT;
//  - every ```shell-session block is run, in order, in a fresh bash from
//    ROOT, as tools/check_readme.sh runs the ```console blocks of the README
//    and docs/: its "$ " lines are the commands, the lines after one up to
//    the next what it prints (standard output and error together). The
//    guide's blocks are fenced so, not ```console, because they need the
//    package's tarball, which only the web build makes: check_readme, which
//    runs on the host build, leaves them to this test;
//  - a ```text block after the comment "<!-- PAGE lists, for IMAGE: -->" is
//    what PAGE, served over http from ROOT in Chromium, lists (its <li>
//    items) once IMAGE is chosen in its file input.
//
//   node guide_test.mjs GUIDE ROOT NODE_MODULES
//
// ROOT holds what the guide starts from (the tarball and the images it
// names); NODE_MODULES holds playwright-core.

import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { extname, join, normalize, sep } from 'node:path';
import test from 'node:test';

const [guide, root, modules] = process.argv.slice(2);
if (!modules) {
  console.error('usage: node guide_test.mjs GUIDE ROOT NODE_MODULES');
  process.exit(2);
}

// The fenced blocks of the guide: language, lines, the line it starts on
// and the HTML comment just before it (if any).
function blocks(text) {
  const lines = text.split('\n');
  const found = [];
  for (let i = 0; i < lines.length; ++i) {
    const open = /^```(\S*)$/.exec(lines[i]);
    if (!open) continue;
    let end = i + 1;
    while (end < lines.length && lines[end] !== '```') ++end;
    let before = i - 1;
    while (before >= 0 && lines[before].trim() === '') --before;
    const comment = before >= 0 ? /^<!-- (.*) -->$/.exec(lines[before]) : null;
    found.push({ lang: open[1], lines: lines.slice(i + 1, end), line: i + 1, comment: comment?.[1] });
    i = end;
  }
  return found;
}

const all = blocks(readFileSync(guide, 'utf8'));

test('the files the guide shows', () => {
  let written = 0;
  for (const b of all.filter((x) => x.lang === 'js' || x.lang === 'html')) {
    const named = /^(?:\/\/ |<!-- )([\w.-]+)[ :]/.exec(`${b.lines[0]} `);
    if (!named) continue;
    writeFileSync(join(root, named[1]), `${b.lines.join('\n')}\n`);
    ++written;
  }
  assert.ok(written >= 2, 'a Node example and a browser example');
});

test('the shell sessions print what they show', async (t) => {
  const consoles = all.filter((b) => b.lang === 'shell-session');
  assert.ok(consoles.length > 0);
  for (const b of consoles) {
    await t.test(`line ${b.line}`, () => {
      let script = 'exec 2>&1\n';
      const expected = [];
      for (const line of b.lines) {
        if (line.startsWith('$ ')) {
          const command = line.slice(2);
          script += `printf '%s\\n' ${JSON.stringify(`@@ $ ${command}`).replace(/\$/g, '\\$')}\n${command}\n`;
          expected.push(`@@ $ ${command}`);
        } else {
          expected.push(line);
        }
      }
      const r = spawnSync('bash', ['-c', script], { cwd: root, timeout: 120000 });
      assert.equal(r.error, undefined);
      assert.equal(r.stdout.toString(), `${expected.join('\n')}\n`);
    });
  }
});

test('the page lists what the guide shows', async (t) => {
  const shown = all.filter((b) => b.lang === 'text' && /^\S+ lists, for \S+:$/.test(b.comment ?? ''));
  assert.ok(shown.length > 0);
  const { chromium } = createRequire(join(modules, 'x.js'))('playwright-core');
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript' };
  const server = createServer((request, response) => {
    const file = normalize(join(root, decodeURIComponent(new URL(request.url, 'http://x').pathname)));
    if (!file.startsWith(root + sep)) {
      response.writeHead(403).end();
      return;
    }
    try {
      const data = readFileSync(file);
      response.writeHead(200, { 'Content-Type': types[extname(file)] ?? 'application/octet-stream' }).end(data);
    } catch {
      response.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
  try {
    for (const b of shown) {
      const [, pageName, image] = /^(\S+) lists, for (\S+):$/.exec(b.comment);
      await t.test(`${pageName} with ${image}`, async () => {
        const page = await browser.newPage();
        page.setDefaultTimeout(30000);
        const errors = [];
        page.on('pageerror', (e) => errors.push(String(e)));
        try {
          await page.goto(`http://127.0.0.1:${server.address().port}/${pageName}`);
          await page.setInputFiles('input[type=file]', join(root, image));
          await page.waitForFunction((n) => document.querySelectorAll('li').length === n, b.lines.length);
          const items = await page.$$eval('li', (list) => list.map((li) => li.textContent));
          assert.deepEqual(items, b.lines);
          if (b.lines.some((line) => /^disk \d+: MUS/.test(line))) {
            const download = page.waitForEvent('download');
            await page.click('li a');
            const saved = await download;
            assert.equal(saved.suggestedFilename(), /: (MUS\d\d),/.exec(b.lines[0])[1]);
          }
          assert.deepEqual(errors, []);
        } finally {
          await page.close();
        }
      });
    }
  } finally {
    await browser.close();
    server.close();
  }
});
