'use strict';
// The monitor page as served by the hub: its fixed document, its looks, and
// how it draws the hub's snapshots.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { Hub, launchBrowser, openMonitor, refreshed, refreshNow, eventually } = require('./hub.js');

const PAGE_SOURCE = path.join(__dirname, '..', '..', 'src', 'monitor', 'page.html');
const IDLE_TEXT = '未処理の待ちはありません。送信で建玉／決済があるとここに出ます。最終通信: ';
const COLUMNS = ['種別', 'チケット', '銘柄', '方向', 'ロット', 'magic', '処理済み受信', '残り時間', '期限'];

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

// The browser's own default date-and-time text for an instant.
const localTimes = (page, secs) =>
  page.evaluate((s) => s.map((x) => new Date(x * 1000).toLocaleString()), secs);

// Passes every /v1/monitor reply through and keeps its body, so a test knows
// exactly which snapshot the page drew last.
async function recordSnapshots(page) {
  const bodies = [];
  await page.route('**/v1/monitor', async (route) => {
    const res = await route.fetch();
    const body = await res.text();
    bodies.push(body);
    await route.fulfill({ response: res, body });
  });
  return () => JSON.parse(bodies[bodies.length - 1]);
}

// The rows of [selector, computed property, expected value] whose first
// matching element shows another value, each with the value found.
async function styleMismatches(page, looks) {
  const got = await page.evaluate((rows) => rows.map(([sel, prop]) => {
    const e = document.querySelector(sel);
    return e ? getComputedStyle(e)[prop] : 'no element';
  }), looks);
  return looks.filter((l, i) => got[i] !== l[2]).map((l) => [...l, got[looks.indexOf(l)]]);
}

// What the page shows of its summary, hint and channels, as plain data.
function readPage(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    return {
      meta: t('headMeta'),
      pills: [t('hubState'), t('pendTotal'), t('chCount'), t('refreshAge')],
      idle: [...document.getElementById('idleHint').children].map((box) => ({
        cls: box.className,
        strong: box.querySelector('strong') && box.querySelector('strong').textContent,
        text: box.textContent,
      })),
      channels: [...document.getElementById('channels').children].map((box) => {
        const head = box.querySelector('.ch-h');
        const spans = head ? [...head.querySelectorAll('span')] : [];
        const table = box.querySelector('table');
        return {
          cls: box.className,
          head: head && [...head.children].map((c) => c.tagName.toLowerCase()),
          title: head && head.querySelector('strong').textContent,
          badge: spans[0] && { cls: spans[0].className, text: spans[0].textContent },
          watch: spans[1] && { text: spans[1].textContent, color: spans[1].style.color },
          empty: box.querySelector('.empty') && box.querySelector('.empty').textContent,
          titles: table && [...table.querySelectorAll('thead th')].map((th) => th.textContent),
          rows: table && [...table.querySelectorAll('tbody tr')].map((tr) =>
            [...tr.children].map((td) => ({ text: td.textContent, cls: td.className }))),
        };
      }),
    };
  });
}

test('before its first reply the page shows its initial texts; an empty hub then shows the idle box', async () => {
  await withHub(async (hub) => {
    const context = await browser.newContext({ locale: 'ja-JP', timezoneId: 'Asia/Tokyo' });
    const page = await context.newPage();
    let release;
    const held = new Promise((r) => { release = r; });
    const bodies = [];
    await page.route('**/v1/monitor', async (route) => {
      await held;
      const res = await route.fetch();
      const body = await res.text();
      bodies.push(body);
      await route.fulfill({ response: res, body });
    });
    await page.goto(hub.url('/'));

    const initial = await readPage(page);
    assert.equal(initial.meta, '読込中…');
    assert.deepEqual(initial.pills, ['-', '-', '-', '-']);
    assert.deepEqual(initial.idle, []);
    assert.deepEqual(initial.channels, []);

    release();
    await page.waitForFunction(() => document.getElementById('hubState').textContent === '稼働中');
    await eventually(async () => {
      const snap = JSON.parse(bodies[bodies.length - 1]);
      const shown = await readPage(page);
      const [now, last] = await localTimes(page, [snap.now, snap.last_activity]);
      assert.equal(snap.version, '2.0.0');
      assert.equal(shown.meta, `v2.0.0  /  127.0.0.1:${hub.port}  /  ${now}`);
      assert.deepEqual(shown.pills.slice(0, 3), ['稼働中', '0', '0']);
      assert.match(shown.pills[3], /^\d{1,2}:\d{2}:\d{2}$/);
      assert.deepEqual(shown.idle, [{
        cls: 'idlebox', strong: '待機中（ポジションなしでも監視できます）',
        text: '待機中（ポジションなしでも監視できます）' + IDLE_TEXT + last,
      }]);
      assert.deepEqual(shown.channels, []);
    });
    await context.close();
  });
});

test('the hub serves the page file unchanged at / and /monitor, and the page loads nothing else', async () => {
  await withHub(async (hub) => {
    const source = fs.readFileSync(PAGE_SOURCE, 'utf8');
    for (const p of ['/', '/monitor']) {
      const r = await hub.get(p);
      assert.equal(r.status, 200, p);
      assert.equal(r.headers['content-type'], 'text/html; charset=utf-8', p);
      assert.equal(r.text, source, p);
    }

    const context = await browser.newContext({ locale: 'ja-JP', timezoneId: 'Asia/Tokyo' });
    const page = await context.newPage();
    const requests = [];
    const pollHeaders = [];
    page.on('request', (r) => {
      requests.push(`${r.method()} ${new URL(r.url()).pathname} ${r.url().startsWith(hub.origin)}`);
      if (r.url().endsWith('/v1/monitor')) pollHeaders.push(r.allHeaders());
    });
    await page.goto(hub.url('/monitor'));
    await page.waitForFunction(() => document.getElementById('hubState').textContent === '稼働中');
    await refreshed(page);
    await context.close();

    const distinct = [...new Set(requests.filter((r) => !r.includes('/favicon.ico')))];
    assert.deepEqual(distinct, ['GET /monitor true', 'GET /v1/monitor true']);
    // The cache is bypassed: a no-store fetch asks every cache on the way
    // to revalidate.
    for (const h of await Promise.all(pollHeaders)) {
      assert.equal(h['cache-control'], 'no-cache');
      assert.equal(h.pragma, 'no-cache');
    }
    assert.ok(pollHeaders.length >= 2);
  });
});

test('the fixed document: texts, structure and looks', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub);
    await page.waitForFunction(() => document.getElementById('hubState').textContent === '稼働中');

    const doc = await page.evaluate(() => ({
      lang: document.documentElement.lang,
      doctype: document.doctype && document.doctype.name,
      charset: document.characterSet,
      viewport: document.querySelector('meta[name=viewport]').content,
      title: document.title,
      h1: document.querySelector('header > h1').textContent,
      metaClass: document.getElementById('headMeta').className,
      metaInHeader: document.getElementById('headMeta').parentElement.tagName,
      note: document.querySelector('main > .note').textContent,
      pills: [...document.querySelectorAll('main > .summary > .pill')].map((p) =>
        [p.className, p.children[0].tagName, p.children[0].id, p.children[1].tagName, p.children[1].textContent]),
      order: [...document.querySelector('main').children].map((e) => e.tagName + (e.id ? '#' + e.id : '') + (e.className ? '.' + e.className : '')),
      footer: document.querySelector('main > footer').textContent,
      link: [document.querySelector('footer a').getAttribute('href'), document.querySelector('footer a').textContent],
      outside: document.querySelectorAll('link, script[src], img, iframe').length,
    }));
    assert.deepEqual(doc, {
      lang: 'ja', doctype: 'html', charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      title: 'Ostrel_v2 監視', h1: 'Ostrel_v2 監視',
      metaClass: 'meta', metaInHeader: 'HEADER',
      note: '監視専用です。ポジションが無いときも開けます（未処理 0＝待ちなしで正常なことが多い）。各受信がコピーを終えると、その受信向けの待ちからは消えます。',
      pills: [
        ['pill ok', 'B', 'hubState', 'SPAN', 'ハブ状態'],
        ['pill', 'B', 'pendTotal', 'SPAN', '未処理の合計'],
        ['pill', 'B', 'chCount', 'SPAN', 'Channel 数'],
        ['pill', 'B', 'refreshAge', 'SPAN', '最終更新'],
      ],
      order: ['DIV.note', 'DIV.summary', 'DIV#idleHint', 'DIV#channels', 'FOOTER'],
      footer: '自動更新 2秒 / 詳細データ: /v1/monitor',
      link: ['/v1/monitor', '/v1/monitor'],
      outside: 0,
    });

    const palette = await page.evaluate(() => {
      const s = getComputedStyle(document.documentElement);
      return ['--bg', '--card', '--line', '--text', '--muted', '--ok', '--warn', '--open', '--close']
        .map((p) => [p, s.getPropertyValue(p).trim()]);
    });
    assert.deepEqual(Object.fromEntries(palette), {
      '--bg': '#f4f6f8', '--card': '#fff', '--line': '#d8dee6', '--text': '#1a2332', '--muted': '#667085',
      '--ok': '#1a7f4b', '--warn': '#b54708', '--open': '#175cd3', '--close': '#b42318',
    });

    // [selector, computed property, value]; 1rem is 16px.
    const looks = [
      ['body', 'margin', '0px'],
      ['body', 'fontSize', '14px'],
      ['body', 'lineHeight', '21px'],
      ['body', 'fontFamily', '"Segoe UI", "Yu Gothic UI", Meiryo, sans-serif'],
      ['body', 'color', 'rgb(26, 35, 50)'],
      ['body', 'backgroundColor', 'rgb(244, 246, 248)'],
      ['header', 'backgroundColor', 'rgb(16, 42, 67)'],
      ['header', 'color', 'rgb(255, 255, 255)'],
      ['header', 'padding', '14px 18px'],
      ['header', 'display', 'flex'],
      ['header', 'flexWrap', 'wrap'],
      ['header', 'rowGap', '10px'],
      ['header', 'columnGap', '18px'],
      ['header', 'alignItems', 'baseline'],
      ['header h1', 'margin', '0px'],
      ['header h1', 'fontSize', '18.4px'],
      ['header h1', 'fontWeight', '650'],
      ['header .meta', 'color', 'rgb(205, 215, 227)'],
      ['header .meta', 'fontSize', '14.4px'],
      ['main', 'padding', '16px 18px 40px'],
      ['main', 'maxWidth', '1100px'],
      ['.note', 'backgroundColor', 'rgb(255, 248, 235)'],
      ['.note', 'border', '1px solid rgb(245, 208, 160)'],
      ['.note', 'color', 'rgb(122, 65, 0)'],
      ['.note', 'padding', '10px 12px'],
      ['.note', 'borderRadius', '8px'],
      ['.note', 'marginBottom', '14px'],
      ['.summary', 'display', 'flex'],
      ['.summary', 'flexWrap', 'wrap'],
      ['.summary', 'gap', '10px'],
      ['.summary', 'marginBottom', '14px'],
      ['.pill', 'backgroundColor', 'rgb(255, 255, 255)'],
      ['.pill', 'border', '1px solid rgb(216, 222, 230)'],
      ['.pill', 'borderRadius', '8px'],
      ['.pill', 'padding', '10px 14px'],
      ['.pill', 'minWidth', '120px'],
      ['.pill', 'boxSizing', 'border-box'],
      ['.pill b', 'display', 'block'],
      ['.pill b', 'fontSize', '20px'],
      ['.pill.ok b', 'color', 'rgb(26, 127, 75)'],
      ['#pendTotal', 'color', 'rgb(26, 35, 50)'],
      ['.pill span', 'color', 'rgb(102, 112, 133)'],
      ['.pill span', 'fontSize', '13.6px'],
      ['.idlebox', 'backgroundColor', 'rgb(238, 247, 241)'],
      ['.idlebox', 'border', '1px solid rgb(183, 224, 197)'],
      ['.idlebox', 'color', 'rgb(26, 127, 75)'],
      ['.idlebox', 'padding', '14px 16px'],
      ['.idlebox', 'borderRadius', '10px'],
      ['.idlebox', 'marginBottom', '12px'],
      ['.idlebox strong', 'display', 'block'],
      ['.idlebox strong', 'fontSize', '16.8px'],
      ['.idlebox strong', 'marginBottom', '4px'],
      ['footer', 'color', 'rgb(102, 112, 133)'],
      ['footer', 'fontSize', '13.12px'],
      ['footer', 'marginTop', '8px'],
    ];
    assert.deepEqual(await styleMismatches(page, looks), []);

    // main is at most 1100px wide and centred in a wider window.
    const box = await page.evaluate(() => {
      const r = document.querySelector('main').getBoundingClientRect();
      return { width: r.width, left: r.left, right: document.documentElement.clientWidth - r.right };
    });
    assert.deepEqual(box, { width: 1100, left: box.right, right: box.right });
    assert.ok(box.left > 0);
    await page.context().close();
  });
});

test('fmtTime, fmtTtl and sideLabel format as the page requires', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub);
    const cases = [
      ['fmtTtl', [125], '2分5秒'],
      ['fmtTtl', [61], '1分1秒'],
      ['fmtTtl', [60], '1分0秒'],
      ['fmtTtl', [59], '59秒'],
      ['fmtTtl', [1], '1秒'],
      ['fmtTtl', [0], '0秒'],
      ['fmtTtl', [3600], '60分0秒'],
      ['fmtTtl', [null], '-'],
      ['fmtTtl', [], '-'],
      ['sideLabel', ['open', 0], 'BUY'],
      ['sideLabel', ['open', 1], 'SELL'],
      ['sideLabel', ['open', 2], 'SELL'],
      ['sideLabel', ['open', -1], 'SELL'],
      ['sideLabel', ['open', '0'], 'SELL'],
      ['sideLabel', ['close', 0], '-'],
      ['sideLabel', ['close', 1], '-'],
      ['sideLabel', ['OPEN', 0], '-'],
      ['fmtTime', [0], '-'],
      ['fmtTime', [null], '-'],
      ['fmtTime', [], '-'],
      ['fmtTime', [1700000000], '2023/11/15 7:13:20'],
      ['fmtTime', [1700000000.9], '2023/11/15 7:13:20'],
    ];
    const got = await page.evaluate((cs) => cs.map(([fn, args]) => window[fn](...args)), cases);
    assert.deepEqual(cases.map((c, i) => [c[0], c[1], got[i]]), cases);

    // The default local text follows the browser's locale and time zone.
    const us = await openMonitor(browser, hub, { locale: 'en-US', timezoneId: 'UTC' });
    assert.equal(await us.evaluate(() => fmtTime(1700000000)), '11/14/2023, 10:13:20 PM');
    await us.context().close();
    await page.context().close();
  });
});

test('channels from the hub: order, badges, watch texts and the nine cells of each event', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub);
    await page.waitForFunction(() => document.getElementById('hubState').textContent === '稼働中');

    // Raw bodies: 1.0 must reach the hub as a real number literal.
    const e77 = await hub.publish('{"channel":"A","event":"open","ticket":"77","symbol":"EURUSD","side":0,"lots":0.01,"magic":0}');
    await hub.ack({ channel: 'A', id: e77.id, client: 'R1' });
    await hub.ack({ channel: 'A', id: e77.id, client: 'R2' });
    const e78 = await hub.publish('{"channel":"A","event":"open","ticket":78,"side":2,"lots":1.0,"magic":123456}');
    const c77 = await hub.publish({ channel: 'A', event: 'close', ticket: '77', symbol: 'EURUSD', side: 1, lots: 0.5, magic: 9 });
    const e500 = await hub.publish({ channel: 'b', event: 'open', ticket: '500', symbol: 'USDJPY', side: 1, lots: 0.3, ttl_sec: 30 });
    const wb = await hub.watch('b', []);
    const ww = await hub.watch('W', ['EURUSD', 'USDJPY', 'GBPUSD']);

    await page.waitForFunction(() => document.querySelectorAll('#channels > .ch').length === 3);
    const [x77, x78, xc77, x500, tb, tw] = await localTimes(page,
      [e77.expires_at, e78.expires_at, c77.expires_at, e500.expires_at, wb.updated_at, ww.updated_at]);

    await eventually(async () => {
      const shown = await readPage(page);
      assert.deepEqual(shown.pills.slice(0, 3), ['稼働中', '4', '3']);
      assert.deepEqual(shown.idle, []);

      // Expected cells; the remaining time (column 8) moves every second, so
      // only its class is compared here and its text is matched below.
      const row = (texts, ttlCls, expiry) => [
        { text: texts[0], cls: texts[0] === 'open' ? 'ev-open' : 'ev-close' },
        ...texts.slice(1).map((t) => ({ text: t, cls: '' })),
        { text: 'ttl', cls: ttlCls },
        { text: expiry, cls: '' },
      ];
      const strip = (rows) => rows && rows.map((r) => r.map((c, i) => (i === 7 ? { text: 'ttl', cls: c.cls } : c)));

      assert.equal(shown.channels.length, 3);
      for (const ch of shown.channels) {
        assert.equal(ch.cls, 'ch');
        assert.deepEqual(ch.head, ['strong', 'span', 'span']);
        assert.equal(ch.watch.color, 'rgb(102, 112, 133)');
      }
      const [a, w, b] = shown.channels;

      assert.equal(a.title, 'Channel A');
      assert.deepEqual(a.badge, { cls: 'badge pend', text: '未処理 3' });
      assert.equal(a.watch.text, '気配 0');
      assert.deepEqual(a.titles, COLUMNS);
      assert.equal(a.empty, null);
      assert.deepEqual(strip(a.rows), [
        row(['open', '77', 'EURUSD', 'BUY', '0.01', '0', '2'], 'ttl', x77),
        row(['open', '78', '-', 'SELL', '1', '123456', '0'], 'ttl', x78),
        row(['close', '77', 'EURUSD', '-', '-', '9', '0'], 'ttl', xc77),
      ]);
      for (const r of a.rows) assert.match(r[7].text, /^[45]分\d{1,2}秒$/);

      assert.equal(w.title, 'Channel W');
      assert.deepEqual(w.badge, { cls: 'badge zero', text: '未処理 0' });
      assert.equal(w.watch.text, `気配 3 / 更新 ${tw}`);
      assert.equal(w.empty, '未処理の待ちなし');
      assert.equal(w.rows, null);

      assert.equal(b.title, 'Channel b');
      assert.deepEqual(b.badge, { cls: 'badge pend', text: '未処理 1' });
      assert.equal(b.watch.text, `気配 0 / 更新 ${tb}`);
      assert.deepEqual(strip(b.rows), [row(['open', '500', 'USDJPY', 'SELL', '0.3', '0', '0'], 'ttl warn', x500)]);
      assert.match(b.rows[0][7].text, /^\d{1,2}秒$/);
    });

    // The looks of a drawn channel box.
    const looks = [
      ['.ch', 'backgroundColor', 'rgb(255, 255, 255)'],
      ['.ch', 'border', '1px solid rgb(216, 222, 230)'],
      ['.ch', 'borderRadius', '10px'],
      ['.ch', 'marginBottom', '12px'],
      ['.ch', 'overflow', 'hidden'],
      ['.ch-h', 'display', 'flex'],
      ['.ch-h', 'flexWrap', 'wrap'],
      ['.ch-h', 'rowGap', '8px'],
      ['.ch-h', 'columnGap', '16px'],
      ['.ch-h', 'alignItems', 'center'],
      ['.ch-h', 'padding', '10px 12px'],
      ['.ch-h', 'borderBottom', '1px solid rgb(216, 222, 230)'],
      ['.ch-h', 'backgroundColor', 'rgb(250, 251, 252)'],
      ['.ch-h strong', 'fontSize', '16.8px'],
      ['.badge', 'padding', '2px 8px'],
      ['.badge', 'borderRadius', '999px'],
      ['.badge', 'fontSize', '12.48px'],
      ['.badge', 'fontWeight', '600'],
      ['.badge.pend', 'backgroundColor', 'rgb(255, 241, 240)'],
      ['.badge.pend', 'color', 'rgb(180, 35, 24)'],
      ['.badge.zero', 'backgroundColor', 'rgb(238, 247, 241)'],
      ['.badge.zero', 'color', 'rgb(26, 127, 75)'],
      ['table', 'width', `${await page.$eval('.ch', (e) => e.clientWidth)}px`],
      ['table', 'borderCollapse', 'collapse'],
      ['th', 'padding', '8px 10px'],
      ['th', 'textAlign', 'left'],
      ['th', 'borderTop', '1px solid rgb(216, 222, 230)'],
      ['th', 'fontSize', '14.72px'],
      ['th', 'color', 'rgb(102, 112, 133)'],
      ['th', 'fontWeight', '600'],
      ['th', 'backgroundColor', 'rgb(252, 252, 253)'],
      ['td', 'padding', '8px 10px'],
      ['td', 'textAlign', 'left'],
      ['td', 'borderTop', '1px solid rgb(216, 222, 230)'],
      ['td', 'fontSize', '14.72px'],
      ['.ev-open', 'color', 'rgb(23, 92, 211)'],
      ['.ev-open', 'fontWeight', '650'],
      ['.ev-close', 'color', 'rgb(180, 35, 24)'],
      ['.ev-close', 'fontWeight', '650'],
      ['.ttl:not(.warn)', 'color', 'rgb(26, 35, 50)'],
      ['.ttl:not(.warn)', 'fontWeight', '400'],
      ['.ttl.warn', 'color', 'rgb(181, 71, 8)'],
      ['.ttl.warn', 'fontWeight', '650'],
      ['.empty', 'color', 'rgb(102, 112, 133)'],
      ['.empty', 'padding', '16px'],
    ];
    assert.deepEqual(await styleMismatches(page, looks), []);
    // A badge is an inline block by its rule; inside the flex head the
    // computed value is blockified, so read the rule itself.
    assert.equal(await page.evaluate(() => [...document.styleSheets[0].cssRules]
      .find((r) => r.selectorText === '.badge').style.display), 'inline-block');
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

test('snapshot members at their edges: remaining-time boundaries and missing members', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub, { paused: true });
    let reply;
    await page.route('**/v1/monitor', (route) =>
      route.fulfill({ status: 200, contentType: 'text/plain; charset=utf-8', body: reply }));
    const T = 1700000000; // 2023/11/15 7:13:20 in Tokyo
    const ev = (over) => ({ id: 'i', event: 'open', ticket: 't', symbol: 'S', side: 0, lots: 1, magic: 1,
      acked_by: [], acked_n: 0, ttl_left_sec: 100, expires_at: T, ...over });
    const cases = [
      { name: 'ttl 125', e: ev({ ttl_left_sec: 125 }), cells: ['open', 't', 'S', 'BUY', '1', '1', '0', '2分5秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'ttl 61', e: ev({ ttl_left_sec: 61 }), cells: ['open', 't', 'S', 'BUY', '1', '1', '0', '1分1秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'ttl 60', e: ev({ ttl_left_sec: 60 }), cells: ['open', 't', 'S', 'BUY', '1', '1', '0', '1分0秒', '2023/11/15 7:13:20'], ttlCls: 'ttl warn' },
      { name: 'ttl 59', e: ev({ ttl_left_sec: 59 }), cells: ['open', 't', 'S', 'BUY', '1', '1', '0', '59秒', '2023/11/15 7:13:20'], ttlCls: 'ttl warn' },
      { name: 'ttl 0', e: ev({ ttl_left_sec: 0 }), cells: ['open', 't', 'S', 'BUY', '1', '1', '0', '0秒', '2023/11/15 7:13:20'], ttlCls: 'ttl warn' },
      { name: 'close with no ttl or expiry', e: ev({ event: 'close', side: 0, lots: 3, ttl_left_sec: null, expires_at: 0 }),
        cells: ['close', 't', 'S', '-', '-', '1', '0', '-', '-'], ttlCls: 'ttl' },
      { name: 'acked_n missing counts acked_by', e: ev({ acked_n: undefined, acked_by: ['a', 'b', 'c'] }),
        cells: ['open', 't', 'S', 'BUY', '1', '1', '3', '1分40秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'acked_n null counts acked_by', e: ev({ acked_n: null, acked_by: ['a'] }),
        cells: ['open', 't', 'S', 'BUY', '1', '1', '1', '1分40秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'acked_n wins over acked_by', e: ev({ acked_n: 5, acked_by: ['a'] }),
        cells: ['open', 't', 'S', 'BUY', '1', '1', '5', '1分40秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'no acks, magic, symbol at all', e: ev({ acked_n: undefined, acked_by: undefined, magic: undefined, symbol: undefined }),
        cells: ['open', 't', '-', 'BUY', '1', '0', '0', '1分40秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
      { name: 'empty symbol, side 1, real lots', e: ev({ symbol: '', side: 1, lots: 2.25, magic: 0 }),
        cells: ['open', 't', '-', 'SELL', '2.25', '0', '0', '1分40秒', '2023/11/15 7:13:20'], ttlCls: 'ttl' },
    ];
    // One channel per case, so the whole table is drawn by one refresh.
    const snap = {
      ok: true, version: '2.0.0', product: 'Ostrel_v2', now: T, port: 18765, pending_total: cases.length,
      last_activity: T, status: 'pending',
      channels: cases.map((c, i) => ({ channel: `c${i}`, pending: 1, events: [c.e], watch_count: 0, watch_updated_at: 0 })),
    };
    reply = JSON.stringify(snap);
    await refreshNow(page);
    const shown = await readPage(page);
    assert.equal(shown.meta, 'v2.0.0  /  127.0.0.1:18765  /  2023/11/15 7:13:20');
    assert.deepEqual(shown.pills.slice(0, 3), ['稼働中', String(cases.length), String(cases.length)]);
    cases.forEach((c, i) => {
      const r = shown.channels[i].rows[0];
      assert.deepEqual(r.map((x) => x.text), c.cells, c.name);
      assert.equal(r[0].cls, c.e.event === 'open' ? 'ev-open' : 'ev-close', c.name);
      assert.deepEqual(r.slice(1, 7).map((x) => x.cls), ['', '', '', '', '', ''], c.name);
      assert.equal(r[7].cls, c.ttlCls, c.name);
      assert.equal(r[8].cls, '', c.name);
    });

    // Channel entries without members, a pending count that disagrees with
    // its events, and a snapshot without port, time, total or channels.
    reply = JSON.stringify({
      ok: true, version: '2.0.0', now: T, port: 18765, pending_total: 1, last_activity: T,
      channels: [
        { channel: 'bare' },
        { channel: 'zero-with-rows', pending: 0, events: [ev({})], watch_count: 2, watch_updated_at: T },
        { channel: 'events-not-array', pending: 2, events: {}, watch_count: null, watch_updated_at: null },
      ],
    });
    await refreshNow(page);
    const edges = (await readPage(page)).channels;
    assert.deepEqual(edges.map((c) => [c.title, c.badge, c.watch.text, c.empty, c.rows && c.rows.length]), [
      ['Channel bare', { cls: 'badge zero', text: '未処理 0' }, '気配 0', '未処理の待ちなし', null],
      ['Channel zero-with-rows', { cls: 'badge zero', text: '未処理 0' }, '気配 2 / 更新 2023/11/15 7:13:20', null, 1],
      ['Channel events-not-array', { cls: 'badge pend', text: '未処理 2' }, '気配 0', '未処理の待ちなし', null],
    ]);

    reply = JSON.stringify({ ok: true, version: '2.0.0', port: 0, now: 0 });
    await refreshNow(page);
    const bare = await readPage(page);
    assert.equal(bare.meta, 'v2.0.0  /  127.0.0.1:  /  -');
    assert.deepEqual(bare.pills.slice(0, 3), ['稼働中', '0', '0']);
    assert.deepEqual(bare.idle.map((b) => b.text), ['待機中（ポジションなしでも監視できます）' + IDLE_TEXT + '-']);
    assert.deepEqual(bare.channels, []);
    assert.deepEqual(page.pageErrors, []);
    await page.context().close();
  });
});

test('markup in a channel name, ticket or symbol shows literally and runs nothing', async () => {
  await withHub(async (hub) => {
    const page = await openMonitor(browser, hub, { paused: true });
    const evil = '<img src=x onerror=window.__pwned=1>&amp;';
    await hub.publish({ channel: evil, event: 'open', ticket: evil, symbol: evil, side: 0, lots: 0.1 });
    await hub.watch(`<b>${evil}`, ['X']);
    await refreshNow(page);
    await refreshNow(page);

    const shown = await readPage(page);
    // '<b' sorts before '<i', so the watch-only box comes first.
    assert.deepEqual(shown.channels.map((c) => c.title), [`Channel <b>${evil}`, `Channel ${evil}`]);
    assert.deepEqual(shown.channels[1].rows[0].slice(1, 3).map((c) => c.text), [evil, evil]);
    const inert = await page.evaluate(() => ({
      pwned: window.__pwned,
      imgs: document.querySelectorAll('img').length,
      bold: document.querySelectorAll('#channels b').length,
    }));
    assert.deepEqual(inert, { pwned: undefined, imgs: 0, bold: 0 });
    await page.context().close();
  });
});
