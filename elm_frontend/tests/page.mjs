// The page program as the unit tests see it, and pushes shaped as the host
// sends them.
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
export const page = require('../dist/js/main.b1d82edc.js');

export const flags = { http_addr: 'http://10.0.0.7:3410', ws_addr: 'ws://10.0.0.7:3411' };

export function hostChannel(num, overrides = {}) {
  return {
    intensity: 1,
    num,
    num_pulses: 100,
    on_state: 'Off',
    pulse_duration_usec: 1000,
    pulse_period_usec: 10000,
    ...overrides,
  };
}

// A record with the host's keys in the order the host sends them.
export function hostRecord({
  state = { NoDevice: 'program starting' },
  when = 12.25,
  host_time = 12.5,
} = {}) {
  return {
    cmd_queue: [],
    device: { ch1: hostChannel(1), ch2: hostChannel(2), ch3: hostChannel(3), max_intensity: 16032 },
    device_connection_status: { state, when },
    device_file: '/dev/vemoled',
    host_time,
  };
}

export function push(...records) {
  return JSON.stringify({ command: { callback_name: 'set_server_store', callback_args: records } });
}
