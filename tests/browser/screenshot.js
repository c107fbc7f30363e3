'use strict';
// Writes docs/monitor.png: the monitor page of a real hub with a few live
// events in two channels and a watch list.
//   OSTREL_HUB_BINARY=build/ostrelhub node tests/browser/screenshot.js

const net = require('node:net');
const path = require('node:path');
const { Hub, launchBrowser, openMonitor, refreshNow } = require('./hub.js');

function isFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

const OUT = path.join(__dirname, '..', '..', 'docs', 'monitor.png');

async function main() {
  // The default port when it is free, so the picture shows the usual address.
  const hub = await Hub.start({ port: await isFree(18765) ? 18765 : undefined });
  let browser;
  try {
    const buy = await hub.publish({ channel: 'FX-Main', event: 'open', ticket: '50231877', symbol: 'EURUSD', side: 0, lots: 0.1, magic: 20240601 });
    await hub.ack({ channel: 'FX-Main', id: buy.id, client: 'Terminal-2' });
    await hub.publish({ channel: 'FX-Main', event: 'open', ticket: '50231902', symbol: 'USDJPY', side: 1, lots: 0.25, magic: 20240601 });
    await hub.publish({ channel: 'FX-Main', event: 'close', ticket: '50231655', symbol: 'GBPUSD', side: 0, lots: 0.1, magic: 20240601 });
    await hub.publish({ channel: 'Gold', event: 'open', ticket: '7781', symbol: 'XAUUSD', side: 0, lots: 0.02, magic: 0, ttl_sec: 45 });
    await hub.watch('FX-Main', ['EURUSD', 'USDJPY', 'GBPUSD', 'AUDUSD']);
    await hub.watch('Indices', ['US30', 'JP225']);

    browser = await launchBrowser();
    const page = await openMonitor(browser, hub, { viewport: { width: 1180, height: 760 }, paused: true });
    await refreshNow(page);
    await page.screenshot({ path: OUT, fullPage: true });
    console.log(`wrote ${OUT}`);
  } finally {
    if (browser) await browser.close();
    await hub.close();
  }
}

main().catch((e) => { console.error(e); process.exit(1); });
