'use strict';
// Shared helpers of the browser tests: a real hub process in a fresh folder,
// plain HTTP calls to it from node, and Debian's chromium.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
  '--disable-component-update', '--disable-sync', '--no-first-run',
];

function launchBrowser() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

// A port that was free a moment ago.
function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// One HTTP request; the body is sent as given (a string), so that tests can
// write tokens such as NaN that JSON.stringify cannot.
function request(port, method, urlPath, { body, headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(body, 'utf8');
    const req = http.request({
      host: '127.0.0.1', port, method, path: urlPath, agent: false,
      headers: { ...(data ? { 'Content-Length': data.length } : {}), ...headers },
    }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const text = Buffer.concat(chunks).toString('utf8');
        let json;
        try { json = JSON.parse(text); } catch { json = undefined; }
        resolve({ status: res.statusCode, headers: res.headers, text, json });
      });
      res.on('error', reject);
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

// Retries an assertion until it holds or the time is up; the last failure is
// rethrown so the report shows what was wrong.
async function eventually(check, { timeout = 8000, interval = 100 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    try {
      return await check();
    } catch (e) {
      if (Date.now() > end) throw e;
    }
    await sleep(interval);
  }
}

// The hub binary copied into its own temporary folder (its settings file
// lives beside the executable), run headless on a port of its own.
class Hub {
  constructor(dir, exe, port) {
    this.dir = dir;
    this.exe = exe;
    this.port = port;
    this.proc = null;
    this.output = '';
  }

  // `port` asks for a given port (the screenshot uses the default one);
  // tests take a free one.
  static async start({ port } = {}) {
    const binary = process.env.OSTREL_HUB_BINARY;
    if (!binary) throw new Error('OSTREL_HUB_BINARY is not set');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'ostrel-browser-'));
    const exe = path.join(dir, path.basename(binary));
    fs.copyFileSync(binary, exe);
    fs.chmodSync(exe, 0o755);
    const hub = new Hub(dir, exe, port || await freePort());
    await hub.launch();
    return hub;
  }

  get origin() { return `http://127.0.0.1:${this.port}`; }
  url(p = '/') { return this.origin + p; }
  get running() { return this.proc !== null && this.proc.exitCode === null && this.proc.signalCode === null; }

  // Starts the process (again) on this hub's port and waits until it answers.
  async launch() {
    this.output = '';
    const proc = spawn(this.exe, ['--headless', '--port', String(this.port)], {
      cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.proc = proc;
    this.exited = new Promise((resolve) => proc.once('exit', resolve));
    proc.stdout.on('data', (d) => { this.output += d; });
    proc.stderr.on('data', (d) => { this.output += d; });
    const end = Date.now() + 10000;
    for (;;) {
      if (!this.running) throw new Error(`hub exited at start:\n${this.output}`);
      try {
        const r = await request(this.port, 'GET', '/health');
        if (r.status === 200) return;
      } catch { /* not listening yet */ }
      if (Date.now() > end) throw new Error(`hub did not answer on ${this.port}:\n${this.output}`);
      await sleep(50);
    }
  }

  // Asks the hub to end over HTTP and waits for the process to exit.
  async shutdown() {
    const r = await this.post('/v1/shutdown', '');
    const exited = await Promise.race([this.exited.then(() => true), sleep(8000).then(() => false)]);
    if (!exited) throw new Error('hub did not exit after /v1/shutdown');
    return r;
  }

  async close() {
    if (this.running) {
      this.proc.kill('SIGKILL');
      await this.exited;
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }

  get(p) { return request(this.port, 'GET', p); }
  post(p, body, headers) {
    return request(this.port, 'POST', p, {
      body: typeof body === 'string' ? body : JSON.stringify(body), headers,
    });
  }

  async publish(body) {
    const r = await this.post('/v1/publish', body);
    if (!r.json || r.json.ok !== true) throw new Error(`publish refused: ${r.status} ${r.text}`);
    return r.json;
  }
  async ack(body) {
    const r = await this.post('/v1/ack', body);
    if (!r.json || r.json.ok !== true) throw new Error(`ack refused: ${r.status} ${r.text}`);
    return r.json;
  }
  async watch(channel, symbols) {
    const r = await this.post('/v1/watch', { channel, symbols });
    if (!r.json || r.json.ok !== true) throw new Error(`watch refused: ${r.status} ${r.text}`);
    return r.json;
  }
  async stats() { return (await this.get('/v1/stats')).json; }
  async snapshot() { return (await this.get('/v1/monitor')).json; }
}

// A page on the monitor with a fixed locale and time zone, so that the
// browser's default date texts are known.  With `paused` the page's clock
// stands still, so its timer never fires and only refreshNow redraws: tests
// that swap replies under the page then know which reply was drawn.
async function openMonitor(browser, hub, { locale = 'ja-JP', timezoneId = 'Asia/Tokyo', path: p = '/', viewport, paused = false } = {}) {
  const context = await browser.newContext({ locale, timezoneId, ...(viewport ? { viewport } : {}) });
  const page = await context.newPage();
  if (paused) {
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 1000);
  }
  const errors = [];
  page.on('pageerror', (e) => errors.push(e));
  page.pageErrors = errors;
  await page.goto(hub.url(p));
  if (paused) {
    // The load-time refresh is the one that needs no timer; let it finish.
    await page.waitForFunction(() => document.getElementById('hubState').textContent === '稼働中');
  }
  return page;
}

// Resolves once a refresh has ended (drawn or failed): every refresh ends by
// writing the meta line, so a marker placed there is overwritten.
async function refreshed(page) {
  await page.evaluate(() => { document.getElementById('headMeta').textContent = '\u0000waiting'; });
  await page.waitForFunction(
      () => document.getElementById('headMeta').textContent !== '\u0000waiting', null, { timeout: 6000 });
}

// Resolves once a refresh that started after this call has ended.
async function nextRefresh(page) {
  await refreshed(page);
  await refreshed(page);
}

// Runs one refresh of the page's own at once and waits for it to end; the
// page's timer goes on as before.
const refreshNow = (page) => page.evaluate(() => refresh());

const text = (page, selector) => page.$eval(selector, (e) => e.textContent);

module.exports = {
  Hub, launchBrowser, openMonitor, refreshed, nextRefresh, refreshNow, request, freePort, eventually, sleep, text,
};
