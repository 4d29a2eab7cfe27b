// A static file server for the page's browser test, on 127.0.0.1 only.
//
//   node serve.js ROOT PORT_FILE SECONDS
//
// Serves the files under ROOT on a free port, writes the port to PORT_FILE
// once it listens, and exits by itself after SECONDS.
'use strict';
const fs = require('fs');
const http = require('http');
const path = require('path');

const [root, portFile, seconds] = process.argv.slice(2);
if (!root || !portFile || !(Number(seconds) > 0)) {
  console.error('Usage: node serve.js ROOT PORT_FILE SECONDS');
  process.exit(2);
}
const base = path.resolve(root);
const types = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.wasm': 'application/wasm' };

const server = http.createServer((request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  let file = path.join(base, decodeURIComponent(url.pathname));
  if (file !== base && !file.startsWith(base + path.sep)) {
    response.writeHead(403).end();
    return;
  }
  if (file === base || url.pathname.endsWith('/')) file = path.join(file, 'index.html');
  if (request.method !== 'GET' && request.method !== 'HEAD') {
    response.writeHead(405).end();
    return;
  }
  fs.readFile(file, (error, data) => {
    if (error) {
      response.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found\n');
      return;
    }
    response.writeHead(200, {
      'Content-Type': types[path.extname(file)] || 'application/octet-stream',
      'Content-Length': data.length,
      'Cache-Control': 'no-store',
    });
    response.end(request.method === 'HEAD' ? undefined : data);
  });
});
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, String(server.address().port));
});
setTimeout(() => process.exit(0), Number(seconds) * 1000).unref();
// The server's own handle keeps the process alive until then.
