'use strict';
// How the monitor page lives through failures: the hub going away and coming
// back, snapshots the browser cannot read, drawing errors and late replies.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { Hub, launchBrowser, openMonitor, refreshed, refreshNow } = require('./hub.js');

const FAIL_TEXT = '取得失敗（ハブ再起動を確認）';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { if (browser) await browser.close(); });

async function withHub(fn) {
  const hub = await Hub.start();
  try {
    await fn(hub);
  } finally {
    await hub.close();
  }
}

const metaIs = (page, want) =>
  page.waitForFunction((w) => document.getElementById('headMeta').textContent === w, want, { timeout: 8000 });
const metaOk = (page, port) =>
  page.waitForFunction((p) => document.getElementById('headMeta').textContent.startsWith(`v2.0.0  /  127.0.0.1:${p}  /  `),
    port, { timeout: 8000 });

// Everything below the header, which a failed refresh must leave alone.
const body = (page) => page.evaluate(() => ({
  pills: ['hubState', 'pendTotal', 'chCount'].map((id) => document.getElementById(id).textContent),
  idle: document.getElementById('idleHint').innerHTML,
  channels: document.getElementById('channels').innerHTML,
}));

const tickets = (page) => page.$$eval('#channels tbody tr', (rows) => rows.map((r) => r.children[1].textContent));

// Passes when further refreshes fail again (and do not merely leave an old
// failure text standing): each must overwrite a marker with the failure.
async function assertEachRefreshFails(page, times) {
  for (let i = 0; i < times; i++) {
    await page.evaluate(() => { document.getElementById('headMeta').textContent = 'marker'; });
    await refreshNow(page);
    assert.equal(await page.$eval('#headMeta', (e) => e.textContent), FAIL_TEXT);
  }
}

test('the hub stopped keeps the last boxes under the failure text; restarted on its port the page recovers by itself', async () => {
  await withHub(async (hub) => {
    await hub.publish({ channel: 'A', event: 'open', ticket: '77', symbol: 'EURUSD', side: 0, lots: 0.01, magic: 0 });
    await hub.watch('W', ['EURUSD']);
    const page = await openMonitor(browser, hub);
    await page.waitForFunction(() => document.querySelectorAll('#channels > .ch').length === 2);
    await page.evaluate(() => { window.__sameDocument = true; });
    const before = await body(page);
    assert.deepEqual(before.pills, ['稼働中', '1', '2']);

    const r = await hub.shutdown();
    assert.deepEqual(r.json, { ok: true, shutdown: true });
    await metaIs(page, FAIL_TEXT);
    await refreshed(page);
    assert.equal(await page.$eval('#headMeta', (e) => e.textContent), FAIL_TEXT);
    assert.deepEqual(await body(page), before);

    // A new process on the same port: an empty store, so the page now shows
    // the idle box and no channels, without having been reloaded.
    await hub.launch();
    await metaOk(page, hub.port);
    await page.waitForFunction(() => document.getElementById('chCount').textContent === '0');
    const after = await body(page);
    assert.deepEqual(after.pills, ['稼働中', '0', '0']);
    assert.equal(after.channels, '');
    assert.match(after.idle, /class="idlebox"/);
    assert.equal(await page.evaluate(() => window.__sameDocument), true);

    // And it goes on polling.
    await hub.publish({ channel: 'B', event: 'close', ticket: '9' });
    await page.waitForFunction(() => document.getElementById('pendTotal').textContent === '1');
    assert.deepEqual(await tickets(page), ['9']);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

test('while an event holds lots NaN or Infinity every refresh fails; once both leave the page recovers', async () => {
  await withHub(async (hub) => {
    await hub.publish({ channel: 'A', event: 'open', ticket: '1', symbol: 'EURUSD', lots: 0.1 });
    const page = await openMonitor(browser, hub);
    await page.waitForFunction(() => document.querySelectorAll('#channels tbody tr').length === 1);
    const before = await body(page);

    const nan = await hub.publish('{"channel":"A","event":"open","ticket":"2","symbol":"EURUSD","side":0,"lots":NaN,"magic":0}');
    const inf = await hub.publish('{"channel":"B","event":"open","ticket":"3","lots":Infinity}');
    // The snapshot really carries the tokens the browser's reader refuses.
    const raw = (await hub.get('/v1/monitor')).text;
    assert.match(raw, /"lots":NaN/);
    assert.match(raw, /"lots":Infinity/);

    await metaIs(page, FAIL_TEXT);
    await assertEachRefreshFails(page, 2);
    assert.deepEqual(await body(page), before);

    assert.equal((await hub.ack({ channel: 'A', id: nan.id })).removed, 1);
    await assertEachRefreshFails(page, 2);
    assert.deepEqual(await body(page), before);

    assert.equal((await hub.ack({ channel: 'B', id: inf.id })).removed, 1);
    await metaOk(page, hub.port);
    assert.deepEqual(await tickets(page), ['1']);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

test('a body that is not JSON or a drawing error shows only the failure text and keeps what was drawn', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub, { paused: true });
    let reply = JSON.stringify({
      ok: true, version: '2.0.0', now: 1700000000, port: hub.port, pending_total: 0, last_activity: 1700000000,
      channels: [{ channel: 'first', pending: 0, events: [], watch_count: 1, watch_updated_at: 1700000000 }],
    });
    await page.route('**/v1/monitor', (route) =>
      route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: reply }));
    await refreshNow(page);
    const good = await body(page);
    assert.equal(good.channels.includes('Channel first'), true);

    const cases = [
      { name: 'HTML error page', body: '<html><body>502</body></html>' },
      { name: 'empty body', body: '' },
      { name: 'cut-off JSON', body: '{"ok":true,"version":"2.0.0","channels":[' },
      { name: 'JSON null', body: 'null' },
      { name: 'JSON array', body: '[{"ok":true,"version":"2.0.0","channels":[]}]' },
      { name: 'JSON text', body: '"ok"' },
    ];
    for (const c of cases) {
      reply = c.body;
      await assertEachRefreshFails(page, 1);
      assert.deepEqual(await body(page), good, c.name);
    }

    // The second channel entry cannot be drawn: the pills and the first box
    // of this refresh stay, and only the meta line reports the failure.
    reply = JSON.stringify({
      ok: true, version: '2.0.0', now: 1700000000, port: hub.port, pending_total: 5, last_activity: 1700000000,
      channels: [{ channel: 'drawn', pending: 0, events: [], watch_count: 0, watch_updated_at: 0 }, null],
    });
    await assertEachRefreshFails(page, 1);
    const partial = await body(page);
    assert.deepEqual(partial.pills, ['稼働中', '5', '2']);
    assert.equal(partial.idle, '');
    assert.deepEqual(await page.$$eval('#channels .ch-h strong', (s) => s.map((e) => e.textContent)), ['Channel drawn']);

    reply = JSON.stringify({ ok: true, version: '2.0.0', now: 1700000000, port: hub.port, pending_total: 0, channels: [] });
    await refreshNow(page);
    assert.equal(await page.$eval('#headMeta', (e) => e.textContent), `v2.0.0  /  127.0.0.1:${hub.port}  /  2023/11/15 7:13:20`);
    assert.equal((await body(page)).channels, '');
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

test('polls every 2 s without waiting for a slow reply, and applies a late reply when it arrives', async () => {
  await withHub(async (hub) => {
    const context = await browser.newContext({ locale: 'ja-JP', timezoneId: 'Asia/Tokyo' });
    const page = await context.newPage();
    let started = 0;
    let releaseFirst;
    const firstHeld = new Promise((r) => { releaseFirst = r; });
    const snap = (total) => JSON.stringify({ ok: true, version: '2.0.0', now: 1700000000, port: hub.port, pending_total: total, channels: [] });
    await page.route('**/v1/monitor', async (route) => {
      const n = ++started;
      if (n === 1) await firstHeld;
      await route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: snap(n === 1 ? 42 : 7) });
    });
    await page.goto(hub.url('/'));

    // Two further polls start while the first is still unanswered.
    await page.waitForFunction(() => document.getElementById('pendTotal').textContent === '7', null, { timeout: 8000 });
    await refreshed(page);
    assert.ok(started >= 3, `polls started: ${started}`);

    releaseFirst();
    await page.waitForFunction(() => document.getElementById('pendTotal').textContent === '42', null, { timeout: 4000 });
    // The next poll overwrites it again.
    await page.waitForFunction(() => document.getElementById('pendTotal').textContent === '7', null, { timeout: 4000 });
    await context.close();
  });
});
