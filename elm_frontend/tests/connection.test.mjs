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
    const world = this;
    this.WebSocket = class {
      constructor(url) {
        this.url = url;
        this.readyState = 0;
        this.sent = [];
        world.sockets.push(this);
      }
      send(text) {
        assert.equal(this.readyState, 1, 'sent on an open socket only');
        this.sent.push(text);
      }
    };
    this.setTimeout = (fn, ms) => this.timers.push({ fn, ms });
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
  fireTimer() {
    assert.equal(this.timers.length, 1, 'one retry pending');
    this.timers.shift().fn();
  }
  connect() {
    return page.openConnection('ws://127.0.0.1:3411', (t) => this.received.push(t), this);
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

test('a closed connection is reopened at once, with no timer', () => {
  const world = new World();
  world.connect();
  world.open();
  world.close();
  assert.equal(world.sockets.length, 2);
  assert.equal(world.timers.length, 0);
});

test('failed attempts wait 10 × 2^n ms, and an open resets the count', () => {
  const world = new World();
  world.connect();
  const delays = [];
  for (let i = 0; i < 4; i++) {
    world.close();
    delays.push(world.timers[0].ms);
    world.fireTimer();
  }
  assert.deepEqual(delays, [20, 40, 80, 160]);
  world.open();
  world.close(); // reopened at once
  world.close(); // that attempt fails: counting starts again
  assert.deepEqual(
    world.timers.map((t) => t.ms),
    [20],
  );
});

test('the wait stops growing at the longest timer', () => {
  assert.equal(page.retryDelay(27), 10 * 2 ** 27);
  assert.equal(page.retryDelay(28), 2 ** 31 - 1);
  assert.equal(page.retryDelay(2000), 2 ** 31 - 1);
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
  assert.deepEqual(
    world.timers.map((t) => t.ms),
    [20],
  );
  refuse = false;
  world.fireTimer();
  assert.equal(world.sockets.length, 1);
});

test('commands sent while closed are held and sent oldest first on the next open', () => {
  const world = new World();
  const connection = world.connect();
  connection.send('a'); // still connecting
  world.close();
  connection.send('b'); // waiting to retry
  world.fireTimer();
  connection.send('c');
  world.open();
  assert.deepEqual(world.socket.sent, ['a', 'b', 'c']);
  connection.send('d');
  assert.deepEqual(world.socket.sent, ['a', 'b', 'c', 'd']);
  world.close();
  connection.send('e');
  world.open();
  assert.deepEqual(world.socket.sent, ['e'], 'nothing sent twice');
});
