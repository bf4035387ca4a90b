// What the user does becomes a command built on the last push with the
// fields of the page's own commands that no push has shown yet; what is done
// while no connection has brought a record is held and built on the first
// record that comes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page, flags, hostRecord, push } from './page.mjs';

// A record as the host pushes it, with channel `key` changed.
function recordWith(key, overrides) {
  const record = hostRecord();
  record.device[key] = { ...record.device[key], ...overrides };
  return record;
}

// A page that has had its first push at 0 ms, on a connection whose attempt
// began at `attempt_at`, and the commands it sends.
function pushedPage({ attempt_at = 0 } = {}) {
  const sent = [];
  const send = (text) => {
    sent.push(JSON.parse(text).command.callback_args);
    return true;
  };
  const opened = page.connectionOpened(page.initialModel(flags), attempt_at);
  const model = page.getServerStateOrFail(opened, push(hostRecord()), 0);
  return { model, sent, send };
}

const step = (key, step) => ({ key, step });
const set = (key, field, value) => ({ key, field, value });

test('quick clicks build on each other, and the cards still show the last push', () => {
  let { model, sent, send } = pushedPage();
  for (let i = 0; i < 6; i++) {
    model = page.userAction(model, step('ch2', 'IntensityIncrease'), i * 150, send);
  }
  model = page.userAction(model, set('ch3', 'on_state', 'ConstantOn'), 900, send);
  model = page.userAction(model, step('ch3', 'IntensityMax'), 1050, send);
  assert.deepEqual(
    sent.map((c) => [c.num, c.on_state, c.intensity]),
    [
      [2, 'Off', 3],
      [2, 'Off', 8],
      [2, 'Off', 21],
      [2, 'Off', 55],
      [2, 'Off', 145],
      [2, 'Off', 382],
      [3, 'ConstantOn', 1],
      [3, 'ConstantOn', 16032],
    ],
  );
  assert.equal(model.server_state.device.ch2.intensity, 1);
  assert.equal(model.server_state.device.ch3.on_state, 'Off');
});

// Runs a script on channel LED 2 of a pushed page: each step is [t, what] at
// t ms, `what` being an action or {push: fields of LED 2 in a record}. Gives
// the commands sent and the model after.
function play(script, options) {
  let { model, sent, send } = pushedPage(options);
  for (const [t, what] of script) {
    model = what.push
      ? page.receive(model, push(recordWith('ch2', what.push)), t, send)
      : page.userAction(model, what, t, send);
  }
  return { model, sent };
}

const up = step('ch2', 'IntensityIncrease');
const down = step('ch2', 'IntensityDecrease');
const on = set('ch2', 'on_state', 'ConstantOn');
const off = set('ch2', 'on_state', 'Off');
const train = set('ch2', 'on_state', 'PulseTrainOn');
const shows = (fields) => ({ push: fields });

// "last_page" on LED 2 at 0 ms, then the given pushes, then "On" at `at`:
// the intensity that "On" carries.
const pendingCases = [
  [
    'a push sent before the program had the command leaves it',
    [[{ intensity: 1 }, 100]],
    200,
    16032,
  ],
  [
    'once a push has shown it, later pushes decide',
    [
      [{ intensity: 16032 }, 300],
      [{ intensity: 55 }, 400],
    ],
    500,
    55,
  ],
  ['a push of another field leaves it', [[{ on_state: 'PulseTrainOn' }, 300]], 400, 16032],
  ['a push after 2 s does not bring it back', [[{ intensity: 1 }, 2100]], 2200, 1],
];

for (const [name, pushes, at, intensity] of pendingCases) {
  test('a pending field: ' + name, () => {
    let { model, sent, send } = pushedPage();
    model = page.userAction(model, step('ch2', 'IntensityMax'), 0, send);
    for (const [overrides, t] of pushes) {
      model = page.receive(model, push(recordWith('ch2', overrides)), t, send);
    }
    model = page.userAction(model, set('ch2', 'on_state', 'ConstantOn'), at, send);
    assert.equal(sent.length, 2);
    assert.equal(sent[1].intensity, intensity);
    assert.equal(sent[1].on_state, 'ConstantOn');
  });
}

// Own commands are matched in order: a push takes away the oldest unshown
// value of a field only when it shows that value. [name, script, the
// [on_state, intensity] of each command sent].
const orderedCases = [
  [
    '800 ms each way: > > > <, then < once the card shows 21',
    [
      [0, up],
      [150, up],
      [300, up],
      [450, down],
      [1000, shows({ intensity: 1 })], // the push of every second, from before
      [1600, shows({ intensity: 3 })],
      [1750, shows({ intensity: 8 })],
      [1900, shows({ intensity: 21 })],
      [1950, down],
      [2050, shows({ intensity: 8 })],
      [3550, shows({ intensity: 3 })],
    ],
    [3, 8, 21, 8, 3].map((i) => ['Off', i]),
  ],
  [
    '300 ms each way: > > > <, then < once the card shows 21',
    [
      [0, up],
      [100, up],
      [200, up],
      [300, down],
      [600, shows({ intensity: 3 })],
      [700, shows({ intensity: 8 })],
      [800, shows({ intensity: 21 })],
      [850, down],
      [900, shows({ intensity: 8 })],
    ],
    [3, 8, 21, 8, 3].map((i) => ['Off', i]),
  ],
  [
    '700 ms each way: On, Off, a push from before both, then > once the On push came',
    [
      [0, on],
      [200, off],
      [500, shows({ on_state: 'Off' })],
      [1400, shows({ on_state: 'ConstantOn' })],
      [1450, up],
    ],
    [
      ['ConstantOn', 1],
      ['Off', 1],
      ['Off', 3],
    ],
  ],
  [
    'On, Off, On: the pushes of the first two do not end the third',
    [
      [0, on],
      [100, off],
      [200, on],
      [600, shows({ on_state: 'ConstantOn' })],
      [700, shows({ on_state: 'Off' })],
      [750, up],
      [800, shows({ on_state: 'ConstantOn' })],
      [900, shows({ on_state: 'ConstantOn', intensity: 3 })],
      [950, off],
    ],
    [
      ['ConstantOn', 1],
      ['Off', 1],
      ['ConstantOn', 1],
      ['ConstantOn', 3],
      ['Off', 3],
    ],
  ],
  [
    'the same value twice: each push takes one',
    [
      [0, on],
      [100, on],
      [500, shows({ on_state: 'ConstantOn' })],
      // Another browser switched it off before the second "On" came.
      [550, shows({ on_state: 'Off' })],
      [560, up],
      [600, shows({ on_state: 'ConstantOn' })],
      [650, shows({ on_state: 'ConstantOn', intensity: 3 })],
      // Another browser switches it off; nothing of this page's is unshown.
      [700, shows({ on_state: 'Off', intensity: 3 })],
      [750, up],
    ],
    [
      ['ConstantOn', 1],
      ['ConstantOn', 1],
      ['ConstantOn', 3],
      ['Off', 8],
    ],
  ],
  [
    'a link that slowed to 1.5 s each way: > shown after 3 s, then > > 2.3 s apart',
    [
      [0, up],
      [1000, shows({ intensity: 1 })], // the pushes of every second
      [2000, shows({ intensity: 1 })],
      [3000, shows({ intensity: 3 })], // past the window of 2 s, still a confirmation
      [3050, up],
      [4000, shows({ intensity: 3 })],
      [5350, up],
    ],
    [3, 8, 21].map((i) => ['Off', i]),
  ],
  [
    'neighbour: > > 1.5 s apart before the first is shown after 3 s, then > 1 s later',
    [
      [0, up],
      [1500, up],
      [3000, shows({ intensity: 3 })],
      [4000, up],
    ],
    [3, 8, 21].map((i) => ['Off', i]),
  ],
];

for (const [name, script, commands] of orderedCases) {
  test('own commands matched in order: ' + name, () => {
    const { model, sent } = play(script);
    assert.deepEqual(
      sent.map((c) => [c.on_state, c.intensity]),
      commands,
    );
    // The card shows the last push.
    const [, { push: last }] = script.findLast(([, what]) => what.push);
    const { on_state, intensity } = model.server_state.device.ch2;
    assert.deepEqual({ on_state, intensity }, { on_state: 'Off', intensity: 1, ...last });
  });
}

// How long a value that no push shows counts: [name, ms from the attempt to
// the first record, ms a first command took to show (or null), window]. A
// value sent at 10 ms still counts at 10 + window - 1 and no longer at
// 10 + window.
const windowCases = [
  ['a quick link: 2 s', 50, 500, 2000],
  ['the first record took 1.2 s: three times that', 1200, null, 3600],
  ['a command took 1.2 s to show: three times that', 0, 1200, 3600],
  ['the slowest counts', 1000, 1200, 3600],
  ['never more than 15 s', 6000, null, 15000],
  ['a command shown only after the window: three times the time it took', 0, 2500, 7500],
  ['a command shown after 14 s: 15 s', 0, 14000, 15000],
  ['a command shown after 15 s is no longer known: 2 s', 0, 15000, 2000],
];

for (const [name, first_ms, confirmed_ms, window] of windowCases) {
  test('a value no push shows: ' + name, () => {
    const confirmed =
      confirmed_ms === null ? [] : [[0, up], [confirmed_ms, shows({ intensity: 3 })]];
    const t0 = (confirmed_ms ?? 0) + 10;
    const carried = (at) => play([...confirmed, [t0, on], [at, up]], { attempt_at: -first_ms });
    assert.equal(carried(t0 + window - 1).sent.at(-1).on_state, 'ConstantOn', 'still unshown');
    assert.equal(carried(t0 + window).sent.at(-1).on_state, 'Off', 'the window is over');
  });
}

test("a value no push shows ends with the window, and matching goes on with the next; that push does not measure the link", () => {
  // The first record took 1.2 s: the window is 3.6 s. "On" is never shown
  // (another browser, or a merged push); "Pulse Train" is shown by every push.
  const script = [
    [0, on],
    [100, train],
    [600, shows({ on_state: 'PulseTrainOn' })],
    [1600, shows({ on_state: 'PulseTrainOn' })],
    [3000, up],
    [3650, shows({ on_state: 'PulseTrainOn', intensity: 3 })],
    // Another browser switches it off.
    [3700, shows({ on_state: 'Off', intensity: 3 })],
    [3750, up],
    [3800, on], // never shown
    [3800 + 3599, down],
    [3800 + 3600, down],
  ];
  const { sent } = play(script, { attempt_at: -1200 });
  assert.deepEqual(
    sent.map((c) => [c.on_state, c.intensity]),
    [
      ['ConstantOn', 1],
      ['PulseTrainOn', 1],
      ['PulseTrainOn', 3], // "On" is unshown, "Pulse Train" is newer
      ['Off', 8], // "On" ended at 3.6 s, the push after took "Pulse Train"
      ['ConstantOn', 8],
      // 3.6 s, not three times the 3.55 s that "Pulse Train" took; the
      // intensity 8, never shown either, has ended too.
      ['ConstantOn', 1],
      ['Off', 1],
    ],
  );
});

// Own intensity steps on LED 2 that went out on a connection lost before any
// push showed them; the first record of the next connection shows the
// intensity `shown`, then another browser sets 16032 and "<" is clicked.
// [name, the steps, shown, the intensity "<" sends].
const reconnectCases = [
  ['3 then 8, the record shows 8: both are confirmed', [up, up], 8, 6088],
  ['3, 8, 21, the record shows 21', [up, up, up], 21, 6088],
  ['3 then 8, the record shows 3: only the first is', [up, up], 3, 3],
  // The record may show either of the two commands of the same value.
  ['3, 8, 3, the record shows 3: the first is', [up, up, down], 3, 1],
  // The record may be from before both.
  ['3 then 1, the record shows 1, the value before them: none is', [up, down], 1, 1],
];

for (const [name, actions, shown, sends] of reconnectCases) {
  test('own commands after a reconnection: ' + name, () => {
    let { model, sent, send } = pushedPage();
    actions.forEach((action, i) => (model = page.userAction(model, action, 100 * i, send)));
    model = page.connectionLost(model, new Date());
    model = page.connectionOpened(model, 600);
    model = page.receive(model, push(recordWith('ch2', { intensity: shown })), 800, send);
    model = page.receive(model, push(recordWith('ch2', { intensity: 16032 })), 1000, send);
    model = page.userAction(model, down, 1200, send);
    assert.equal(sent.at(-1).intensity, sends);
  });
}

// 20 quick intensity steps on a link of 200 to 250 ms each way, with a
// program that takes a command into its queue (and pushes), applies it
// 30 ms later (and pushes), and pushes every second too. Every command is
// one step from the one before, and the program ends at the last one.
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomSteps(seed) {
  const random = mulberry32(seed);
  const events = [];
  let order = 0;
  const at = (t, run) => {
    events.push({ t, run, order: order++ });
    events.sort((a, b) => a.t - b.t || a.order - b.order);
  };
  // Each direction keeps the order of its messages.
  const link = () => {
    let last = 0;
    return (t, run) => at((last = Math.max(last, t + 200 + random() * 50)), run);
  };
  const toProgram = link();
  const toPage = link();
  let program = { intensity: 145 };
  const pushAt = (t) => {
    const record = recordWith('ch2', { ...program });
    toPage(t, (now) => (model = page.receive(model, push(record), now, send)));
  };
  const sent = [];
  const send = (text) => {
    const command = JSON.parse(text).command.callback_args;
    sent.push(command);
    toProgram(now, (t) => {
      pushAt(t);
      at(t + 30, (t) => {
        program = { ...command };
        pushAt(t);
      });
    });
    return true;
  };
  let now = 0;
  let model = page.receive(
    page.connectionOpened(page.initialModel(flags), -400),
    push(recordWith('ch2', program)),
    0,
    send,
  );
  const steps = [];
  let t = 0;
  for (let i = 0; i < 20; i++) {
    t += 50 + random() * 150;
    const which = random() < 0.5 ? 'IntensityIncrease' : 'IntensityDecrease';
    steps.push(which);
    at(t, (t) => (model = page.userAction(model, step('ch2', which), t, send)));
  }
  for (let tick = 1000; tick < 10000; tick += 1000) at(tick, pushAt);
  while (events.length > 0) {
    const event = events.shift();
    now = event.t;
    event.run(event.t);
  }
  return { steps, sent, program };
}

for (const seed of [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]) {
  test(`20 random intensity steps on a 200-250 ms link, seed ${seed}`, () => {
    const { steps, sent, program } = randomSteps(seed);
    assert.equal(sent.length, 20);
    let from = 145;
    sent.forEach((command, i) => {
      assert.equal(command.intensity, page.do_adjust(steps[i], from), `step ${i + 1}`);
      from = command.intensity;
    });
    assert.equal(program.intensity, from, 'the program ends at the last step');
  });
}

// Leaving the pulse field of LED 1 after typing the given texts (none: only
// focused) sends only what was typed. [name, texts, what is sent, what the
// field shows after]. Meanwhile another browser set 7100.
const leavingCases = [
  ['only focused: nothing', [], [], 7100],
  ['emptied: nothing, and the field shows the record again', ['100', '10', '1', ''], [], 7100],
  ['a sign alone: nothing', ['-'], [], 7100],
  ['"0x" alone: nothing', ['0x'], [], 7100],
  ['typed: what it shows', ['2', '25', '250', '2500'], [2500], 2500],
  ['typed back to the same value: sent, as it was typed', ['700', '7000'], [7000], 7000],
  ['out of range: sent as typed, and the program refuses it', ['-', '-5'], [-5], -5],
];

for (const [name, texts, pulses, shown] of leavingCases) {
  test('leaving a pulse field: ' + name, () => {
    let { model, sent, send } = pushedPage();
    model = page.receive(model, push(recordWith('ch1', { pulse_duration_usec: 7100 })), 0, send);
    for (const text of texts) model = page.editPulseDuration(model, 'ch1', text);
    model = page.leavePulseField(model, 'ch1', 10, send);
    assert.deepEqual(
      sent.map((c) => c.pulse_duration_usec),
      pulses,
    );
    assert.equal(model.server_state.device.ch1.local_pulse_duration, shown);
    assert.deepEqual(model.typing, {});
    // Focused again and left again without typing: nothing more.
    for (let i = 0; i < 40; i++) model = page.leavePulseField(model, 'ch1', 20 + i, send);
    assert.equal(sent.length, pulses.length);
  });
}

test('a typed pulse duration is not carried while typing, is unshown once left, and not when the program refuses it; clicks send every time', () => {
  let { model, sent, send } = pushedPage();
  model = page.editPulseDuration(model, 'ch1', '2700');
  // A click that the page takes while the field is typed in (a held one).
  model = page.userAction(model, set('ch1', 'on_state', 'PulseTrainOn'), 0, send);
  model = page.leavePulseField(model, 'ch1', 10, send);
  // A push sent before the program had either command.
  model = page.receive(model, push(hostRecord()), 100, send);
  const shown = model.server_state.device.ch1.local_pulse_duration;
  assert.equal(shown, 1000, 'the field shows the push');
  model = page.userAction(model, step('ch1', 'IntensityIncrease'), 200, send);

  model = page.editPulseDuration(model, 'ch1', '-5');
  model = page.leavePulseField(model, 'ch1', 300, send);
  model = page.userAction(model, set('ch1', 'on_state', 'Off'), 400, send);
  model = page.userAction(model, set('ch1', 'on_state', 'Off'), 500, send);
  assert.deepEqual(
    sent.map((c) => [c.on_state, c.intensity, c.pulse_duration_usec]),
    [
      ['PulseTrainOn', 1, 1000],
      ['PulseTrainOn', 1, 2700], // leaving the field
      ['PulseTrainOn', 3, 2700],
      ['PulseTrainOn', 3, -5], // sent as typed, refused by the program
      ['Off', 3, 2700],
      ['Off', 3, 2700],
    ],
  );
});

// "On" on LED 1 during an outage, then the given text typed in LED 1's
// pulse field while the program comes back: the held "On" goes out built on
// the first record alone, and the text stays in the field until it is left.
for (const typed of ['25', '-5', '-', '']) {
  test(`a held click never carries the text being typed: ${JSON.stringify(typed)}`, () => {
    let { model, sent, send } = pushedPage();
    model = page.connectionLost(model, new Date());
    model = page.userAction(model, set('ch1', 'on_state', 'ConstantOn'), 0, send);
    model = page.editPulseDuration(model, 'ch1', '2');
    model = page.editPulseDuration(model, 'ch1', typed);
    model = page.connectionOpened(model, 4900);
    model = page.receive(model, push(recordWith('ch1', { pulse_duration_usec: 7000 })), 5000, send);
    assert.deepEqual(
      sent.map((c) => [c.on_state, c.pulse_duration_usec]),
      [['ConstantOn', 7000]],
    );
    assert.deepEqual(model.typing, { ch1: typed }, 'still being typed');
    const shown = model.server_state.device.ch1.local_pulse_duration;
    assert.equal(shown, page.readWholeNumber(typed) ?? 2, 'the last whole number typed');
    model = page.leavePulseField(model, 'ch1', 5100, send);
    const value = page.readWholeNumber(typed);
    assert.deepEqual(
      sent.slice(1).map((c) => [c.on_state, c.pulse_duration_usec]),
      value === null ? [] : [['ConstantOn', value]],
    );
    if (value === null) {
      assert.equal(model.server_state.device.ch1.local_pulse_duration, 7000, 'the record again');
    }
  });
}

test('while no connection has brought a record, what the user does is held and built, oldest first, on the first record', () => {
  let { model, sent, send } = pushedPage();
  model = page.connectionLost(model, new Date());
  model = page.userAction(model, set('ch1', 'on_state', 'ConstantOn'), 0, send);
  model = page.userAction(model, step('ch1', 'IntensityDecrease'), 10, send);
  model = page.editPulseDuration(model, 'ch2', '3000');
  model = page.leavePulseField(model, 'ch2', 20, send);
  // A connection that refuses to take a command (closing) holds it too.
  model = page.getServerStateOrFail(model, push(hostRecord()), 30);
  model = page.userAction(model, step('ch3', 'IntensityMax'), 40, () => false);
  model = page.connectionLost(model, new Date());
  assert.deepEqual(sent, []);
  assert.equal(model.held.length, 4);

  // Messages that bring no record build nothing.
  for (const message of ['{"command":', push()]) model = page.receive(model, message, 50, send);
  assert.deepEqual(sent, []);
  // Another browser set intensity 16032 on LED 1 during the outage.
  model = page.receive(model, push(recordWith('ch1', { intensity: 16032 })), 5000, send);
  assert.deepEqual(
    sent.map((c) => [c.num, c.on_state, c.intensity, c.pulse_duration_usec]),
    [
      [1, 'ConstantOn', 16032, 1000],
      [1, 'ConstantOn', 6088, 1000],
      [2, 'Off', 1, 3000],
      [3, 'Off', 16032, 1000],
    ],
  );
  assert.deepEqual(model.held, []);
  model = page.receive(model, push(hostRecord()), 5100, send);
  assert.equal(sent.length, 4, 'nothing sent twice');
});

// What was done during an outage at the given times (ms) on LED 1, then
// the first record of the next connection at 10 s: the commands that go out.
// [name, [t, action] done, the [on_state, intensity] sent].
const heldAgeCases = [
  ['done 10 s before: sent', [[0, set('ch1', 'on_state', 'ConstantOn')]], [['ConstantOn', 1]]],
  ['done just over 10 s before: dropped', [[-1, set('ch1', 'on_state', 'ConstantOn')]], []],
  [
    'an old "On" is dropped and a newer step is built on the record alone',
    [
      [-5000, set('ch1', 'on_state', 'ConstantOn')],
      [5000, step('ch1', 'IntensityIncrease')],
    ],
    [['Off', 3]],
  ],
];

for (const [name, done, commands] of heldAgeCases) {
  test('a held action ' + name, () => {
    let { model, sent, send } = pushedPage();
    model = page.connectionLost(model, new Date());
    for (const [t, action] of done) model = page.userAction(model, action, t, send);
    model = page.connectionOpened(model, 9900);
    model = page.receive(model, push(hostRecord()), 10000, send);
    assert.deepEqual(
      sent.map((c) => [c.on_state, c.intensity]),
      commands,
    );
    assert.deepEqual(model.held, []);
    assert.equal(model.server_state.device.ch1.on_state, 'Off', 'the cards show the record');
  });
}

test('a held action that a closing connection refused keeps the time it was done', () => {
  let { model, sent, send } = pushedPage();
  model = page.connectionLost(model, new Date());
  model = page.userAction(model, set('ch1', 'on_state', 'ConstantOn'), 0, send);
  model = page.receive(model, push(hostRecord()), 5000, () => false);
  assert.equal(model.held.length, 1);
  model = page.connectionLost(model, new Date());
  model = page.receive(model, push(hostRecord()), 10001, send);
  assert.deepEqual(sent, []);
  assert.deepEqual(model.held, []);
});

test('before the first record nothing is sent or held', () => {
  const sent = [];
  let model = page.initialModel(flags);
  model = page.userAction(model, set('ch1', 'on_state', 'ConstantOn'), 0, () => sent.push(1));
  model = page.leavePulseField(model, 'ch1', 0, () => sent.push(1));
  model = page.receive(model, push(hostRecord()), 10, () => sent.push(1));
  assert.deepEqual(sent, []);
  assert.deepEqual(model.held, []);
});
