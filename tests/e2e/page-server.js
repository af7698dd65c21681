// Serves a page dump (build/quillmere-page-dump) on 127.0.0.1 the way the window's host serves
// its asset table: the same bytes, the same headers, and the same answer to every request path.
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';

export function readPageDump(folder) {
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, 'manifest.json'), 'utf8'));
  const files = new Map();
  for (const [key, { file, headers }] of Object.entries(manifest.files)) {
    files.set(key, { key, headers, body: fs.readFileSync(path.join(folder, file)) });
  }
  return { entry: manifest.entry, files };
}

// Percent escapes decoded to bytes; an escape that is not two hexadecimal digits stays as it is.
function percentDecoded(text) {
  const bytes = [];
  const raw = Buffer.from(text, 'latin1');
  for (let i = 0; i < raw.length; i += 1) {
    const hex = raw[i] === 0x25 && i + 2 < raw.length ? raw.subarray(i + 1, i + 3).toString('latin1') : '';
    if (/^[0-9a-fA-F]{2}$/.test(hex)) {
      bytes.push(parseInt(hex, 16));
      i += 2;
    } else {
      bytes.push(raw[i]);
    }
  }
  return Buffer.from(bytes).toString('latin1');
}

// The host's rule: without one trailing "/", percent-decoded, empty meaning "index.html"; then the
// path, with ".html", with "/index.html", and last the entry document.
export function resolveRequestPath(dump, requestPath) {
  let trimmed = requestPath.endsWith('/') ? requestPath.slice(0, -1) : requestPath;
  trimmed = percentDecoded(trimmed) || 'index.html';
  for (const candidate of [trimmed, `${trimmed}.html`, `${trimmed}/index.html`]) {
    if (dump.files.has(candidate)) return dump.files.get(candidate);
  }
  return dump.files.get(dump.entry);
}

export async function startPageServer(folder) {
  const dump = readPageDump(folder);
  const server = http.createServer((request, response) => {
    // The host sees the URI's path alone, without query or fragment, still percent-encoded.
    const requestPath = request.url.split(/[?#]/, 1)[0];
    const file = resolveRequestPath(dump, requestPath);
    response.writeHead(200, { ...file.headers, 'Content-Length': file.body.length });
    response.end(request.method === 'HEAD' ? undefined : file.body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    dump,
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
