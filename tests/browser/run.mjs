// The page in headless Chromium against the real program and the fake device.
//
//   VEMO_BINARY=build/src/main/vemo_led_host node tests/browser/run.mjs
//
// Everything runs on 127.0.0.1: the program on a free port pair, the fake
// device on a pseudo-terminal, Chromium with every request to another host
// refused or left unanswered, so nothing needs the internet. Some pages talk to
// a WebSocket stand-in that the test answers itself. Every wait is bounded, and
// a watchdog ends the run if anything hangs. Screenshots of the page are left
// in tests/browser/artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { hostRecord, push } from '../../elm_frontend/tests/page.mjs';
import {
  arrived,
  artifacts,
  browser,
  cardButton,
  card,
  commandOf,
  commands,
  connected,
  statusShows,
  device,
  framesUntil,
  intensityOf,
  linkedPage,
  newContext,
  newPage,
  page,
  pageErrors,
  port,
  programShows,
  pulseField,
  pushed,
  pushes,
  restartProgram,
  scriptedPage,
  setThroughMainPage,
  setUp,
  startWatchdog,
  stopProgram,
  tearDown,
  wait_ms,
} from './harness.mjs';

startWatchdog('browser test', 240_000);

before(setUp);
after(() => tearDown('page.png'));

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
  await statusShows(page, connected);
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
  await statusShows(page, connected);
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

// ---- The pulse field while pushes arrive ------------------------------------
//
// Typed as a person types, a key every 300 ms, while the program pushes its
// record at least once a second.

const typing = { delay: 300 };

const typedEdits = [
  // [how the old text goes, its keys, the text typed, the value sent, what
  //  the field shows after the next push]
  ['select all', ['ControlOrMeta+a'], '2500', 2500, '2500'],
  ['four Backspaces', ['End', ...Array(4).fill('Backspace')], '2600', 2600, '2600'],
  // The program refuses a negative duration and keeps its value.
  ['select all', ['ControlOrMeta+a'], '-5', -5, '2600'],
];

test('the pulse field keeps what is typed while pushes arrive, leaving it sends that, and the next push shows the program', async () => {
  const field = pulseField(2);
  for (const [clearing, keys, typed, value, shown] of typedEdits) {
    const what = `${clearing}, then "${typed}"`;
    await field.click();
    for (const key of keys) await field.press(key);
    await field.pressSequentially(typed, typing);
    await pushed('one arriving while the field has the focus', () => true, pushes.length);
    assert.equal(await field.inputValue(), typed, what);

    const from = commands.length;
    await field.press('Tab');
    const sent = await arrived(commands, 'command on leaving the field', () => true, from);
    assert.equal(sent.num, 2, what);
    assert.equal(sent.pulse_duration_usec, value, what);
    await page.waitForFunction(
      (shown) => document.querySelector('#pulse-duration-2').value === shown,
      shown,
    );
  }
});

test('a button sends the pulse field edit that no push has confirmed yet', async () => {
  const field = pulseField(3);
  await field.click();
  await field.press('ControlOrMeta+a');
  await field.pressSequentially('2700', typing);
  const from = commands.length;
  const pushesFrom = pushes.length;
  await cardButton(3, 'Pulse Train').click();
  await arrived(commands, 'PulseTrainOn command', (c) => c.on_state === 'PulseTrainOn', from);
  assert.deepEqual(
    commands.slice(from).map((c) => [c.num, c.on_state, c.pulse_duration_usec]),
    [
      [3, 'Off', 2700], // leaving the field
      [3, 'PulseTrainOn', 2700],
    ],
  );
  const record = await pushed(
    'channel 3 in pulse train, the queue emptied',
    (r) => r.device.ch3.on_state === 'PulseTrainOn' && r.cmd_queue.length === 0,
    pushesFrom,
  );
  assert.equal(record.device.ch3.pulse_duration_usec, 2700);
  await page.waitForFunction(() => document.querySelector('#pulse-duration-3').value === '2700');
});

test('after the program restarts on the same port the page reconnects and a click works', async () => {
  await stopProgram();
  const from = device.lines.length;
  await restartProgram();
  await device.answered(from);
  // The new program starts from its defaults again.
  await page.waitForFunction(() => document.querySelector('#pulse-duration-1').value === '1000');
  await statusShows(page, connected);

  const clicked = device.lines.length;
  await card(3).getByRole('button', { name: 'Pulse Train', exact: true }).click();
  const sent = await device.setChannel(clicked);
  assert.equal(sent.num, 3);
  assert.equal(sent.on_state, 'PulseTrainOn');
});

// ---- A lost connection -------------------------------------------------------

test('while the program is gone the status line says the connection is lost, and a click made then arrives once it is back', async () => {
  await stopProgram();
  const from = device.lines.length;
  try {
    await page.waitForFunction(() =>
      /^Connection to the program lost since \d\d:\d\d:\d\d/.test(
        document.querySelector('.debug-info').textContent,
      ),
    );
    await cardButton(1, 'On').click();
  } finally {
    // The tests after this one need the program.
    await restartProgram();
  }
  const sent = await device.setChannel(from);
  assert.equal(sent.num, 1);
  assert.equal(sent.on_state, 'ConstantOn');
  await statusShows(page, connected);
});

// ---- Two browsers, a slow link and a cut link ---------------------------------

test('a pulse field only focused shows what another browser set, and leaving it for a button sends only the click', async () => {
  const other = await linkedPage(0);
  try {
    const field = other.page.locator('#pulse-duration-1');
    await field.click(); // focused, nothing typed
    await setThroughMainPage(1, [[7000, (c) => c.pulse_duration_usec === 7000]]);
    await other.page.waitForFunction(() => {
      const shown = document.querySelector('#pulse-duration-1');
      return shown.value === '7000' && document.activeElement === shown;
    });
    const from = other.sent.length;
    const framesFrom = device.lines.length;
    const pushesFrom = pushes.length;
    await cardButton(1, 'Pulse Train', other.page).click();
    await arrived(other.sent, 'the click', (c) => c.on_state === 'PulseTrainOn', from);
    await programShows(1, { on_state: 'PulseTrainOn', pulse_duration_usec: 7000 }, pushesFrom);
    const shape = (c) => [c.num, c.on_state, c.pulse_duration_usec];
    assert.deepEqual(other.sent.slice(from).map(shape), [[1, 'PulseTrainOn', 7000]]);
    const frames = await framesUntil(framesFrom, 'of the click', (c) => c.num === 1);
    assert.deepEqual(frames.map(shape), [[1, 'PulseTrainOn', 7000]]);
  } finally {
    await other.context.close();
  }
});

// On a link of 150 ms each way, quick clicks each build on the ones before.
const user_gap_ms = 150;
const userPause = () => new Promise((resolve) => setTimeout(resolve, user_gap_ms));
const clicks = (n, names) => async (on) => {
  for (const [i, name] of names.entries()) {
    if (i > 0) await userPause();
    await cardButton(n, name, on).click();
  }
};

const slowLinkCases = [
  {
    name: '"On", then "last_page"',
    n: 3,
    setup: [
      ['Off', (c) => c.on_state === 'Off'],
      ['first_page', (c) => c.intensity === 1],
    ],
    act: clicks(3, ['On', 'last_page']),
    sent: (c) => [c.on_state, c.intensity],
    expected: [
      ['ConstantOn', 1],
      ['ConstantOn', 16032],
    ],
    ends: { on_state: 'ConstantOn', intensity: 16032 },
  },
  {
    name: 'six "chevron_right"',
    n: 2,
    setup: [['first_page', (c) => c.intensity === 1]],
    act: clicks(2, Array(6).fill('chevron_right')),
    sent: (c) => c.intensity,
    expected: [3, 8, 21, 55, 145, 382],
    ends: { intensity: 382 },
  },
  {
    // The push handed on again arrives after the typed value was sent and
    // before the click, still showing the old value.
    name: 'a typed pulse duration, a push sent before it arrived, and a click',
    n: 1,
    setup: [
      [1500, (c) => c.pulse_duration_usec === 1500],
      ['Off', (c) => c.on_state === 'Off'],
    ],
    act: async (on, link) => {
      const field = on.locator('#pulse-duration-1');
      await field.fill('4321');
      await field.press('Tab');
      link.replay();
      await on.waitForFunction(() => document.querySelector('#pulse-duration-1').value === '1500');
      await cardButton(1, 'Pulse Train', on).click();
    },
    sent: (c) => [c.on_state, c.pulse_duration_usec],
    expected: [
      ['Off', 4321],
      ['PulseTrainOn', 4321],
    ],
    ends: { on_state: 'PulseTrainOn', pulse_duration_usec: 4321 },
  },
];

for (const { name, n, setup, act, sent, expected, ends } of slowLinkCases) {
  test(`on a slow link, ${name} in quick succession each build on the one before`, async () => {
    await setThroughMainPage(n, setup);
    const slow = await linkedPage(user_gap_ms);
    try {
      const from = slow.sent.length;
      const pushesFrom = pushes.length;
      await act(slow.page, slow);
      await arrived(slow.sent, 'every command', (_, i) => i === expected.length - 1, from);
      assert.deepEqual(slow.sent.slice(from).map(sent), expected);
      await programShows(n, ends, pushesFrom);
    } finally {
      await slow.context.close();
    }
  });
}

test('clicks made while the link is cut are built on the first record after it, and change only what was clicked', async () => {
  await setThroughMainPage(1, [
    ['Off', (c) => c.on_state === 'Off'],
    ['first_page', (c) => c.intensity === 1],
  ]);
  const other = await linkedPage(0);
  try {
    await other.cutLink();
    await other.page.waitForFunction(() =>
      document.querySelector('.debug-info').textContent.startsWith('Connection to the program lost'),
    );
    // Meanwhile the main page sets LED 1 to its maximum.
    await setThroughMainPage(1, [['last_page', (c) => c.intensity === 16032]]);
    const from = other.sent.length;
    await cardButton(1, 'On', other.page).click();
    await cardButton(1, 'chevron_left', other.page).click();
    const pushesFrom = pushes.length;
    other.cut = false;
    await arrived(other.sent, 'the two held commands', (_, i) => i === 1, from);
    assert.deepEqual(
      other.sent.slice(from).map((c) => [c.num, c.on_state, c.intensity]),
      [
        [1, 'ConstantOn', 16032],
        [1, 'ConstantOn', 6088],
      ],
    );
    await programShows(1, { on_state: 'ConstantOn', intensity: 6088 }, pushesFrom);
  } finally {
    await other.context.close();
  }
});

test('the pulse period and number of pulses fields stay in place, empty, and take no input', async () => {
  await page.evaluate(() => document.activeElement?.blur());
  for (const n of [1, 2, 3]) {
    for (const id of [`pulse-period-${n}`, `num-pulses-${n}`]) {
      const field = page.locator('#' + id);
      assert.ok(await field.isVisible(), id);
      assert.equal(await field.isEditable(), false, id);
      await field.click({ force: true });
      await page.keyboard.type('20000');
      assert.equal(await field.inputValue(), '', id);
    }
  }
});

// ---- A program that cannot be reached ----------------------------------------

// A context whose pages are told to reach the program's WebSocket at
// `ws_port`, while the page itself comes from the program.
async function contextWithWebSocketPort(ws_port) {
  const context = await newContext({ width: 1100, height: 800 }, 'abort');
  await context.route('**/js/webgui-cfg.js', (route) =>
    route.fulfill({
      contentType: 'application/javascript',
      body:
        `webgui_config = { http_addr: 'http://127.0.0.1:${port}', ` +
        `ws_addr: 'ws://127.0.0.1:${ws_port}' };`,
    }),
  );
  return context;
}

// A listening port on 127.0.0.1 that accepts connections and never answers.
async function silentPort() {
  const sockets = [];
  const server = net.createServer((socket) => sockets.push(socket));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    close: () => {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

// A port on 127.0.0.1 on which nothing listens.
async function refusingPort() {
  const probe = await silentPort();
  await probe.close();
  return { port: probe.port, close: async () => {} };
}

for (const [how, listener] of [
  ['refuses connections', refusingPort],
  ['never answers', silentPort],
]) {
  test(`when the WebSocket port ${how}, the status line says the program cannot be reached`, async () => {
    const target = await listener();
    const context = await contextWithWebSocketPort(target.port);
    try {
      const lonely = await newPage(context);
      await lonely.goto(`http://127.0.0.1:${port}/`);
      await lonely.waitForFunction(() =>
        /^Cannot reach the program since \d\d:\d\d:\d\d, still trying$/.test(
          document.querySelector('.debug-info').textContent,
        ),
      );
    } finally {
      await context.close();
      await target.close();
    }
  });
}

// ---- Pages whose WebSocket the test answers itself --------------------------

const cardControls = '[data-channel] button, [data-channel] input';

test('before the first push the controls wait, disabled, and send nothing', async () => {
  const { context, page: scripted, socket, sent } = await scriptedPage({
    width: 1100,
    height: 800,
  });
  try {
    const controls = await scripted.locator(cardControls).all();
    assert.equal(controls.length, 3 * (7 + 3));
    for (const control of controls) assert.ok(await control.isDisabled());
    // Events that reach the controls all the same send nothing.
    await cardButton(1, 'On', scripted).dispatchEvent('click');
    await scripted.locator('#pulse-duration-1').dispatchEvent('blur');

    socket.send(push(hostRecord()));
    await cardButton(1, 'On', scripted).click();
    await arrived(sent, 'command after the first push', () => true, 0);
    assert.deepEqual(sent, [{ ...hostRecord().device.ch1, on_state: 'ConstantOn' }]);
  } finally {
    await context.close();
  }
});

// ---- Small and large windows --------------------------------------------------

// A device error as long as real ones get: four lines at 360 px.
const longDeviceError =
  'Error { kind: SerialOpen { path: "/dev/serial/by-id/usb-Vemo_LED_Light_Source_0001-if00" }, ' +
  'state: State { next_error: Some(Os { code: 2, kind: NotFound, ' +
  'message: "No such file or directory" }), backtrace: None } }';

for (const viewport of [
  { width: 360, height: 740 },
  { width: 1280, height: 800 },
]) {
  const size = `${viewport.width}x${viewport.height}`;
  test(`at ${size} every control can be seen and clicked and nothing is wider than the window`, async () => {
    const { context, page: scripted, socket } = await scriptedPage(viewport);
    try {
      socket.send(push(hostRecord({ state: { NoDevice: longDeviceError } })));
      // A failure text with no blank in it, longer than any window is wide.
      const unreadable = hostRecord();
      unreadable.device.ch1.intensity = 'x'.repeat(300);
      socket.send(push(unreadable));
      await scripted.waitForFunction(
        () =>
          document.querySelector('.fail-msg').textContent.startsWith('Expecting an Int') &&
          !document.querySelector('#pulse-duration-3').disabled,
      );
      const layout = await scripted.evaluate((selector) => {
        const width = window.innerWidth;
        const controls = [...document.querySelectorAll('header a, ' + selector)];
        const hidden = [];
        // Each control scrolled into view in every alignment, starting from
        // the top and from the end of the page.
        for (const from of [0, document.documentElement.scrollHeight]) {
          for (const block of ['start', 'center', 'end', 'nearest']) {
            for (const control of controls) {
              window.scrollTo(0, from);
              control.scrollIntoView({ block });
              const r = control.getBoundingClientRect();
              const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
              if (!control.contains(hit) || r.left < 0 || r.right > width) {
                const card = control.closest('[data-channel]');
                const name = control.id || control.textContent;
                const where = card ? card.dataset.channel + ' ' : '';
                hidden.push(`${where}${name} (${block} from ${from})`);
              }
            }
          }
        }
        const rights = [...document.querySelectorAll('body *')].map(
          (e) => e.getBoundingClientRect().right,
        );
        const status = document.querySelector('.debug-info');
        return {
          width,
          count: controls.length,
          hidden,
          pageWidth: document.documentElement.scrollWidth,
          widest: Math.max(...rights),
          statusBackground: getComputedStyle(status).backgroundColor,
          statusText: status.textContent,
        };
      }, cardControls);
      fs.mkdirSync(artifacts, { recursive: true });
      await scripted.screenshot({ path: path.join(artifacts, `page-${size}.png`), fullPage: true });
      assert.equal(layout.count, 1 + 3 * (7 + 3));
      assert.deepEqual(layout.hidden, [], 'controls covered or outside the window');
      assert.ok(layout.pageWidth <= layout.width, `page ${layout.pageWidth} px wide`);
      assert.ok(layout.widest <= layout.width, `an element reaches ${layout.widest} px`);
      assert.notEqual(layout.statusBackground, 'rgba(0, 0, 0, 0)', 'status line has a background');
      const shown = 'NoDevice "' + longDeviceError.replaceAll('"', '\\"') + '"';
      assert.ok(layout.statusText.endsWith(shown), layout.statusText);
    } finally {
      await context.close();
    }
  });
}

// The status line grows from one line to the four of a long device error. At
// once, in the same task, before the browser could paint, LED 3's mode
// buttons, scrolled to the end of the page, must be clear of it, and a tap on
// the middle of "On" must reach the button.
test('at 360x740 the space under the cards follows the status line before the next paint', async () => {
  const { context, page: scripted, socket, sent } = await scriptedPage({ width: 360, height: 740 });
  try {
    socket.send(push(hostRecord({ state: { CorrectDeviceConnected: '' } })));
    await scripted.waitForFunction(() => !document.querySelector('#pulse-duration-3').disabled);
    await scripted.evaluate(() => {
      const status = document.querySelector('.debug-info');
      new MutationObserver((_, observer) => {
        if (!status.textContent.startsWith('0 seconds ago: NoDevice')) return;
        observer.disconnect();
        window.scrollTo(0, document.documentElement.scrollHeight);
        const content = document.querySelector('.mdl-layout__content');
        content.scrollTop = content.scrollHeight;
        const buttons = [
          ...document.querySelectorAll('[data-channel="ch3"] .mdl-card__actions button'),
        ];
        const hits = buttons.map((button) => {
          const r = button.getBoundingClientRect();
          return [button, document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2)];
        });
        window.statusGrew = {
          covered: hits.filter(([button, hit]) => !button.contains(hit)).map(([b]) => b.textContent),
          status: status.offsetHeight,
          space: document.querySelector('.debug-info-space').offsetHeight,
        };
        hits.find(([button]) => button.textContent === 'On')[1].click();
      }).observe(status, { childList: true, characterData: true, subtree: true });
    });
    socket.send(push(hostRecord({ state: { NoDevice: longDeviceError } })));
    const grew = await (await scripted.waitForFunction(() => window.statusGrew)).jsonValue();
    assert.ok(grew.status > 60, `the status line is ${grew.status} px high`);
    assert.deepEqual(grew, { covered: [], status: grew.status, space: grew.status });
    const command = await arrived(sent, 'the tap on "On"', () => true, 0);
    assert.deepEqual(command, { ...hostRecord().device.ch3, on_state: 'ConstantOn' });
  } finally {
    await context.close();
  }
});

// ---- Outside hosts that fail or hang ------------------------------------------

const outside_limit_ms = 2000;

for (const [outside, how] of [
  ['abort', 'fail'],
  ['hang', 'never answer'],
]) {
  test(`with outside hosts that ${how}, the three cards work within 2 s`, async () => {
    const context = await newContext({ width: 1100, height: 800 }, outside);
    try {
      const fresh = await newPage(context);
      fresh.setDefaultTimeout(outside_limit_ms);
      const sent = [];
      fresh.on('websocket', (ws) =>
        ws.on('framesent', ({ payload }) => sent.push(commandOf(payload))),
      );
      let timer;
      const limit = new Promise((_, reject) => {
        const late = () => reject(new Error('the cards did not work in time'));
        timer = setTimeout(late, outside_limit_ms);
      });
      const use = async () => {
        // Not even the page's load event waits for the outside hosts.
        await fresh.goto(`http://127.0.0.1:${port}/`);
        for (const n of [1, 2, 3]) await cardButton(n, 'Off', fresh).click();
        await arrived(sent, 'three commands', (_, i) => i === 2, 0, outside_limit_ms);
      };
      await Promise.race([use(), limit]).finally(() => clearTimeout(timer));
      assert.deepEqual(
        sent.map((c) => [c.num, c.on_state]),
        [
          [1, 'Off'],
          [2, 'Off'],
          [3, 'Off'],
        ],
      );
    } finally {
      await context.close();
    }
  });
}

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
    await statusShows(own, connected);
    await context.close();
  }
});
// ---- end of the WebSocket origin check ----
