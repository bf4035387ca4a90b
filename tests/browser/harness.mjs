// What the browser tests share: the real program and the fake device on
// 127.0.0.1, Chromium with every request to another host refused or left
// unanswered, the main page with the pushes and commands that pass its
// WebSocket, second pages whose link the test delays, stalls or cuts, and pages
// whose WebSocket the test answers itself. Every wait is bounded.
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
export const artifacts = path.join(here, 'artifacts');
const binary = process.env.VEMO_BINARY;

export const wait_ms = 10_000;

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

  // The channel state of a SetChannel frame event, with its on_state as a
  // name; undefined for any other line.
  setChannelOf(line) {
    const e = this.event(line);
    if (!e || e.event !== 'frame' || e.kind !== 'SetChannel') return undefined;
    const channel = e.message[1];
    return { ...channel, on_state: ['Off', 'ConstantOn', 'PulseTrainOn'][channel.on_state[0]] };
  }

  // The channel state of the next SetChannel frame from output line `from` on.
  setChannel(from) {
    return this.waitForLine('SetChannel frame', (line) => this.setChannelOf(line), from);
  }

  // The channel states of the SetChannel frames received so far from output
  // line `from` on.
  frames(from) {
    return this.lines
      .slice(from)
      .map((line) => this.setChannelOf(line))
      .filter(Boolean);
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

export let port;
export let device;
export let program;
export let browser;
// The main page: the pushes that reach it and the commands it sends.
export let page;
export const pushes = [];
export const commands = [];
export const pageErrors = [];
let home;

// Ends the run after `limit_ms` if anything hangs.
export function startWatchdog(name, limit_ms) {
  const watchdog = setTimeout(async () => {
    process.stderr.write(`${name}: time limit reached, stopping\n`);
    await Promise.allSettled([browser?.close(), program?.stop(), device?.stop()]);
    process.exit(1);
  }, limit_ms);
  watchdog.unref();
}

// The fake device, the program on a free port pair, Chromium, and the main
// page, not yet opened.
export async function setUp() {
  assert.ok(binary, 'VEMO_BINARY names the program to test');
  home = fs.mkdtempSync(path.join(os.tmpdir(), 'vemo-browser-'));
  const link = path.join(home, 'dev');
  device = new FakeDevice(link);
  await device.ready();
  port = await freePortPair();
  await restartProgram();

  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-background-networking'],
  });
  page = await newPage(await newContext({ width: 1100, height: 800 }, 'abort'));
  page.on('websocket', (ws) => {
    ws.on('framereceived', ({ payload }) => {
      if (typeof payload === 'string') pushes.push(JSON.parse(payload).command.callback_args[0]);
    });
    ws.on('framesent', ({ payload }) => commands.push(commandOf(payload)));
  });
}

// Leaves a screenshot of the main page as `screenshot` and stops everything.
export async function tearDown(screenshot) {
  if (page) {
    fs.mkdirSync(artifacts, { recursive: true });
    await page.screenshot({ path: path.join(artifacts, screenshot) }).catch(() => {});
  }
  await Promise.allSettled([browser?.close(), program?.stop(), device?.stop()]);
  if (home) fs.rmSync(home, { recursive: true, force: true });
}

export async function stopProgram() {
  await program.stop();
}

// Starts the program (again) on the same ports and device.
export async function restartProgram() {
  program = startProgram(port, path.join(home, 'dev'));
  await program.listening;
}

// A browser context of the given window size. Fonts, stylesheets, the dialog
// polyfill and the QR image come from outside hosts, which must never really be
// reached: `outside` 'abort' refuses every such request, 'hang' leaves it
// unanswered for as long as the context lives. The page must work either way.
export async function newContext(viewport, outside) {
  const context = await browser.newContext({ viewport });
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.hostname === '127.0.0.1') return route.continue();
    if (outside === 'abort') return route.abort();
    // 'hang': the request is left without an answer.
  });
  return context;
}

export async function newPage(context) {
  const created = await context.newPage();
  created.setDefaultTimeout(wait_ms);
  created.on('pageerror', (error) => pageErrors.push(error.message));
  return created;
}

// The channel state of a "set_chan" command the page sent.
export const commandOf = (text) => JSON.parse(text).command.callback_args;

export const card = (n, on = page) => on.locator(`[data-channel="ch${n}"]`);
export const intensityOf = (n, on = page) => card(n, on).locator('.intensity-value');
export const pulseField = (n, on = page) => on.locator(`#pulse-duration-${n}`);
export const cardButton = (n, name, on = page) =>
  card(n, on).getByRole('button', { name, exact: true });

export const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// The first truthy value of `probe()`, asked every 50 ms for up to
// `limit_ms`.
export async function until(what, probe, limit_ms = wait_ms) {
  for (let waited = 0; ; waited += 50) {
    const found = probe();
    if (found) return found;
    if (waited >= limit_ms) throw new Error('no ' + what);
    await pause(50);
  }
}

// The first entry of `list` from index `from` on that satisfies `match`,
// waiting up to `limit_ms` for it to arrive.
export const arrived = (list, what, match, from, limit_ms = wait_ms) =>
  until(what, () => list.slice(from).find(match), limit_ms);

// The next push from index `from` on that satisfies `match`.
export const pushed = (what, match, from) => arrived(pushes, 'push with ' + what, match, from);

// The SetChannel frames that the device received from its output line `from`
// on, once `match` accepts one of them (the last one wanted).
export const framesUntil = (from, what, match, limit_ms = wait_ms) =>
  until(
    'SetChannel frame ' + what,
    () => {
      const frames = device.frames(from);
      const last = frames.findIndex(match);
      return last >= 0 && frames.slice(0, last + 1);
    },
    limit_ms,
  );

export const connected = /^\d+ seconds ago: CorrectDeviceConnected ""$/;
export const lostLine = /^Connection to the program lost since \d\d:\d\d:\d\d, reconnecting$/;

// Waits until the page's status line matches `pattern` (a RegExp).
export const statusShows = (page, pattern, options) =>
  page.waitForFunction(
    (source) => new RegExp(source).test(document.querySelector('.debug-info').textContent),
    pattern.source,
    options,
  );

// ---- Two browsers, a slow link and a cut link ---------------------------------

// A second page, in a context of its own, whose WebSocket to the program
// passes through the test. `delay` is how long every message waits on its way,
// in either direction: a number of ms, or a function that gives each message
// its own; either way each direction keeps its order, as a real link does.
// While the link is cut each connection the page makes is closed at once;
// while `stalled.toProgram` or `stalled.toPage` is set, what would pass in that
// direction is dropped, on every connection, and the connection stays open.
// `sent` holds the page's commands as they leave it, `pushes` the records as
// they reach it; `replay` hands the page the last record again, as a push does
// that left the program just before a command reached it; `everLost()` says
// whether the status line ever said the connection was lost.
export async function linkedPage(delay) {
  const delayOf = typeof delay === 'function' ? delay : () => delay;
  const context = await newContext({ width: 1100, height: 800 }, 'abort');
  await context.addInitScript(() => {
    window.addEventListener('DOMContentLoaded', () => {
      const status = document.querySelector('.debug-info');
      new MutationObserver(() => {
        if (status.textContent.startsWith('Connection to the program lost')) window.linkLost = true;
      }).observe(status, { childList: true, characterData: true, subtree: true });
    });
  });
  const link = {
    context,
    sent: [],
    pushes: [],
    cut: false,
    stalled: { toProgram: false, toPage: false },
  };
  let toPage = null;
  let drop = () => {};
  let last = null;
  await context.routeWebSocket(
    (url) => url.port === String(port + 1),
    (ws) => {
      if (link.cut) {
        ws.close();
        return;
      }
      let open = true;
      const server = ws.connectToServer();
      // Messages in one direction, each passed on after its delay but never
      // before the one sent ahead of it: one queue, one timer at a time.
      const direction = (stalled) => {
        const queue = [];
        const next = () => {
          if (queue.length === 0) return;
          setTimeout(() => {
            const { deliver } = queue.shift();
            if (open && !stalled()) deliver();
            next();
          }, queue[0].due - Date.now());
        };
        return (deliver) => {
          if (stalled()) return;
          const due = Math.max(Date.now() + delayOf(), queue.at(-1)?.due ?? 0);
          queue.push({ due, deliver });
          if (queue.length === 1) next();
        };
      };
      const toProgramLater = direction(() => link.stalled.toProgram);
      const toPageLater = direction(() => link.stalled.toPage);
      toPage = (message) => {
        link.pushes.push(JSON.parse(String(message)).command.callback_args[0]);
        ws.send(message);
      };
      // Closing either end closes the other, and what is still on its way
      // is dropped.
      const close = () => {
        open = false;
        server.close();
        return ws.close();
      };
      drop = close;
      ws.onClose(close);
      server.onClose(close);
      ws.onMessage((message) => {
        link.sent.push(commandOf(String(message)));
        toProgramLater(() => server.send(message));
      });
      server.onMessage((message) =>
        toPageLater(() => {
          last = message;
          toPage(message);
        }),
      );
    },
  );
  link.replay = () => toPage(last);
  link.cutLink = () => {
    link.cut = true;
    return drop();
  };
  link.page = await newPage(context);
  link.everLost = () => link.page.evaluate(() => window.linkLost === true);
  await link.page.goto(`http://127.0.0.1:${port}/`);
  // The controls are enabled once the first record has come.
  await link.page.waitForFunction(() => !document.querySelector('#pulse-duration-1').disabled);
  return link;
}

// Sets LED n through the main page, a control at a time, each followed by
// the push that shows its effect, and waits until the device has received
// them all: it gets each command after the program's record shows it. A
// control is a button's name, or a number typed into the pulse field and left.
export async function setThroughMainPage(n, steps) {
  const framesFrom = device.lines.length;
  for (const [control, shows] of steps) {
    const from = pushes.length;
    if (typeof control === 'number') {
      await pulseField(n).fill(String(control));
      await pulseField(n).press('Tab');
    } else {
      await cardButton(n, control).click();
    }
    await pushed(`LED ${n} after ${control}`, (r) => shows(r.device[`ch${n}`]), from);
  }
  await until(
    `the ${steps.length} frames of LED ${n} at the device`,
    () => device.frames(framesFrom).filter((c) => c.num === n).length >= steps.length,
  );
}

// The program's record shows LED n with `fields`, its queue emptied.
export const programShows = (n, fields, from) =>
  pushed(
    `LED ${n} with ${JSON.stringify(fields)}`,
    (r) =>
      r.cmd_queue.length === 0 &&
      Object.entries(fields).every(([field, value]) => r.device[`ch${n}`][field] === value),
    from,
  );

// ---- Pages whose WebSocket the test answers itself --------------------------

// A page in a context of its own whose WebSocket connection reaches a stand-in
// for the program: the test sends what the page receives (`socket`) and sees
// the commands the page sends (`sent`).
export async function scriptedPage(viewport) {
  const context = await newContext(viewport, 'abort');
  const sent = [];
  let opened;
  const socket = new Promise((resolve) => (opened = resolve));
  await context.routeWebSocket(
    (url) => url.port === String(port + 1),
    (ws) => {
      ws.onMessage((message) => sent.push(commandOf(String(message))));
      opened(ws);
    },
  );
  const scripted = await newPage(context);
  await scripted.goto(`http://127.0.0.1:${port}/`);
  return { context, page: scripted, socket: await socket, sent };
}
