// The page's WebSocket connection: reopening, back-off, and commands held
// while no connection is open. Driven by a scripted socket and a recorded
// timer, so nothing waits on the clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { page } from './page.mjs';

class World {
  constructor() {
    this.sockets = [];
    this.timers = [];
    this.received = [];
    this.losses = 0;
    this.opens = 0;
    this.attempts = 0;
    const world = this;
    this.WebSocket = class {
      constructor(url) {
        this.url = url;
        this.readyState = 0;
        this.sent = [];
        this.closed = false;
        world.sockets.push(this);
      }
      send(text) {
        assert.equal(this.readyState, 1, 'sent on an open socket only');
        this.sent.push(text);
      }
      close() {
        this.closed = true;
        this.readyState = 2; // closing: a stalled link may never finish it
      }
    };
    let ids = 0;
    this.setTimeout = (fn, ms) => {
      this.timers.push({ fn, ms, id: ++ids });
      return ids;
    };
    this.clearTimeout = (id) => {
      this.timers = this.timers.filter((timer) => timer.id !== id);
    };
  }
  get socket() {
    return this.sockets.at(-1);
  }
  open() {
    this.socket.readyState = 1;
    this.socket.onopen();
  }
  close() {
    this.socket.readyState = 3;
    this.socket.onclose();
  }
  push() {
    this.socket.onmessage({ data: '{"command":{}}' });
  }
  // The waits set, in ms.
  get waits() {
    return this.timers.map((t) => t.ms);
  }
  fireTimer() {
    assert.equal(this.timers.length, 1, 'one timer set');
    this.timers.shift().fn();
  }
  connect() {
    return page.openConnection(
      'ws://127.0.0.1:3411',
      {
        attempt: () => (this.attempts += 1),
        opened: () => (this.opens += 1),
        message: (t) => this.received.push(t),
        lost: () => (this.losses += 1),
      },
      this,
    );
  }
}

test('opens at start and hands over text messages only', () => {
  const world = new World();
  world.connect();
  assert.equal(world.sockets.length, 1);
  assert.equal(world.socket.url, 'ws://127.0.0.1:3411');
  world.open();
  world.socket.onmessage({ data: '{"a":1}' });
  world.socket.onmessage({ data: new ArrayBuffer(2) });
  assert.deepEqual(world.received, ['{"a":1}']);
});

test('a connection that brought a push is reopened at once when it closes, with no timer', () => {
  const world = new World();
  world.connect();
  world.open();
  world.push();
  world.close();
  assert.equal(world.sockets.length, 2);
  assert.equal(world.timers.length, 0);
});

// Fails `count` attempts in a row, each one opened first when `open` says so,
// and gives the waits that follow them.
function failAttempts(world, count, open) {
  const delays = [];
  for (let i = 0; i < count; i++) {
    if (open) world.open();
    world.close();
    delays.push(...world.waits);
    world.fireTimer();
  }
  return delays;
}

test('failed attempts wait 10 × 2^n ms up to 5 s, and only a push starts counting again', () => {
  const world = new World();
  world.connect();
  assert.deepEqual(
    failAttempts(world, 11, false),
    [20, 40, 80, 160, 320, 640, 1280, 2560, 5000, 5000, 5000],
  );
  // Connections that close right after opening, before any message, are
  // failures too: the waits stay long.
  assert.deepEqual(failAttempts(world, 2, true), [5000, 5000]);
  world.open();
  world.push();
  world.close(); // reopened at once
  assert.deepEqual(failAttempts(world, 2, false), [20, 40], 'counting starts again');
});

test('the wait between attempts is 10 × 2^n ms, never more than 5 s', () => {
  const delays = [
    [0, 10],
    [1, 20],
    [8, 2560],
    [9, 5000],
    [28, 5000],
    [2000, 5000],
  ];
  for (const [failures, ms] of delays) {
    assert.equal(page.retryDelay(failures), ms, `after ${failures} failures`);
  }
});

test('the loss of an open connection is told each time; failed attempts are not', () => {
  const world = new World();
  world.connect();
  world.close(); // never opened
  world.fireTimer();
  assert.equal(world.losses, 0);
  world.open();
  world.close(); // opened, no message yet
  assert.equal(world.losses, 1);
  world.fireTimer();
  world.open();
  world.push();
  world.close();
  assert.equal(world.losses, 2);
});

test('a socket that cannot even be made counts as a failed attempt', () => {
  const world = new World();
  const Real = world.WebSocket;
  let refuse = true;
  world.WebSocket = class extends Real {
    constructor(url) {
      if (refuse) throw new SyntaxError('bad url');
      super(url);
    }
  };
  world.connect();
  assert.deepEqual(world.waits, [20]);
  refuse = false;
  world.fireTimer();
  assert.equal(world.sockets.length, 1);
});

test('send says whether an open connection took the text; nothing is held for later', () => {
  const world = new World();
  const connection = world.connect();
  assert.equal(connection.send('a'), false, 'still connecting');
  world.close();
  assert.equal(connection.send('b'), false, 'waiting to retry');
  world.fireTimer();
  world.open();
  assert.equal(world.opens, 1);
  assert.deepEqual(world.socket.sent, [], 'nothing sent on opening');
  assert.equal(connection.send('c'), true);
  assert.deepEqual(world.socket.sent, ['c']);
  world.push();
  world.close(); // reopened at once
  world.open();
  assert.equal(world.opens, 2);
  assert.deepEqual(world.socket.sent, [], 'nothing sent twice');
});

test('an open connection that brings no message for 3 s is closed and counts as lost at once, and is reopened at once', () => {
  const world = new World();
  const connection = world.connect();
  world.open();
  assert.deepEqual(world.waits, [3000]);
  world.push();
  assert.deepEqual(world.waits, [3000], 'every message starts the 3 s again');
  world.socket.onmessage({ data: new ArrayBuffer(2) });
  assert.deepEqual(world.waits, [3000]);
  const silent = world.socket;
  world.fireTimer();
  assert.equal(silent.closed, true, 'closed');
  assert.equal(world.losses, 1, 'lost at once, not when the close comes through');
  assert.equal(world.sockets.length, 2, 'reopened at once, as a message had come');
  assert.equal(world.attempts, 2);
  assert.equal(connection.send('a'), false, 'nothing goes out until the new one opens');
  // The stalled socket tells nothing more.
  assert.equal(silent.onmessage, null);
  assert.equal(silent.onclose, null);
  world.open();
  assert.equal(connection.send('b'), true);
  assert.deepEqual(world.socket.sent, ['b']);
  assert.deepEqual(silent.sent, []);
});

test('connections that open and stay silent are retried with the usual waits', () => {
  const world = new World();
  world.connect();
  const delays = [];
  for (let i = 0; i < 4; i++) {
    world.open();
    world.fireTimer(); // 3 s without a message
    delays.push(...world.waits);
    world.fireTimer();
  }
  assert.deepEqual(delays, [20, 40, 80, 160]);
  assert.equal(world.losses, 4);
});

test('a connection that closes leaves no silence timer behind', () => {
  const world = new World();
  world.connect();
  world.open();
  world.push();
  world.close();
  assert.deepEqual(world.waits, []);
  world.open();
  assert.deepEqual(world.waits, [3000], 'only the new connection is watched');
});
