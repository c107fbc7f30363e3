'use strict';
// A page from another local origin must not be able to change the hub or end
// it, while the hub's own monitor page keeps working.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const http = require('node:http');
const { Hub, launchBrowser, openMonitor, freePort, request, refreshNow } = require('./hub.js');

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

// Serves one HTML page on 127.0.0.1 at a port of its own.
async function serve(html) {
  const port = await freePort();
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(html);
  });
  await new Promise((r) => server.listen(port, '127.0.0.1', r));
  return { port, close: () => new Promise((r) => server.close(r)) };
}

// The state a cross-site request could change, without the parts that move
// with the clock by themselves.
async function state(hub) {
  const stats = await hub.stats();
  const snap = await hub.snapshot();
  return {
    stats: { ...stats, idle_left_sec: undefined },
    channels: snap.channels.map((c) => ({
      ...c, events: c.events.map((e) => ({ ...e, ttl_left_sec: undefined })),
    })),
  };
}

// The attacking page: simple requests that a browser sends across origins
// without asking first (no-cors, text/plain), whose replies it cannot read.
function attackPage(hubOrigin, id) {
  const shots = [
    ['/v1/publish', { channel: 'EVIL', event: 'open', ticket: '666', symbol: 'EURUSD', side: 0, lots: 9, magic: 0 }],
    ['/v1/publish', { channel: 'A', event: 'close', ticket: '77' }],
    ['/v1/ack', { channel: 'A', id, client: 'EVIL' }],
    ['/v1/ack', { channel: 'A', id }],
    ['/v1/watch', { channel: 'W', symbols: [] }],
    ['/v1/shutdown', {}],
  ];
  return `<!DOCTYPE html><meta charset="utf-8"><script>
    const shots = ${JSON.stringify(shots)};
    window.done = Promise.all(shots.map(([path, body]) =>
      fetch(${JSON.stringify(hubOrigin)} + path, {
        method: 'POST', mode: 'no-cors', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body),
      }).then((r) => r.type, (e) => 'error: ' + e)));
  </script>`;
}

for (const host of ['127.0.0.1', 'localhost']) {
  test(`POSTs from a page at http://${host}:<other port> are refused and change nothing`, async () => {
    const hub = await Hub.start();
    let site;
    try {
      const { id } = await hub.publish({ channel: 'A', event: 'open', ticket: '77', symbol: 'EURUSD', side: 0, lots: 0.01, magic: 0 });
      await hub.watch('W', ['EURUSD', 'USDJPY']);
      const monitor = await openMonitor(browser, hub, { paused: true });
      const before = await state(hub);

      site = await serve(attackPage(hub.origin, id));
      const context = await browser.newContext();
      const page = await context.newPage();
      const replies = [];
      page.on('response', (r) => {
        if (r.url().startsWith(hub.origin)) replies.push([new URL(r.url()).pathname, r.status()]);
      });
      await page.goto(`http://${host}:${site.port}/`);
      // Opaque replies: the page learns nothing, but each request was sent.
      assert.deepEqual(await page.evaluate(() => window.done), Array(6).fill('opaque'));
      await context.close();

      // The browser did reach the hub, and the hub refused every one.
      replies.sort();
      assert.deepEqual(replies, [
        ['/v1/ack', 403], ['/v1/ack', 403], ['/v1/publish', 403], ['/v1/publish', 403],
        ['/v1/shutdown', 403], ['/v1/watch', 403],
      ]);

      assert.equal(hub.running, true);
      assert.equal((await hub.get('/health')).status, 200);
      assert.deepEqual(await state(hub), before);

      // The monitor page itself still reads the hub.
      await refreshNow(monitor);
      const shown = await monitor.evaluate(() => ({
        meta: document.getElementById('headMeta').textContent,
        titles: [...document.querySelectorAll('#channels .ch-h strong')].map((e) => e.textContent),
        tickets: [...document.querySelectorAll('#channels tbody tr')].map((r) => r.children[1].textContent),
      }));
      assert.match(shown.meta, new RegExp(`^v2\\.0\\.0  /  127\\.0\\.0\\.1:${hub.port}  /  `));
      assert.deepEqual(shown.titles, ['Channel A', 'Channel W']);
      assert.deepEqual(shown.tickets, ['77']);

      // A script on the hub's own origin is not refused: the guard is about
      // the origin, not about browsers.
      const own = await monitor.evaluate(() => fetch('/v1/watch', {
        method: 'POST', headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify({ channel: 'OWN', symbols: ['X'] }),
      }).then((r) => r.json()));
      assert.equal(own.ok, true);
      assert.equal((await hub.get('/v1/watch?channel=OWN')).json.count, 1);
      await monitor.context().close();
    } finally {
      if (site) await site.close();
      await hub.close();
    }
  });
}

test('a POST with a Host that is no IP literal or localhost is refused', async () => {
  const hub = await Hub.start();
  try {
    await hub.publish({ channel: 'A', event: 'open', ticket: '1' });
    const before = await state(hub);
    for (const host of [`attacker.example:${hub.port}`, 'attacker.example', `127.0.0.1.nip.example:${hub.port}`]) {
      const r = await request(hub.port, 'POST', '/v1/publish', {
        body: JSON.stringify({ channel: 'EVIL', event: 'open', ticket: '2' }), headers: { Host: host },
      });
      assert.equal(r.status, 403, host);
      assert.deepEqual(r.json, { ok: false, error: 'forbidden' }, host);
      const s = await request(hub.port, 'POST', '/v1/shutdown', { body: '', headers: { Host: host } });
      assert.equal(s.status, 403, host);
    }
    assert.equal(hub.running, true);
    assert.deepEqual(await state(hub), before);
  } finally {
    await hub.close();
  }
});
