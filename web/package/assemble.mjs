// Writes the npm package d88 into a folder, ready for npm pack:
//   node assemble.mjs SOURCE_DIR MODULE_JS MODULE_WASM VERSION OUT_DIR [CLASSIC_JS]
// index.js is index.js.in with emscripten's module (its ES export taken
// off: the wrapper is the package's interface) and its WebAssembly, as
// base64, put in place of their markers; package.json gets the version;
// index.d.ts and README.md are copied as they are, and the project's
// LICENSE. CLASSIC_JS, when given, gets index.js less its export line: the
// classic script the page's worker runs.

import { readFileSync, writeFileSync, mkdirSync, copyFileSync } from 'node:fs';
import { join } from 'node:path';

const [source, moduleJs, moduleWasm, version, out, classicJs] = process.argv.slice(2);
if (!out) {
  console.error('usage: node assemble.mjs SOURCE_DIR MODULE_JS MODULE_WASM VERSION OUT_DIR');
  process.exit(2);
}

const fail = (why) => {
  console.error(`assemble.mjs: ${why}`);
  process.exit(1);
};

// Replaces the one marker in text, or fails.
const put = (text, marker, value) => {
  const at = text.indexOf(marker);
  if (at < 0 || text.indexOf(marker, at + 1) >= 0) fail(`${marker} must stand once in the template`);
  return text.slice(0, at) + value + text.slice(at + marker.length);
};

let module = readFileSync(moduleJs, 'utf8');
const tail = /\n?export default createD88Module;\s*$/;
if (!tail.test(module)) fail(`${moduleJs} does not end with emscripten's ES export`);
module = module.replace(tail, '\n');
// The wrapper hands the module its WebAssembly (instantiateWasm), so the
// file name emscripten would look for is never used; left as a URL of
// import.meta, a bundler would go looking for that file.
module = module.replaceAll('new URL("d88mus_web.wasm",import.meta.url).toString()', '"d88mus_web.wasm"');
module = module.replaceAll('import.meta.url', 'undefined');
for (const word of ['import.meta', 'require(', '__dirname', 'new Function', 'eval(']) {
  if (module.includes(word)) fail(`the module still holds ${word}`);
}
const wasm = readFileSync(moduleWasm).toString('base64');

let index = readFileSync(join(source, 'index.js.in'), 'utf8');
index = put(index, '/*@VERSION@*/', JSON.stringify(version));
index = put(index, '/*@MODULE@*/', module.trim());
index = put(index, '/*@WASM@*/', JSON.stringify(wasm));

// Less its last line, the export statement, index.js is a classic script.
const exportLine = /\nexport \{[^}]*\};\n$/;
if (!exportLine.test(index)) fail('index.js must end with its one export statement');
const classic = index.replace(exportLine, '\n');
try {
  new Function(classic);  // parsed, not run
} catch (e) {
  fail(`index.js less its export line is no classic script: ${e.message}`);
}

const manifest = put(readFileSync(join(source, 'package.json.in'), 'utf8'), '@VERSION@', version);
JSON.parse(manifest);

mkdirSync(out, { recursive: true });
writeFileSync(join(out, 'index.js'), index);
writeFileSync(join(out, 'package.json'), manifest);
for (const name of ['index.d.ts', 'README.md']) copyFileSync(join(source, name), join(out, name));
copyFileSync(join(source, '..', '..', 'LICENSE'), join(out, 'LICENSE'));
if (classicJs) writeFileSync(classicJs, classic);
