// The page in headless Chromium against the real program and the fake device.
//
//   VEMO_BINARY=build/src/main/vemo_led_host node tests/browser/run.mjs
//
// Everything runs on 127.0.0.1: the program on a free port pair, the fake
// device on a pseudo-terminal, Chromium with every request to another host
// refused, so nothing needs the internet. Every wait is bounded, and a
// watchdog ends the run if anything hangs. A screenshot of the page is left in
// tests/browser/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { chromium } from 'playwright-core';

const here = path.dirname(new URL(import.meta.url).pathname);
const top = path.resolve(here, '../..');
const artifacts = path.join(here, 'artifacts');
const binary = process.env.VEMO_BINARY;

const wait_ms = 10_000;
const run_limit_ms = 120_000;

// ---- Child processes with line output ---------------------------------------

class LineProcess {
  constructor(name, command, args) {
    this.name = name;
    this.lines = [];
    this.waiters = [];
    this.child = spawn(command, args, { stdio: ['pipe', 'pipe', 'pipe'] });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    readline.createInterface({ input: this.child.stdout }).on('line', (line) => this.take(line));
    readline
      .createInterface({ input: this.child.stderr })
      .on('line', (line) => process.stderr.write(`${name}: ${line}\n`));
  }

  take(line) {
    this.lines.push(line);
    this.waiters = this.waiters.filter((waiter) => !waiter(line));
  }

  // The first line from index `from` on that `match` accepts (returns a
  // non-undefined value for); rejects after wait_ms.
  waitForLine(what, match, from = 0) {
    for (const line of this.lines.slice(from)) {
      const found = match(line);
      if (found !== undefined) return Promise.resolve(found);
    }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`${this.name}: no ${what}`)), wait_ms);
      this.waiters.push((line) => {
        const found = match(line);
        if (found === undefined) return false;
        clearTimeout(timer);
        resolve(found);
        return true;
      });
    });
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) {
      this.child.kill('SIGTERM');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), wait_ms);
      await this.exited;
      clearTimeout(timer);
    }
  }
}

// The fake device: JSON events on its standard output; it ends when its
// standard input closes.
class FakeDevice extends LineProcess {
  constructor(link) {
    super('fake_device', '/usr/bin/python3', [
      path.join(top, 'tools/fake_device/fake_device.py'),
      '--link',
      link,
    ]);
  }

  event(line) {
    try {
      return JSON.parse(line);
    } catch {
      return undefined;
    }
  }

  ready() {
    return this.waitForLine('ready event', (line) => {
      const e = this.event(line);
      return e && e.event === 'ready' ? e : undefined;
    });
  }

  answered(from) {
    return this.waitForLine(
      'answered event',
      (line) => {
        const e = this.event(line);
        return e && e.event === 'answered' ? e : undefined;
      },
      from,
    );
  }

  // The channel state of the next SetChannel frame from output line `from`
  // on, with its on_state as a name.
  setChannel(from) {
    return this.waitForLine(
      'SetChannel frame',
      (line) => {
        const e = this.event(line);
        if (!e || e.event !== 'frame' || e.kind !== 'SetChannel') return undefined;
        const channel = e.message[1];
        return { ...channel, on_state: ['Off', 'ConstantOn', 'PulseTrainOn'][channel.on_state[0]] };
      },
      from,
    );
  }

  async stop() {
    this.child.stdin.end();
    await super.stop();
  }
}

// A port P on 127.0.0.1 with P + 1 free as well (HTTP and WebSocket).
async function freePortPair() {
  const listen = (port) =>
    new Promise((resolve) => {
      const server = net.createServer();
      server.once('error', () => resolve(null));
      server.listen(port, '127.0.0.1', () => resolve(server));
    });
  const close = (server) => new Promise((resolve) => server.close(resolve));
  for (let attempt = 0; attempt < 50; attempt++) {
    const probe = await listen(0);
    const port = probe.address().port;
    await close(probe);
    if (port >= 65535) continue;
    const both = [await listen(port), await listen(port + 1)];
    await Promise.all(both.filter(Boolean).map(close));
    if (both.every(Boolean)) return port;
  }
  throw new Error('no free port pair on 127.0.0.1');
}

function startProgram(port, link) {
  const program = new LineProcess('vemo_led_host', binary, [
    '--no-browser',
    '--device',
    link,
    '--http-server-addr',
    `127.0.0.1:${port}`,
  ]);
  program.listening = program.waitForLine('"listening at"', (line) =>
    line.startsWith('listening at ') ? line : undefined,
  );
  return program;
}

// ---- The run ----------------------------------------------------------------

let port;
let home;
let device;
let program;
let browser;
let page;
const pushes = [];
const pageErrors = [];

const watchdog = setTimeout(async () => {
  process.stderr.write('browser test: time limit reached, stopping\n');
  await Promise.allSettled([browser?.close(), program?.stop(), device?.stop()]);
  process.exit(1);
}, run_limit_ms);
watchdog.unref();

before(async () => {
  assert.ok(binary, 'VEMO_BINARY names the program to test');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-browser-'));
  const link = path.join(home, 'dev');
  device = new FakeDevice(link);
  await device.ready();
  port = await freePortPair();
  program = startProgram(port, link);
  await program.listening;

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-background-networking'],
  });
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  // Fonts, stylesheets, the dialog polyfill and the QR image come from outside
  // hosts: refuse them all, the page must work without them.
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    return url.hostname === '127.0.0.1' ? route.continue() : route.abort();
  });
  page = await context.newPage();
  page.setDefaultTimeout(wait_ms);
  page.on('pageerror', (error) => pageErrors.push(error.message));
  page.on('websocket', (ws) =>
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string') pushes.push(JSON.parse(payload).command.callback_args[0]);
    }),
  );
});

after(async () => {
  if (page) {
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, 'page.png') }).catch(() => {});
  }
  await Promise.allSettled([browser?.close(), program?.stop(), device?.stop()]);
  if (home) fs.rmSync(home, { recursive: true, force: true });
});

const card = (n) => page.locator(`[data-channel="ch${n}"]`);
const intensityOf = (n) => card(n).locator('.intensity-value');
const pulseField = (n) => page.locator(`#pulse-duration-${n}`);

// The next push from index `from` on that satisfies `match`.
async function pushed(what, match, from) {
  for (let waited = 0; waited < wait_ms; waited += 50) {
    const found = pushes.slice(from).find(match);
    if (found) return found;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('no push with ' + what);
}

const connected = /^-?\d+ seconds ago: CorrectDeviceConnected ""$/;

test('the page from "/" shows the three channels with the pushed values', async () => {
  await page.goto(`http://127.0.0.1:${port}/`);
  for (const n of [1, 2, 3]) {
    await assert.doesNotReject(card(n).getByText(`LED ${n}`, { exact: true }).waitFor());
    // The host's pulse duration, not the page's start value of 1000000.
    await page.waitForFunction(
      (n) => document.querySelector(`#pulse-duration-${n}`).value === '1000',
      n,
    );
    assert.equal(await intensityOf(n).textContent(), '1');
  }
  assert.equal(await page.title(), 'LED Control');
});

test('the status line shows the device connected', async () => {
  await page.waitForFunction(
    (pattern) => new RegExp(pattern).test(document.querySelector('.debug-info').textContent),
    connected.source,
  );
});

test('"On" on LED 2 sends SetChannel for channel 2 ConstantOn and shows the pushed result', async () => {
  const from = device.lines.length;
  const pushesFrom = pushes.length;
  await card(2).getByRole('button', { name: 'On', exact: true }).click();
  const sent = await device.setChannel(from);
  assert.deepEqual(sent, {
    num: 2,
    on_state: 'ConstantOn',
    intensity: 1,
    pulse_duration_usec: 1000,
    pulse_period_usec: 10000,
    num_pulses: 100,
  });
  const record = await pushed(
    'channel 2 on and the queue emptied',
    (r) => r.device.ch2.on_state === 'ConstantOn' && r.cmd_queue.length === 0,
    pushesFrom,
  );
  assert.equal(record.device_connection_status.state.CorrectDeviceConnected, '');
  await page.waitForFunction(
    (pattern) => new RegExp(pattern).test(document.querySelector('.debug-info').textContent),
    connected.source,
  );
  assert.equal(await intensityOf(2).textContent(), '1');
});

test('"chevron_right" from intensity 1 sends 3, keeping the pushed mode', async () => {
  const from = device.lines.length;
  await card(2).getByRole('button', { name: 'chevron_right' }).click();
  const sent = await device.setChannel(from);
  assert.equal(sent.num, 2);
  assert.equal(sent.intensity, 3);
  assert.equal(sent.on_state, 'ConstantOn', 'the mode comes from the last push');
  await page.waitForFunction(
    () => document.querySelector('[data-channel="ch2"] .intensity-value').textContent === '3',
  );
});

test('the pulse duration: a letter is refused, a number typed and left is sent', async () => {
  const field = pulseField(1);
  await field.click();
  await field.press('End');
  await field.press('x');
  assert.equal(await field.inputValue(), '1000');

  // Replace the text and leave the field in one go, before the next push can
  // set the field back to the pushed value.
  const from = device.lines.length;
  await field.evaluate((input) => {
    input.focus();
    input.value = '2500';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.blur();
  });
  const sent = await device.setChannel(from);
  assert.equal(sent.num, 1);
  assert.equal(sent.pulse_duration_usec, 2500);
  await page.waitForFunction(() => document.querySelector('#pulse-duration-1').value === '2500');
});

test('after the program restarts on the same port the page reconnects and a click works', async () => {
  await program.stop();
  const from = device.lines.length;
  program = startProgram(port, path.join(home, 'dev'));
  await program.listening;
  await device.answered(from);
  // The new program starts from its defaults again.
  await page.waitForFunction(() => document.querySelector('#pulse-duration-1').value === '1000');
  await page.waitForFunction(
    (pattern) => new RegExp(pattern).test(document.querySelector('.debug-info').textContent),
    connected.source,
  );

  const clicked = device.lines.length;
  await card(3).getByRole('button', { name: 'Pulse Train', exact: true }).click();
  const sent = await device.setChannel(clicked);
  assert.equal(sent.num, 3);
  assert.equal(sent.on_state, 'PulseTrainOn');
});

test('the page raised no script error', () => {
  assert.deepEqual(pageErrors, []);
});

// ---- WebSocket origin check: the page itself connects, opened at the
// announced address and at localhost (its WebSocket request then carries an
// Origin naming that host and the HTTP port). ----
test('the page opened at the announced address and at localhost is served pushes', async () => {
  for (const host of ['127.0.0.1', 'localhost']) {
    const context = await browser.newContext();
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      return url.hostname === host ? route.continue() : route.abort();
    });
    const own = await context.newPage();
    own.setDefaultTimeout(wait_ms);
    await own.goto(`http://${host}:${port}/`);
    // The status line shows a connected device only once a push has come.
    await own.waitForFunction(
      (pattern) => new RegExp(pattern).test(document.querySelector('.debug-info').textContent),
      connected.source,
    );
    await context.close();
  }
});
// ---- end of the WebSocket origin check ----
