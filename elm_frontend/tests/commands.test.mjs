// The commands the page sends: intensity steps, the exact "set_chan" text,
// and the pulse-duration field's reading.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page, flags, hostRecord, push } from './page.mjs';

test('the step factor leads from 1 to the page maximum in ten steps', () => {
  assert.ok(Math.abs(page.mult_factor - 2.633290488252016) < 1e-12);
  assert.equal(page.max_intensity, 16032);
});

const walk = (step, from, count) => {
  const seen = [];
  for (let v = from, i = 0; i < count; i++) seen.push((v = page.do_adjust(step, v)));
  return seen;
};

test('increasing steps from 1', () => {
  assert.deepEqual(
    walk('IntensityIncrease', 1, 11),
    [3, 8, 21, 55, 145, 382, 1006, 2649, 6976, 16032, 16032],
  );
});

test('decreasing steps from the maximum', () => {
  assert.deepEqual(
    walk('IntensityDecrease', 16032, 11),
    [6088, 2312, 878, 333, 126, 48, 18, 7, 3, 1, 1],
  );
});

const clamping = [
  // [step, pushed intensity, sent intensity]
  ['IntensityDecrease', 1, 1],
  ['IntensityDecrease', 2, 1], // 0.76 rounds to 1
  ['IntensityDecrease', 0, 1],
  ['IntensityIncrease', 0, 1],
  ['IntensityIncrease', 6976, 16032],
  ['IntensityIncrease', 16032, 16032],
  ['IntensityIncrease', 60000, 16032],
  ['IntensityMax', 60000, 16032],
  ['IntensityDecrease', 60000, 16032], // 22785 is still above the maximum
  ['IntensityDecrease', 40000, 15190],
  ['IntensityMin', 6976, 1],
  ['IntensityMax', 1, 16032],
];

for (const [step, from, to] of clamping) {
  test(`${step} from ${from} gives ${to}`, () => {
    assert.equal(page.do_adjust(step, from), to);
  });
}

const channel = {
  num: 2,
  on_state: 'PulseTrainOn',
  intensity: 8,
  pulse_duration_usec: 1000,
  local_pulse_duration: 2500,
  pulse_period_usec: 10000,
  num_pulses: 100,
};

const commands = [
  [
    { on_state: 'ConstantOn' },
    '{"command":{"callback_name":"set_chan","callback_args":{"num":2,"on_state":"ConstantOn","intensity":8,"pulse_duration_usec":1000,"pulse_period_usec":10000,"num_pulses":100}}}',
  ],
  [
    { intensity: 21 },
    '{"command":{"callback_name":"set_chan","callback_args":{"num":2,"on_state":"PulseTrainOn","intensity":21,"pulse_duration_usec":1000,"pulse_period_usec":10000,"num_pulses":100}}}',
  ],
  [
    { pulse_duration_usec: -5 },
    '{"command":{"callback_name":"set_chan","callback_args":{"num":2,"on_state":"PulseTrainOn","intensity":8,"pulse_duration_usec":-5,"pulse_period_usec":10000,"num_pulses":100}}}',
  ],
  [
    {},
    '{"command":{"callback_name":"set_chan","callback_args":{"num":2,"on_state":"PulseTrainOn","intensity":8,"pulse_duration_usec":1000,"pulse_period_usec":10000,"num_pulses":100}}}',
  ],
];

for (const [changes, text] of commands) {
  test('set_chan text for ' + JSON.stringify(changes), () => {
    assert.equal(page.setChanMessage(channel, changes), text);
  });
}

const pulseTexts = [
  // [field text, value read or null]
  ['2500', 2500],
  ['+42', 42],
  ['-5', -5],
  ['007', 7],
  ['0x1F', 31],
  ['0xff', 255],
  ['0', 0],
  ['9007199254740991', 9007199254740991],
  ['', null],
  ['-', null],
  ['+', null],
  ['0x', null],
  ['0X1F', null],
  ['-0x10', null],
  ['12a', null],
  ['1.5', null],
  ['1e3', null],
  [' 12', null],
  ['12 ', null],
  ['9007199254740993', null],
];

for (const [text, value] of pulseTexts) {
  test(`pulse field text ${JSON.stringify(text)} reads as ${value}`, () => {
    assert.equal(page.readWholeNumber(text), value);
  });
}

test('typing into the pulse field changes only that local value, and keeps the text typed', () => {
  const start = page.initialModel(flags);
  const edited = page.editPulseDuration(start, 'ch3', '2500');
  assert.equal(edited.server_state.device.ch3.local_pulse_duration, 2500);
  assert.equal(edited.server_state.device.ch3.pulse_duration_usec, 1000000);
  assert.deepEqual(edited.server_state.device.ch1, start.server_state.device.ch1);
  assert.deepEqual(edited.typing, { ch3: '2500' });
  assert.equal(start.server_state.device.ch3.local_pulse_duration, 1000000, 'no shared state');
  assert.deepEqual(start.typing, {}, 'no shared state');
  // The start of a number, such as an emptied field, keeps the last value.
  const emptied = page.editPulseDuration(edited, 'ch3', '');
  assert.equal(emptied.server_state.device.ch3.local_pulse_duration, 2500);
  assert.deepEqual(emptied.typing, { ch3: '' });
});

test('while typing, the pulse field keeps the start of a whole number', () => {
  for (const [text, start] of [
    ['', true],
    ['-', true],
    ['+', true],
    ['0x', true],
    ['x', false],
    ['-x', false],
    ['0X', false],
    ['1-', false],
  ]) {
    assert.equal(page.isWholeNumberStart(text), start, JSON.stringify(text));
  }
});

// Where the selection of a focused pulse field goes when a push replaces
// "1000" with another text: [new text, selection before, selection after].
const selections = [
  ['7000', [0, 4], [0, 4]], // all selected: typing replaces the new text
  ['700000', [0, 4], [0, 6]],
  ['7', [0, 4], [0, 1]],
  ['700000', [4, 4], [6, 6]], // a caret at the end stays at the end
  ['7', [4, 4], [1, 1]],
  ['700000', [1, 1], [1, 1]], // any other caret stays where it was
  ['700000', [0, 0], [0, 0]],
  ['7', [3, 3], [1, 1]], // within the new text
  ['700000', [1, 3], [1, 3]], // part of the text selected stays that part
  ['700000', [0, 3], [0, 3]],
  ['700000', [2, 4], [2, 4]], // also a part that reaches the end
];

for (const [after, [start, end], expected] of selections) {
  test(`a push of ${after} over 1000 with ${start}..${end} selected leaves ${expected.join('..')}`, () => {
    assert.deepEqual(page.selectionAfter('1000', after, start, end), {
      start: expected[0],
      end: expected[1],
    });
  });
}

test('an empty field has no text to select: its caret stays at the start', () => {
  assert.deepEqual(page.selectionAfter('', '7000', 0, 0), { start: 0, end: 0 });
});
