// The page the suite runs is the page the window serves: the bytes and headers of the compiled
// asset table, answered by the host's path rule, under its content-security policy.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';

import { closePageServer, eventually, pageServer, withApp } from './harness.js';
import { root } from './machine.js';

after(closePageServer);

describe('the served page', () => {
  test('holds the page files of src/ byte for byte, with their content types', async () => {
    const { dump } = await pageServer();
    const expected = {
      '/index.html': 'text/html', '/styles.css': 'text/css', '/main.js': 'text/javascript',
      '/threat-rules.js': 'text/javascript', '/host.js': 'text/javascript',
      '/notification-api.js': 'text/javascript', '/security.js': 'text/javascript',
    };
    assert.deepEqual(Object.fromEntries([...dump.files].map(([key, file]) => [key, file.headers['Content-Type']])), expected);
    for (const [key, file] of dump.files) {
      assert.ok(file.body.equals(fs.readFileSync(path.join(root, 'src', key))), `${key} is served as it is in src/`);
    }
  });

  test('answers every path as the host does, with the policy on documents only', async () => {
    const { origin, dump } = await pageServer();
    const cases = [
      ['/', '/index.html'],
      ['/index.html', '/index.html'],
      ['/index', '/index.html'],
      ['/main.js', '/main.js'],
      ['/main.js/', '/main.js'],
      ['/%6Dain.js', '/main.js'],
      ['/styles.css?v=1', '/styles.css'],
      ['/logs', '/index.html'],
      ['/no/such/file.js', '/index.html'],
      ['/%zz', '/index.html'],
    ];
    for (const [requestPath, key] of cases) {
      const response = await fetch(`${origin}${requestPath}`);
      const file = dump.files.get(key);
      assert.equal(response.status, 200, requestPath);
      assert.equal(response.headers.get('content-type'), file.headers['Content-Type'], requestPath);
      assert.equal(response.headers.get('content-security-policy'), file.headers['Content-Security-Policy'] ?? null, requestPath);
      assert.ok(Buffer.from(await response.arrayBuffer()).equals(file.body), `${requestPath} answers ${key}`);
    }
    const policy = dump.files.get('/index.html').headers['Content-Security-Policy'];
    assert.match(policy, /^default-src 'self'; script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}='){5}; style-src 'self'; connect-src ipc: \S+$/);
  });

  test('runs under its policy, which refuses inline script and reports the refusal', () => withApp({}, async (app) => {
    // The suite's "no policy violation" check is only worth something if a violation is seen.
    const ran = await app.page.evaluate(() => {
      const script = document.createElement('script');
      script.textContent = 'window.inlineScriptRan = true;';
      document.body.append(script);
      return window.inlineScriptRan === true;
    });
    assert.equal(ran, false);
    const provoked = (problem) => problem === 'policy violation: script-src-elem blocked inline '
      || problem.startsWith('console error: Executing inline script violates');
    await eventually(() => assert.equal(app.problems.filter(provoked).length, 2));
    // Anything else still fails the test when it ends.
    app.problems.splice(0, app.problems.length, ...app.problems.filter((problem) => !provoked(problem)));
  }));
});
