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

// A page that has had its first push, and the commands it sends.
function pushedPage() {
  const sent = [];
  const send = (text) => {
    sent.push(JSON.parse(text).command.callback_args);
    return true;
  };
  const model = page.getServerStateOrFail(page.initialModel(flags), push(hostRecord()), 0);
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
  ['no push shows it: it still counts just before 2 s', [], page.pending_ms - 1, 16032],
  ['no push shows it: after 2 s the push decides again', [], page.pending_ms, 1],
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

test('a typed pulse duration: carried by a button while typing, pending once left, not carried when the program refuses it', () => {
  let { model, sent, send } = pushedPage();
  model = page.editPulseDuration(model, 'ch1', '2700');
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
  assert.deepEqual(
    sent.map((c) => [c.on_state, c.intensity, c.pulse_duration_usec]),
    [
      ['PulseTrainOn', 1, 2700],
      ['PulseTrainOn', 1, 2700], // leaving the field
      ['PulseTrainOn', 3, 2700],
      ['PulseTrainOn', 3, -5], // sent as typed, refused by the program
      ['Off', 3, 1000],
    ],
  );
});

test('leaving a field that was only focused sends the pushed value, with the pending fields', () => {
  let { model, sent, send } = pushedPage();
  // Another browser set 7000 while the field had the focus.
  model = page.receive(model, push(recordWith('ch1', { pulse_duration_usec: 7000 })), 0, send);
  assert.equal(model.server_state.device.ch1.local_pulse_duration, 7000, 'the field shows it');
  model = page.leavePulseField(model, 'ch1', 10, send);
  model = page.userAction(model, step('ch1', 'IntensityMax'), 20, send);
  model = page.leavePulseField(model, 'ch1', 30, send);
  assert.deepEqual(
    sent.map((c) => [c.intensity, c.pulse_duration_usec]),
    [
      [1, 7000],
      [16032, 7000],
      [16032, 7000],
    ],
  );
  assert.deepEqual(Object.keys(model.pending.ch1), ['intensity'], 'leaving adds nothing pending');
});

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

test('before the first record nothing is sent or held', () => {
  const sent = [];
  let model = page.initialModel(flags);
  model = page.userAction(model, set('ch1', 'on_state', 'ConstantOn'), 0, () => sent.push(1));
  model = page.leavePulseField(model, 'ch1', 0, () => sent.push(1));
  model = page.receive(model, push(hostRecord()), 10, () => sent.push(1));
  assert.deepEqual(sent, []);
  assert.deepEqual(model.held, []);
});
