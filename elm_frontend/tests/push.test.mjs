// What a message from the host does to the page's model.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page, flags, hostChannel, hostRecord, push } from './page.mjs';

const start = page.initialModel(flags);

const pagedChannel = (num, overrides = {}, local_pulse_duration = undefined) => {
  const c = { ...hostChannel(num), ...overrides };
  return {
    num: c.num,
    on_state: c.on_state,
    intensity: c.intensity,
    pulse_duration_usec: c.pulse_duration_usec,
    local_pulse_duration: local_pulse_duration ?? c.pulse_duration_usec,
    pulse_period_usec: c.pulse_period_usec,
    num_pulses: c.num_pulses,
  };
};

const pagedRecord = ({ variant = 'NoDevice', text = 'program starting', ch2 = {} } = {}) => ({
  device: { ch1: pagedChannel(1), ch2: pagedChannel(2, ch2), ch3: pagedChannel(3) },
  device_file: '/dev/vemoled',
  host_time: 12.5,
  device_connection_status: { when: 12.25, state: { variant, text } },
});

const withChannel2 = (overrides) => {
  const r = hostRecord();
  r.device.ch2 = { ...r.device.ch2, ...overrides };
  return r;
};

const withStatus = (status) => ({ ...hostRecord(), device_connection_status: status });

test('the model before any push', () => {
  assert.deepEqual(start.server_state.device.ch2, {
    num: 2,
    on_state: 'Off',
    intensity: 1,
    pulse_duration_usec: 1000000,
    local_pulse_duration: 1000000,
    pulse_period_usec: 2000000,
    num_pulses: 5,
  });
  assert.equal(start.server_state.host_time, 0);
  assert.deepEqual(start.server_state.device_connection_status, {
    when: 0,
    state: { variant: 'NoDevice', text: '' },
  });
  assert.equal(start.fail_msg, '');
  assert.equal(start.ws_addr, flags.ws_addr);
  assert.equal(start.http_addr, flags.http_addr);
});

const accepted = [
  {
    name: 'the host start-up record, keys sorted, extra keys ignored',
    message: push(hostRecord()),
    server_state: pagedRecord(),
  },
  {
    name: 'the first of several records, keys in another order',
    message: JSON.stringify({
      command: {
        callback_args: [
          {
            host_time: 12.5,
            device_file: '/dev/vemoled',
            device_connection_status: { when: 12.25, state: { CorrectDeviceConnected: '' } },
            device: {
              ch3: hostChannel(3),
              ch1: hostChannel(1),
              ch2: hostChannel(2, { on_state: 'ConstantOn', intensity: 3 }),
            },
          },
          hostRecord(),
        ],
        extra: [1, { deep: null }],
        callback_name: 'anything',
      },
    }),
    server_state: pagedRecord({
      variant: 'CorrectDeviceConnected',
      text: '',
      ch2: { on_state: 'ConstantOn', intensity: 3 },
    }),
  },
  {
    name: 'both states given: NoDevice wins',
    message: push(
      withStatus({ when: 12.25, state: { CorrectDeviceConnected: '', NoDevice: 'gone' } }),
    ),
    server_state: pagedRecord({ text: 'gone' }),
  },
  {
    name: 'the pushed pulse duration becomes the local one',
    message: push(withChannel2({ pulse_duration_usec: 2500, on_state: 'PulseTrainOn' })),
    server_state: pagedRecord({ ch2: { pulse_duration_usec: 2500, on_state: 'PulseTrainOn' } }),
  },
  {
    name: 'a whole number in exponent form, a time without fraction',
    message: push({ ...withChannel2({ intensity: 1000 }), host_time: 13 }).replace(
      '"intensity":1000',
      '"intensity":1e3',
    ),
    server_state: { ...pagedRecord({ ch2: { intensity: 1000 } }), host_time: 13 },
  },
];

for (const { name, message, server_state } of accepted) {
  test('accepted push: ' + name, () => {
    // An edit typed and left: the push shows the program's value again.
    const typed = page.editPulseDuration(start, 'ch1', '77');
    const edited = page.leavePulseField(typed, 'ch1', 0, () => true);
    const model = page.getServerStateOrFail({ ...edited, fail_msg: 'earlier failure' }, message);
    assert.deepEqual(model.server_state, server_state);
    assert.equal(model.fail_msg, 'earlier failure', 'a good push leaves fail_msg');
  });
}

const at = (path) => ' at _.command.callback_args[0]' + path;
const ch2 = JSON.stringify(hostChannel(2));

const refused = [
  { name: 'empty list', message: push(), fail_msg: 'no callback_args given' },
  { name: 'not JSON', message: '{"command":', prefix: 'Given an invalid JSON: ' },
  { name: 'empty text', message: '', prefix: 'Given an invalid JSON: ' },
  {
    name: 'top level not an object',
    message: '5',
    fail_msg: 'Expecting an object with a field named `command` but instead got: 5',
  },
  {
    name: 'callback_name missing',
    message: '{"command":{"callback_args":[]}}',
    fail_msg:
      'Expecting an object with a field named `callback_name` at _.command but instead got: {"callback_args":[]}',
  },
  {
    name: 'callback_name not a string',
    message: '{"command":{"callback_name":7,"callback_args":[]}}',
    fail_msg: 'Expecting a String at _.command.callback_name but instead got: 7',
  },
  {
    name: 'callback_args not a list',
    message: '{"command":{"callback_name":"x","callback_args":{"a":1}}}',
    fail_msg: 'Expecting a List at _.command.callback_args but instead got: {"a":1}',
  },
  {
    name: 'channel number out of range',
    message: push(withChannel2({ num: 4 })),
    fail_msg:
      'I ran into a `fail` decoder' + at('.device.ch2.num') + ': Could not parse channel number',
  },
  {
    name: 'channel number not whole',
    message: push(withChannel2({ num: 1.5 })),
    fail_msg: 'Expecting an Int' + at('.device.ch2.num') + ' but instead got: 1.5',
  },
  {
    name: 'unknown on_state',
    message: push(withChannel2({ on_state: 'constanton' })),
    fail_msg:
      'I ran into a `fail` decoder' + at('.device.ch2.on_state') + ': Could not parse OnState',
  },
  {
    name: 'missing channel field',
    message: push(withChannel2({ num_pulses: undefined })),
    fail_msg:
      'Expecting an object with a field named `num_pulses`' +
      at('.device.ch2') +
      ' but instead got: ' +
      JSON.stringify({ ...hostChannel(2), num_pulses: undefined }),
  },
  {
    name: 'first problem in field order: num before intensity',
    message: push(withChannel2({ intensity: 'high', num: 9 })),
    fail_msg:
      'I ran into a `fail` decoder' + at('.device.ch2.num') + ': Could not parse channel number',
  },
  {
    name: 'first problem in field order: device before host_time',
    message: push({ ...hostRecord(), host_time: 'x', device: {} }),
    fail_msg:
      'Expecting an object with a field named `ch1`' + at('.device') + ' but instead got: {}',
  },
  {
    name: 'host_time null (a NaN on the host)',
    message: push({ ...hostRecord(), host_time: null }),
    fail_msg: 'Expecting a Float' + at('.host_time') + ' but instead got: null',
  },
  {
    name: 'device_file not a string',
    message: push({ ...hostRecord(), device_file: ['a'] }),
    fail_msg: 'Expecting a String' + at('.device_file') + ' but instead got: ["a"]',
  },
  {
    name: 'state with neither key',
    message: push(withStatus({ state: { Other: 'x' }, when: 1 })),
    fail_msg:
      'I ran into a `fail` decoder' +
      at('.device_connection_status.state') +
      ': invalid ConnectionState',
  },
  {
    name: 'state value not a text',
    message: push(withStatus({ state: { NoDevice: 5 }, when: 1 })),
    fail_msg:
      'Expecting a String' + at('.device_connection_status.state.NoDevice') + ' but instead got: 5',
  },
  {
    name: 'state not an object',
    message: push(withStatus({ state: ['NoDevice', ''], when: 1 })),
    fail_msg:
      'Expecting an object' +
      at('.device_connection_status.state') +
      ' but instead got: ["NoDevice",""]',
  },
  {
    name: 'when missing: status examined when before state',
    message: push(withStatus({ state: 7 })),
    fail_msg:
      'Expecting an object with a field named `when`' +
      at('.device_connection_status') +
      ' but instead got: {"state":7}',
  },
  {
    name: 'several wrong records: the highest index is named',
    message: push({ ...hostRecord(), device: 1 }, hostRecord(), { ...hostRecord(), device: 3 }),
    fail_msg:
      'Expecting an object with a field named `ch1` at _.command.callback_args[2].device but instead got: 3',
  },
];

for (const { name, message, fail_msg, prefix } of refused) {
  test('refused push: ' + name, () => {
    const before = page.getServerStateOrFail(start, push(withChannel2({ intensity: 55 })));
    const model = page.getServerStateOrFail(before, message);
    assert.equal(model.server_state, before.server_state, 'server_state stays');
    if (prefix === undefined) {
      assert.equal(model.fail_msg, fail_msg);
    } else {
      assert.ok(model.fail_msg.startsWith(prefix), model.fail_msg);
      assert.ok(model.fail_msg.length > prefix.length, 'the parser says why');
    }
  });
}

test('a failure stays shown after later good pushes', () => {
  let model = page.getServerStateOrFail(start, push(withChannel2({ num: 0 })));
  model = page.getServerStateOrFail(model, push(withChannel2({ intensity: 8 })));
  assert.equal(model.server_state.device.ch2.intensity, 8);
  assert.match(model.fail_msg, /Could not parse channel number$/);
});

test('a push leaves a pulse field typed into alone; once left, the next push shows the program', () => {
  let model = page.getServerStateOrFail(start, push(hostRecord()));
  model = page.editPulseDuration(model, 'ch2', '2500');
  model = page.getServerStateOrFail(model, push(withChannel2({ intensity: 8 })));
  assert.deepEqual(model.server_state.device.ch2, pagedChannel(2, { intensity: 8 }, 2500));
  assert.deepEqual(model.server_state.device.ch1, pagedChannel(1), 'other fields follow the push');

  model = page.leavePulseField(model, 'ch2', 0, () => true);
  assert.deepEqual(model.typing, {});
  model = page.getServerStateOrFail(model, push(withChannel2({ pulse_duration_usec: 2400 })), 0);
  assert.deepEqual(model.server_state.device.ch2, pagedChannel(2, { pulse_duration_usec: 2400 }));
});

test('the controls wait for the first record; any message ends a shown loss of the connection', () => {
  const lost = page.connectionLost(start, new Date(2026, 11, 16, 14, 3, 7));
  const later = page.connectionLost(lost, new Date());
  assert.equal(later.lost_since, lost.lost_since, 'the first loss is kept');
  assert.equal(start.has_push, false);
  for (const message of [push(), '{"command":', push(withChannel2({ num: 4 }))]) {
    const model = page.getServerStateOrFail(lost, message);
    assert.equal(model.lost_since, null, message);
    assert.equal(model.has_push, false, 'placeholders are still all there is: ' + message);
  }
  const model = page.getServerStateOrFail(lost, push(hostRecord()));
  assert.equal(model.lost_since, null);
  assert.equal(model.has_push, true);
});
