// The page on slow, stalled and cut links, with a second browser changing the
// same channels, in headless Chromium against the real program and the fake
// device. What counts is what the device receives.
//
//   VEMO_BINARY=build/src/main/vemo_led_host node tests/browser/slow_link.mjs
//
// Everything runs on 127.0.0.1; the links are made by the test on the page's
// WebSocket; every wait is bounded, and a watchdog ends the run if anything
// hangs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { hostRecord, push, page as pageScript } from '../../elm_frontend/tests/page.mjs';
import {
  arrived,
  cardButton,
  connected,
  statusShows,
  device,
  framesUntil,
  linkedPage,
  lostLine,
  page,
  pageErrors,
  pause,
  port,
  programShows,
  pulseField,
  pushes,
  scriptedPage,
  setThroughMainPage,
  setUp,
  startWatchdog,
  tearDown,
  until,
  wait_ms,
} from './harness.mjs';

startWatchdog('slow link test', 300_000);

before(async () => {
  await setUp();
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => !document.querySelector('#pulse-duration-1').disabled);
});
after(() => tearDown('slow-link.png'));

// ---- What the tests share ------------------------------------------------------

// The intensity one step up or down from v, as the page computes it.
const steps = {
  chevron_right: (v) => pageScript.do_adjust('IntensityIncrease', v),
  chevron_left: (v) => pageScript.do_adjust('IntensityDecrease', v),
};
const max_intensity = pageScript.max_intensity;

// The main page's steps that bring LED n from any intensity to `target`, one
// of the steps up from 1.
function intensitySteps(n, target) {
  const ladder = [['first_page', (c) => c.intensity === 1]];
  for (let v = 1; v < target; ) {
    const next = steps.chevron_right(v);
    ladder.push(['chevron_right', (c) => c.intensity === next]);
    v = next;
  }
  return ladder;
}

// Runs `use` with a second page on a link with `delay` (as linkedPage takes
// it), closing the page afterwards.
async function withLinkedPage(delay, use) {
  const link = await linkedPage(delay);
  try {
    return await use(link);
  } finally {
    await link.context.close();
  }
}

// A person's pace between quick clicks.
const user_gap_ms = 150;

// Steps of what a user does on a linked page: each takes the link and the
// index in its pushes from which on they came after the user began.
const clicks = (n, names) => async (link) => {
  for (const [i, name] of names.entries()) {
    if (i > 0) await pause(user_gap_ms);
    await cardButton(n, name, link.page).click();
  }
};
const cardShows = (n, text) => (link) =>
  link.page.waitForFunction(
    ([n, text]) =>
      document.querySelector(`[data-channel="ch${n}"] .intensity-value`).textContent === text,
    [n, text],
  );
const pushShows = (n, what, shows) => (link, from) =>
  arrived(link.pushes, `push with LED ${n} ${what}`, (r) => shows(r.device[`ch${n}`]), from);
const waits = (ms) => () => pause(ms);
const typesAndLeaves = (n, text) => async (link) => {
  await pulseField(n, link.page).fill(text);
  await pulseField(n, link.page).press('Tab');
};

// The marker: a click on LED 3 that the device receives after everything the
// page sent before it, as the link and the program keep the order.
const marker = (on) => cardButton(3, 'first_page', on).click();

// The frames the device received for LED n from output line `from` on, up to
// the marker, as `shape` shows them.
async function framesBeforeMarker(from, n, shape) {
  const frames = await framesUntil(from, 'of the marker', (c) => c.num === 3);
  return frames.filter((c) => c.num === n).map(shape);
}

const fieldShows = (on, n, text) =>
  on.waitForFunction(
    ([n, text]) => document.querySelector(`#pulse-duration-${n}`).value === text,
    [n, text],
  );

// ---- The page's own commands that no push has shown yet -------------------------

const intensityOnly = (c) => c.intensity;
const modeAndIntensity = (c) => [c.on_state, c.intensity];

const ownCommandCases = [
  ...[300, 800].map((delay) => ({
    name: `${delay} ms each way: > > > <, then < once the card shows 21`,
    delay,
    n: 2,
    setup: intensitySteps(2, 1),
    act: [clicks(2, Array(3).fill('chevron_right').concat('chevron_left')), cardShows(2, '21')],
    then: 'chevron_left',
    shape: intensityOnly,
    expected: [3, 8, 21, 8, 3],
    ends: { intensity: 3 },
  })),
  {
    name: '500 ms each way: < < < >, then > once the card shows 21',
    delay: 500,
    n: 2,
    setup: intensitySteps(2, 382),
    act: [clicks(2, Array(3).fill('chevron_left').concat('chevron_right')), cardShows(2, '21')],
    then: 'chevron_right',
    shape: intensityOnly,
    expected: [145, 55, 21, 55, 145],
    ends: { intensity: 145 },
  },
  ...[700, 300].map((delay) => ({
    name: `${delay} ms each way: "On", "Off", then > once the "On" push has come`,
    delay,
    n: 1,
    setup: [['Off', (c) => c.on_state === 'Off'], ...intensitySteps(1, 1)],
    act: [
      clicks(1, ['On', 'Off']),
      pushShows(1, 'on', (c) => c.on_state === 'ConstantOn'),
    ],
    then: 'chevron_right',
    shape: modeAndIntensity,
    expected: [
      ['ConstantOn', 1],
      ['Off', 1],
      ['Off', 3],
    ],
    ends: { on_state: 'Off', intensity: 3 },
  })),
  {
    name: '400 ms each way: "Pulse Train", "On", then > once the "Pulse Train" push has come',
    delay: 400,
    n: 1,
    setup: [['On', (c) => c.on_state === 'ConstantOn'], ...intensitySteps(1, 8)],
    act: [
      clicks(1, ['Pulse Train', 'On']),
      pushShows(1, 'in pulse train', (c) => c.on_state === 'PulseTrainOn'),
    ],
    then: 'chevron_right',
    shape: modeAndIntensity,
    expected: [
      ['PulseTrainOn', 8],
      ['ConstantOn', 8],
      ['ConstantOn', 21],
    ],
    ends: { on_state: 'ConstantOn', intensity: 21 },
  },
  // A first command of this connection, shown after some 2.4 s, tells the
  // page how slow the link is; a command 2.1 s after the next one still
  // builds on that one.
  {
    name: '1.2 s each way: "On", then > 2.1 s later',
    delay: 1200,
    n: 1,
    setup: [
      ['Off', (c) => c.on_state === 'Off'],
      ['last_page', (c) => c.intensity === max_intensity],
    ],
    act: [
      clicks(1, ['first_page']),
      pushShows(1, 'at intensity 1', (c) => c.intensity === 1),
      clicks(1, ['On']),
      waits(2100),
    ],
    then: 'chevron_right',
    shape: modeAndIntensity,
    expected: [
      ['Off', 1],
      ['ConstantOn', 1],
      ['ConstantOn', 3],
    ],
    ends: { on_state: 'ConstantOn', intensity: 3 },
  },
  {
    name: '1.2 s each way: a pulse duration typed and left, then "Pulse Train" 2.1 s later',
    delay: 1200,
    n: 1,
    setup: [
      ['Off', (c) => c.on_state === 'Off'],
      ['last_page', (c) => c.intensity === max_intensity],
      [1500, (c) => c.pulse_duration_usec === 1500],
    ],
    act: [
      clicks(1, ['first_page']),
      pushShows(1, 'at intensity 1', (c) => c.intensity === 1),
      typesAndLeaves(1, '4321'),
      waits(2100),
    ],
    then: 'Pulse Train',
    shape: (c) => [c.on_state, c.intensity, c.pulse_duration_usec],
    expected: [
      ['Off', 1, 1500],
      ['Off', 1, 4321],
      ['PulseTrainOn', 1, 4321],
    ],
    ends: { on_state: 'PulseTrainOn', pulse_duration_usec: 4321 },
  },
  // The first record comes quickly, so the page starts from the shortest
  // window; the first command is shown only after it has passed, and that
  // confirmation tells the page how slow the link has become.
  (() => {
    const link = { each_way_ms: 0 };
    return {
      name: '0 ms that slows to 1.5 s each way once connected: >, shown after 3 s, then > > 2.3 s apart',
      delay: () => link.each_way_ms,
      n: 2,
      setup: intensitySteps(2, 1),
      act: [
        () => (link.each_way_ms = 1500),
        clicks(2, ['chevron_right']),
        cardShows(2, '3'),
        clicks(2, ['chevron_right']),
        waits(2300),
      ],
      then: 'chevron_right',
      shape: intensityOnly,
      expected: [3, 8, 21],
      ends: { intensity: 21 },
    };
  })(),
];

for (const { name, delay, n, setup, act, then, shape, expected, ends } of ownCommandCases) {
  test(`on a link of ${name}: each command builds on the page's own before it`, async () => {
    await setThroughMainPage(n, setup);
    await withLinkedPage(delay, async (link) => {
      const from = device.lines.length;
      const pushesFrom = link.pushes.length;
      for (const step of act) await step(link, pushesFrom);
      const mainFrom = pushes.length;
      await cardButton(n, then, link.page).click();
      const last = (_, i) => i === expected.length - 1;
      const frames = await framesUntil(from, 'of the last click', last);
      assert.deepEqual(frames.map(shape), expected);
      await programShows(n, ends, mainFrom);
      assert.deepEqual(device.frames(from).map(shape), expected, 'nothing more was sent');
      assert.equal(await link.everLost(), false, 'the slow link never counted as lost');
    });
  });
}

// Both of the page's own commands reached the program, but their pushes were
// lost with the connection; the next connection's first record, which takes
// 2.5 s and so makes a long window, shows the second. It confirms both: a
// change from another browser after it is what the next click builds on.
test('own commands whose pushes were lost with the connection are confirmed by a record that shows the newest, and another browser\'s change after it counts', async () => {
  await setThroughMainPage(2, intensitySteps(2, 1));
  const each_way = { ms: 100 };
  await withLinkedPage(
    () => each_way.ms,
    async (link) => {
      const from = device.lines.length;
      link.stalled.toPage = true;
      await clicks(2, ['chevron_right', 'chevron_right'])(link);
      await framesUntil(from, 'of both clicks', (c) => c.intensity === 8);
      each_way.ms = 2500;
      await link.cutLink();
      link.stalled.toPage = false;
      link.cut = false;
      await cardShows(2, '8')(link);
      await setThroughMainPage(2, [['last_page', (c) => c.intensity === max_intensity]]);
      await cardShows(2, String(max_intensity))(link);
      await pause(200);
      const mainFrom = pushes.length;
      await cardButton(2, 'chevron_left', link.page).click();
      const expected = [3, 8, max_intensity, steps.chevron_left(max_intensity)];
      const frames = await framesUntil(from, 'of the last click', (_, i) => i === 3);
      assert.deepEqual(frames.map(intensityOnly), expected);
      await programShows(2, { intensity: expected.at(-1) }, mainFrom);
      assert.deepEqual(device.frames(from).map(intensityOnly), expected, 'nothing more was sent');
    },
  );
});

// ---- Random steps on a link of 200 to 250 ms --------------------------------------

// A small seeded generator of numbers in [0, 1), so that every run makes the
// same clicks.
function random(seed) {
  let s = seed >>> 0;
  return () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const seeds = [1, 2, 3, 4, 5, 6, 7, 8, 9, 10];
const random_steps = 20;
const start_intensity = 145;

// Runs `use` on the main page once what came before has ended: clicks from
// two at once would mix their presses and releases.
let mainPageQueue = Promise.resolve();
function mainPageInTurn(use) {
  const turn = mainPageQueue.then(use);
  mainPageQueue = turn.catch(() => {});
  return turn;
}

// 20 random steps on LED n from start_intensity, a click every 50 to 200 ms,
// on a link where each message takes 200 to 250 ms; what went wrong, or null.
async function randomSteps(seed, n) {
  const choose = random(seed);
  const linkDelay = random(seed + 1000);
  const names = Array.from({ length: random_steps }, () =>
    choose() < 0.5 ? 'chevron_right' : 'chevron_left',
  );
  const gaps = names.map(() => 50 + 150 * choose());
  const expected = [];
  for (const name of names) expected.push(steps[name](expected.at(-1) ?? start_intensity));
  await mainPageInTurn(() => setThroughMainPage(n, intensitySteps(n, start_intensity)));
  return withLinkedPage(
    () => 200 + 50 * linkDelay(),
    async (link) => {
      const from = device.lines.length;
      for (const [i, name] of names.entries()) {
        if (i > 0) await pause(gaps[i]);
        // The page is ready and nothing moves the buttons away: a click
        // without waiting for them to stand still keeps the user's pace.
        await cardButton(n, name, link.page).click({ force: true });
      }
      const ours = () => device.frames(from).filter((c) => c.num === n);
      await until(`${random_steps} frames for LED ${n}`, () => ours().length >= random_steps);
      const got = ours().map((c) => c.intensity);
      const wrong = got.flatMap((v, i) => {
        const before = i === 0 ? start_intensity : got[i - 1];
        return v === steps[names[i]](before) ? [] : [`${names[i]} ${before} -> ${v}`];
      });
      if (wrong.length === 0 && got.at(-1) === expected.at(-1)) return null;
      return { seed, wrong, ends: got.at(-1), should: expected.at(-1) };
    },
  );
}

test(`${random_steps} random steps on a link of 200 to 250 ms: every command is one step from the one before, for ${seeds.length} seeds`, async () => {
  // Three browsers at a time, one on each LED, each going through its share
  // of the seeds in a new browser for every seed.
  const lanes = [1, 2, 3].map(async (n) => {
    const failures = [];
    for (const seed of seeds.filter((_, i) => i % 3 === n - 1)) {
      const failure = await randomSteps(seed, n);
      if (failure) failures.push(failure);
    }
    return failures;
  });
  const failures = (await Promise.all(lanes)).flat().sort((a, b) => a.seed - b.seed);
  assert.deepEqual(failures, []);
});

// ---- Leaving a pulse field --------------------------------------------------------

const pulseOnly = (c) => c.pulse_duration_usec;

const leaveCases = [
  {
    name: 'only focused and left while another browser sets 7100',
    act: async (on) => {
      await pulseField(1, on).click();
      await setThroughMainPage(1, [[7100, (c) => c.pulse_duration_usec === 7100]]);
      await pulseField(1, on).press('Tab');
    },
    expected: [7100], // the other browser's
    shows: '7100',
  },
  {
    name: '40 presses of Tab and no other key',
    act: async (on) => {
      for (let i = 0; i < 40; i++) await on.keyboard.press('Tab');
    },
    expected: [],
    shows: '7000',
  },
  ...[
    ['emptied with Backspace', ['End', ...Array(4).fill('Backspace')], ''],
    ['replaced by "-"', ['ControlOrMeta+a'], '-'],
    ['replaced by "0x"', ['ControlOrMeta+a'], '0x'],
  ].map(([how, keys, typed]) => ({
    name: `${how} and left with Tab`,
    act: async (on) => {
      const field = pulseField(1, on);
      await field.click();
      for (const key of keys) await field.press(key);
      if (typed) await field.pressSequentially(typed);
      assert.equal(await field.inputValue(), typed);
      await field.press('Tab');
    },
    expected: [],
    shows: '7000', // the record's value again
  })),
  {
    name: 'typed into and left, then focused again and left',
    act: async (on) => {
      const field = pulseField(1, on);
      await field.click();
      await field.press('ControlOrMeta+a');
      await field.pressSequentially('2500');
      await field.press('Tab');
      await on.keyboard.press('Shift+Tab');
      await on.waitForFunction(() => document.activeElement.id === 'pulse-duration-1');
      await on.keyboard.press('Tab');
    },
    expected: [2500],
    shows: '2500',
  },
  {
    name: 'typed into with the value it showed and left',
    act: async (on) => {
      const field = pulseField(1, on);
      await field.click();
      await field.press('ControlOrMeta+a');
      await field.pressSequentially('7000');
      await field.press('Tab');
    },
    expected: [7000],
    shows: '7000',
  },
];

for (const { name, act, expected, shows } of leaveCases) {
  test(`on a link of 300 ms, a pulse field ${name} sends only what was typed`, async () => {
    await setThroughMainPage(1, [[7000, (c) => c.pulse_duration_usec === 7000]]);
    await withLinkedPage(300, async (link) => {
      await fieldShows(link.page, 1, '7000');
      const from = device.lines.length;
      await act(link.page);
      await marker(link.page);
      assert.deepEqual(await framesBeforeMarker(from, 1, pulseOnly), expected);
      await fieldShows(link.page, 1, shows);
    });
  });
}

// ---- What was clicked during an outage, while a number is being typed ----------

const heldCases = [
  // [the control clicked, the text being typed, the frames of LED 1 up to the
  //  marker: the held click, then leaving the field]
  ['On', '25', [['ConstantOn', 1, 1500], ['ConstantOn', 1, 25]]],
  // The program refuses the negative duration; the held click is not lost with it.
  ['On', '-5', [['ConstantOn', 1, 1500]]],
  ['chevron_right', '25', [['Off', 3, 1500], ['Off', 3, 25]]],
];

for (const [control, typed, expected] of heldCases) {
  test(`"${control}" clicked while the link is cut goes out without "${typed}" being typed in the pulse field`, async () => {
    await setThroughMainPage(1, [
      ['Off', (c) => c.on_state === 'Off'],
      ['first_page', (c) => c.intensity === 1],
      [1500, (c) => c.pulse_duration_usec === 1500],
    ]);
    await withLinkedPage(300, async (link) => {
      const on = link.page;
      await link.cutLink();
      await statusShows(on, lostLine);
      const from = device.lines.length;
      const sentFrom = link.sent.length;
      await cardButton(1, control, on).click();
      const field = pulseField(1, on);
      await field.click();
      await field.press('ControlOrMeta+a');
      await field.pressSequentially(typed);
      link.cut = false;
      await arrived(link.sent, 'the held click', () => true, sentFrom, 2 * wait_ms);
      // The typing stays until the user leaves the field.
      assert.equal(await field.inputValue(), typed);
      assert.equal(await on.evaluate(() => document.activeElement.id), 'pulse-duration-1');
      await field.press('Tab');
      await marker(on);
      const shape = (c) => [c.on_state, c.intensity, c.pulse_duration_usec];
      assert.deepEqual(await framesBeforeMarker(from, 1, shape), expected);
    });
  });
}

// "On" clicked as the link is cut, `>` 10.5 s later; the link comes back
// half a second after that, and the page reconnects at its next attempt:
// "On" is then over 10 s old and is dropped, `>` goes out on the record.
test('a click held for more than 10 s while the link is cut is dropped, a newer one goes out on the record', async () => {
  await setThroughMainPage(1, [
    ['Off', (c) => c.on_state === 'Off'],
    ['first_page', (c) => c.intensity === 1],
  ]);
  await withLinkedPage(100, async (link) => {
    const on = link.page;
    await link.cutLink();
    await statusShows(on, lostLine);
    const from = device.lines.length;
    const sentFrom = link.sent.length;
    await cardButton(1, 'On', on).click();
    await pause(10_500);
    await cardButton(1, 'chevron_right', on).click();
    await pause(500);
    link.cut = false;
    await arrived(link.sent, 'the newer click', () => true, sentFrom, 2 * wait_ms);
    await marker(on);
    const shape = (c) => [c.on_state, c.intensity];
    assert.deepEqual(await framesBeforeMarker(from, 1, shape), [['Off', 3]]);
    // The card shows the record, with the newer click's effect.
    await on.waitForFunction(
      () => document.querySelector('[data-channel="ch1"] .intensity-value').textContent === '3',
    );
  });
});

// ---- A push while a pulse field has the focus ------------------------------------

const focusedCases = [
  // [where the caret goes, the keys, the value the other browser sets, what
  //  is typed then, the value sent]
  ['the whole text selected', ['ControlOrMeta+a'], 7100, '25', 25],
  ['the caret at the start', ['Home'], 7100, '2', 27100],
  ['the caret after two digits', ['Home', 'ArrowRight', 'ArrowRight'], 7100, '5', 71500],
  ['the caret at the end', ['End'], 71500, '5', 715005],
  ['the caret at the end', ['End'], 700, '5', 7005],
];

for (const [where, keys, pushed, typed, value] of focusedCases) {
  test(`with ${where} in a focused pulse field, a push of ${pushed} from another browser keeps it, and typing "${typed}" sends ${value}`, async () => {
    await setThroughMainPage(1, [[7000, (c) => c.pulse_duration_usec === 7000]]);
    await withLinkedPage(300, async (link) => {
      const on = link.page;
      const field = pulseField(1, on);
      await fieldShows(on, 1, '7000');
      const from = device.lines.length;
      await field.click();
      for (const key of keys) await field.press(key);
      await setThroughMainPage(1, [[pushed, (c) => c.pulse_duration_usec === pushed]]);
      await on.waitForFunction((text) => {
        const shown = document.querySelector('#pulse-duration-1');
        return shown.value === text && document.activeElement === shown;
      }, String(pushed));
      await field.pressSequentially(typed);
      await field.press('Tab');
      await marker(on);
      assert.deepEqual(await framesBeforeMarker(from, 1, pulseOnly), [pushed, value]);
    });
  });
}

// ---- A key the pulse field refuses ------------------------------------------------

const refusedCases = [
  // [where the caret goes, the keys, the refused key, what is typed then, the
  //  value sent], the field showing 1000
  ['the whole text selected', ['ControlOrMeta+a'], 'x', '2500', 2500],
  ['the caret after "10"', ['Home', 'ArrowRight', 'ArrowRight'], 'x', '5', 10500],
  ['the caret at the start', ['Home'], ' ', '9', 91000],
  ['"00" selected at the end', ['End', 'Shift+ArrowLeft', 'Shift+ArrowLeft'], 'x', '5', 105],
  [
    '"00" selected after "1"',
    ['Home', 'ArrowRight', 'Shift+ArrowRight', 'Shift+ArrowRight'],
    '-',
    '5',
    150,
  ],
  ['the caret at the end', ['End'], 'x', '5', 10005],
];

for (const [where, keys, refused, typed, value] of refusedCases) {
  test(`with ${where} in a pulse field, ${JSON.stringify(refused)} is undone with the caret and selection, and typing "${typed}" sends ${value}`, async () => {
    await setThroughMainPage(1, [[1000, (c) => c.pulse_duration_usec === 1000]]);
    await withLinkedPage(300, async (link) => {
      const on = link.page;
      const field = pulseField(1, on);
      await fieldShows(on, 1, '1000');
      const from = device.lines.length;
      await field.click();
      for (const key of keys) await field.press(key);
      await field.press(refused);
      assert.equal(await field.inputValue(), '1000');
      await field.pressSequentially(typed);
      await field.press('Tab');
      await marker(on);
      assert.deepEqual(await framesBeforeMarker(from, 1, pulseOnly), [value]);
    });
  });
}

// ---- A link that stays open while nothing passes ----------------------------------

const silence_limit_ms = 8000;

for (const [what, stalled] of [
  ['nothing passes either way', { toProgram: true, toPage: true }],
  ['the pushes stop', { toProgram: false, toPage: true }],
]) {
  test(`when ${what} on an open link, the status line says the connection is lost, and a click then reaches the device once it is back`, async () => {
    await setThroughMainPage(1, [['Off', (c) => c.on_state === 'Off']]);
    await withLinkedPage(100, async (link) => {
      const on = link.page;
      link.stalled = stalled;
      await statusShows(on, lostLine, { timeout: silence_limit_ms });
      const from = device.lines.length;
      await cardButton(1, 'On', on).click();
      assert.match(await on.locator('.debug-info').textContent(), lostLine, 'the click is held');
      link.stalled = { toProgram: false, toPage: false };
      const frames = await framesUntil(from, 'of the held click', (c) => c.num === 1, 2 * wait_ms);
      assert.deepEqual(
        frames.map((c) => [c.num, c.on_state]),
        [[1, 'ConstantOn']],
      );
      await statusShows(on, connected);
    });
  });
}

test('the status line never counts negative seconds', async () => {
  const { context, page: scripted, socket } = await scriptedPage({ width: 1100, height: 800 });
  try {
    for (const [when, host_time, seconds] of [
      [13.5, 12.25, 0],
      [100, 12, 0],
      [12.75, 12.25, 0],
      [12.25, 12.5, 0],
      [10, 12.5, 3],
    ]) {
      const message = push(hostRecord({ state: { CorrectDeviceConnected: '' }, when, host_time }));
      // Pushed again and again, as the program does, so that the line stays live.
      socket.send(message);
      const again = setInterval(() => socket.send(message), 500);
      try {
        const line = `${seconds} seconds ago: CorrectDeviceConnected ""`;
        await scripted.waitForFunction(
          (line) => document.querySelector('.debug-info').textContent === line,
          line,
        );
      } finally {
        clearInterval(again);
      }
    }
  } finally {
    await context.close();
  }
});

test('the pages raised no script error', () => {
  assert.deepEqual(pageErrors, []);
});
