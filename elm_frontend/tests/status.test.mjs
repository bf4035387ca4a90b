// The status line at the bottom of the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page, flags } from './page.mjs';

const record = (host_time, when, variant, text) => ({
  ...page.initialModel(flags).server_state,
  host_time,
  device_connection_status: { when, state: { variant, text } },
});

const lines = [
  [record(0, 0, 'NoDevice', ''), '0 seconds ago: NoDevice ""'],
  [
    record(12.5, 12.25, 'NoDevice', 'program starting'),
    '0 seconds ago: NoDevice "program starting"',
  ],
  [record(1000.5, 998, 'CorrectDeviceConnected', ''), '3 seconds ago: CorrectDeviceConnected ""'],
  [record(1000.49, 998, 'CorrectDeviceConnected', ''), '2 seconds ago: CorrectDeviceConnected ""'],
  // A state later than the host time it comes with is no time ago.
  [record(10, 12.5, 'NoDevice', ''), '0 seconds ago: NoDevice ""'],
  [record(10, 11, 'NoDevice', ''), '0 seconds ago: NoDevice ""'],
  [record(10, 10.4, 'NoDevice', ''), '0 seconds ago: NoDevice ""'],
  [
    record(
      1700000003.75,
      1700000001.5,
      'NoDevice',
      'Error { kind: IoError(Os { code: 2, kind: NotFound, message: "No such file or directory" }) }',
    ),
    '2 seconds ago: NoDevice "Error { kind: IoError(Os { code: 2, kind: NotFound, message: \\"No such file or directory\\" }) }"',
  ],
  [
    record(5, 5, 'NoDevice', 'a\\b\nc\td\re\vf\0g"h\'i'),
    '0 seconds ago: NoDevice "a\\\\b\\nc\\td\\re\\vf\\0g\\"h\'i"',
  ],
];

for (const [server_state, line] of lines) {
  test('status line ' + line, () => {
    assert.equal(page.statusLine(server_state), line);
  });
}

test('while the connection is lost the status line says so, with the time of the loss', () => {
  const model = page.initialModel(flags);
  assert.equal(page.statusText(model), '0 seconds ago: NoDevice ""');
  const lost = page.connectionLost(model, new Date(2026, 11, 16, 9, 3, 7));
  assert.equal(
    page.statusText(lost),
    'Connection to the program lost since 09:03:07, reconnecting',
  );
});

test('while no connection has ever opened, the status line says the program cannot be reached', () => {
  const started = new Date(2026, 11, 16, 9, 3, 7);
  const start = page.initialModel(flags);
  const unreachable = page.connectionUnreachable(start, started);
  assert.equal(
    page.statusText(unreachable),
    'Cannot reach the program since 09:03:07, still trying',
  );
  assert.equal(page.statusText(page.connectionOpened(unreachable)), '0 seconds ago: NoDevice ""');
  const opened = page.connectionOpened(start);
  assert.equal(page.connectionUnreachable(opened, started), opened, 'once one has opened');
  const lost = page.connectionLost(unreachable, new Date(2026, 11, 16, 9, 4, 0));
  assert.equal(page.statusText(lost), 'Connection to the program lost since 09:04:00, reconnecting');
});
