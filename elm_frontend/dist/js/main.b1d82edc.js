// The LED control page: shows the record that the host pushes over the
// WebSocket and sends a "set_chan" command for every change the user makes to
// a channel. The cards show the last push; a command is built on that push,
// with the values of the page's own earlier commands that no push has shown
// yet, in the order they were sent, and the one thing the user just did;
// nothing else goes out. The page shows the effect when the host pushes the
// changed record.
//
// The browser loads this file as a classic script after js/webgui-cfg.js,
// which defines `webgui_config`. Under Node the same file exports its pure
// parts (decoding, intensity steps, commands, status line, the connection) for
// the unit tests instead of starting the page.
'use strict';

(function (global, definePage) {
  const page = definePage();
  if (typeof module === 'object' && module !== null && module.exports) {
    module.exports = page;
  } else {
    page.start(global.document.getElementById('root'), global.webgui_config, global);
  }
})(globalThis, function definePage() {
  // ---- Constants -----------------------------------------------------------

  // The page's own upper limit for the intensity; the record's max_intensity is
  // not used.
  const max_intensity = 16032;
  const num_intensity_steps = 11;
  // One intensity step: eleven steps lead from 1 to max_intensity.
  const mult_factor = Math.pow(10, Math.log10(max_intensity) / (num_intensity_steps - 1));

  // The outside service that draws the QR code of the page's own address.
  const qr_code_service = 'https://api.qrserver.com/v1/create-qr-code/';
  const qr_code_size = 232;

  // Reconnection: after n failed attempts in a row the next one waits
  // 10 × 2^n ms, but never more than 5 s, so that the page is back soon after
  // the program is, however long it was away.
  const retry_base_ms = 10;
  const longest_retry_ms = 5000;
  const socket_open = 1; // WebSocket.OPEN
  // The program pushes at least once a second: an open connection that
  // brings no message for this long is taken as lost.
  const silent_ms = 3000;

  // How long a value of one of the page's own commands counts as not yet
  // shown by a push: three times the slowest that the connection has taken
  // to show one, but at least 2 s and at most 15 s. After that the program
  // may have refused it, another browser may have changed the field since,
  // or the push that showed it was merged with a later one.
  const unshown_factor = 3;
  const shortest_unshown_ms = 2000;
  const longest_unshown_ms = 15000;
  // When no connection has opened this long after the page started, the
  // status line says that the program cannot be reached.
  const unreachable_after_ms = 3000;
  // What the user did while the program could not be reached goes out when
  // it can be again only if it was done at most this long before: a light
  // switched long after the user gave up is not what anybody chose.
  const longest_held_ms = 10000;

  const on_state_names = ['Off', 'ConstantOn', 'PulseTrainOn'];
  const channel_keys = ['ch1', 'ch2', 'ch3'];

  // ---- The model -----------------------------------------------------------

  function initialChannel(num) {
    return {
      num,
      on_state: 'Off',
      intensity: 1,
      pulse_duration_usec: 1000000,
      local_pulse_duration: 1000000,
      pulse_period_usec: 2000000,
      num_pulses: 5,
    };
  }

  // The model before the first push; `flags` is the configuration script's
  // `webgui_config`.
  function initialModel(flags) {
    return {
      server_state: {
        device: { ch1: initialChannel(1), ch2: initialChannel(2), ch3: initialChannel(3) },
        device_file: '',
        host_time: 0,
        device_connection_status: { when: 0, state: { variant: 'NoDevice', text: '' } },
      },
      fail_msg: '',
      ws_addr: flags.ws_addr,
      http_addr: flags.http_addr,
      // Until the first record arrives the channels hold placeholders, not the
      // program's settings: the controls wait and send nothing.
      has_push: false,
      // Whether a record has arrived on the connection that is open now:
      // only then is a command built and sent at once.
      live: false,
      // Whether a connection has ever opened.
      opened: false,
      // The connections opened so far; the one open now is the last.
      connection: 0,
      // When the attempt that made the open connection began (ms of the
      // clock that `now` reads), or null before one opened.
      attempt_at: null,
      // The longest the open connection has taken to show one of the page's
      // own commands, or to bring its first record, in ms.
      slowest_ms: 0,
      // When the open connection to the program was lost (a Date), or null
      // while it is open or has never been.
      lost_since: null,
      // Since when the program cannot be reached: the page's start (a Date)
      // once no connection has opened for a while, else null.
      unreachable_since: null,
      // The pulse-duration fields that the user has typed into since they
      // were focused, and not left yet: channel key -> the text typed. Pushes
      // leave such a field's text alone.
      typing: {},
      // The values of the page's own commands that no push has shown yet:
      // channel key -> field name -> a list in the order sent of
      // {value, before, sent_at, link}: before the value the command
      // replaced, sent_at in ms of the clock that `now` reads, link the
      // connection the command went out on, or null once its confirmation
      // no longer tells how slow that connection is.
      pending: {},
      // What the user did while no connection had brought a record, oldest
      // first: {action, at}, a user action (below) and when it was done, in
      // ms of the clock that `now` reads.
      held: [],
    };
  }

  function withChannel(model, key, channel) {
    const device = { ...model.server_state.device, [key]: channel };
    return { ...model, server_state: { ...model.server_state, device } };
  }

  // ---- Reading the host's push ---------------------------------------------
  //
  // A decoder takes a parsed JSON value and returns {ok: true, value} or
  // {ok: false, problem}. A problem is a chain of steps into the value
  // ({step, inner}) ending either in a value of the wrong shape
  // ({expected, found}) or in a failed check ({message}).

  const success = (value) => ({ ok: true, value });
  const wrongShape = (expected, found) => ({ ok: false, problem: { expected, found } });
  const failedCheck = (message) => ({ ok: false, problem: { message } });
  const inside = (step, result) => ({ ok: false, problem: { step, inner: result.problem } });

  const isObject = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);

  const int = (v) => (Number.isInteger(v) ? success(v) : wrongShape('an Int', v));
  const float = (v) => (typeof v === 'number' ? success(v) : wrongShape('a Float', v));
  const string = (v) => (typeof v === 'string' ? success(v) : wrongShape('a String', v));

  function field(key, decoder) {
    return (v) => {
      if (!isObject(v) || !Object.hasOwn(v, key)) {
        return wrongShape('an object with a field named `' + key + '`', v);
      }
      const result = decoder(v[key]);
      return result.ok ? result : inside('.' + key, result);
    };
  }

  // The elements are read from the last to the first, so that of several
  // wrong elements the one with the highest index is reported.
  function list(decoder) {
    return (v) => {
      if (!Array.isArray(v)) {
        return wrongShape('a List', v);
      }
      const values = new Array(v.length);
      for (let i = v.length - 1; i >= 0; i--) {
        const result = decoder(v[i]);
        if (!result.ok) {
          return inside('[' + i + ']', result);
        }
        values[i] = result.value;
      }
      return success(values);
    };
  }

  // An object whose every value reads with `decoder`; yields the object.
  function objectOf(decoder) {
    return (v) => {
      if (!isObject(v)) {
        return wrongShape('an object', v);
      }
      for (const [key, value] of Object.entries(v)) {
        const result = decoder(value);
        if (!result.ok) {
          return inside('.' + key, result);
        }
      }
      return success(v);
    };
  }

  // An object with the given keys, read in the given order; the first problem
  // is reported and other keys are ignored.
  function record(fields) {
    return (v) => {
      const out = {};
      for (const [key, decoder] of fields) {
        const result = field(key, decoder)(v);
        if (!result.ok) {
          return result;
        }
        out[key] = result.value;
      }
      return success(out);
    };
  }

  const andThen = (decoder, next) => (v) => {
    const result = decoder(v);
    return result.ok ? next(result.value) : result;
  };

  const oneOf = (decoder, allowed, message) =>
    andThen(decoder, (x) => (allowed.includes(x) ? success(x) : failedCheck(message)));

  const channelDecoder = andThen(
    record([
      ['num', oneOf(int, [1, 2, 3], 'Could not parse channel number')],
      ['on_state', oneOf(string, on_state_names, 'Could not parse OnState')],
      ['intensity', int],
      ['pulse_duration_usec', int],
      ['pulse_period_usec', int],
      ['num_pulses', int],
    ]),
    (channel) => success({ ...channel, local_pulse_duration: channel.pulse_duration_usec }),
  );

  // NoDevice wins when both keys are present.
  const connectionStateDecoder = andThen(objectOf(string), (texts) => {
    for (const variant of ['NoDevice', 'CorrectDeviceConnected']) {
      if (Object.hasOwn(texts, variant)) {
        return success({ variant, text: texts[variant] });
      }
    }
    return failedCheck('invalid ConnectionState');
  });

  const serverRecordDecoder = record([
    ['device', record(channel_keys.map((key) => [key, channelDecoder]))],
    ['device_file', string],
    ['host_time', float],
    [
      'device_connection_status',
      record([
        ['when', float],
        ['state', connectionStateDecoder],
      ]),
    ],
  ]);

  const serverMessageDecoder = field(
    'command',
    record([
      ['callback_name', string],
      ['callback_args', list(serverRecordDecoder)],
    ]),
  );

  function problemText(problem) {
    let path = '_';
    while (problem.step !== undefined) {
      path += problem.step;
      problem = problem.inner;
    }
    const where = path === '_' ? '' : ' at ' + path;
    if (problem.message !== undefined) {
      return 'I ran into a `fail` decoder' + where + ': ' + problem.message;
    }
    return (
      'Expecting ' + problem.expected + where + ' but instead got: ' + JSON.stringify(problem.found)
    );
  }

  // The records of a push, or the text that tells why it cannot be used.
  function decodeServerMessage(text) {
    let json;
    try {
      json = JSON.parse(text);
    } catch (error) {
      return { ok: false, message: 'Given an invalid JSON: ' + error.message };
    }
    const result = serverMessageDecoder(json);
    if (!result.ok) {
      return { ok: false, message: problemText(result.problem) };
    }
    return { ok: true, records: result.value.callback_args };
  }

  // The model after a message from the host at `now` (ms): the first record
  // replaces server_state; a message that cannot be used leaves it and sets
  // fail_msg. Any message shows that the connection works again; a record
  // makes the connection live. A field that the user is typing in keeps its
  // edit. The record is matched against the page's own unshown values
  // (matchPush).
  function getServerStateOrFail(model, text, now) {
    const heard = { ...model, lost_since: null };
    const decoded = decodeServerMessage(text);
    if (!decoded.ok) {
      return { ...heard, fail_msg: decoded.message };
    }
    if (decoded.records.length === 0) {
      return { ...heard, fail_msg: 'no callback_args given' };
    }
    const server_state = decoded.records[0];
    for (const key of channel_keys) {
      if (Object.hasOwn(model.typing, key)) {
        const local_pulse_duration = model.server_state.device[key].local_pulse_duration;
        server_state.device[key] = { ...server_state.device[key], local_pulse_duration };
      }
    }
    // The program answers a new connection at once with its record: how
    // long that took is the first measure of how slow the connection is.
    const first = !model.live && model.attempt_at !== null;
    const slowest_ms = first
      ? Math.max(model.slowest_ms, now - model.attempt_at)
      : model.slowest_ms;
    const matched = matchPush({ ...heard, slowest_ms }, server_state, now);
    return { ...matched, server_state, has_push: true, live: true };
  }

  // The model after the connection to the program was lost at `now`; a loss
  // that is already shown keeps its time. Commands wait for the next record.
  // The unshown values stay: the program may or may not have had their
  // commands, and the records of the next connection tell.
  function connectionLost(model, now) {
    const lost = { ...model, live: false };
    return model.lost_since === null ? { ...lost, lost_since: now } : lost;
  }

  // The model once a connection has opened, made by an attempt that began
  // at `attempt_at` (ms of the clock that `now` reads). How slow the earlier
  // connection was says nothing about this one.
  function connectionOpened(model, attempt_at) {
    return {
      ...model,
      opened: true,
      unreachable_since: null,
      connection: model.connection + 1,
      attempt_at,
      slowest_ms: 0,
    };
  }

  // The model when the page, started at `started`, has waited
  // unreachable_after_ms for a connection: if none has opened, the program
  // cannot be reached.
  function connectionUnreachable(model, started) {
    return model.opened ? model : { ...model, unreachable_since: started };
  }

  // ---- Commands ------------------------------------------------------------

  const clampIntensity = (x) => Math.min(max_intensity, Math.max(1, x));

  const intensity_steps = {
    IntensityMin: () => 1,
    IntensityDecrease: (v) => clampIntensity(Math.round(v / mult_factor)),
    IntensityIncrease: (v) => clampIntensity(Math.round(v * mult_factor)),
    IntensityMax: () => max_intensity,
  };

  // The new intensity after one of the four intensity buttons, from the
  // intensity v that the command starts from.
  function do_adjust(step, v) {
    return intensity_steps[step](v);
  }

  // The "set_chan" command for a channel with the fields in `changes`
  // replaced; compact JSON with the keys in the host's field order.
  function setChanMessage(channel, changes) {
    const callback_args = {
      num: channel.num,
      on_state: channel.on_state,
      intensity: channel.intensity,
      pulse_duration_usec: channel.pulse_duration_usec,
      pulse_period_usec: channel.pulse_period_usec,
      num_pulses: channel.num_pulses,
    };
    Object.assign(callback_args, changes);
    return JSON.stringify({ command: { callback_name: 'set_chan', callback_args } });
  }

  // How long a value of the page's own commands counts as unshown, when the
  // slowest that the connection has shown one took slowest_ms.
  function unshownWindow(slowest_ms) {
    return Math.min(longest_unshown_ms, Math.max(shortest_unshown_ms, unshown_factor * slowest_ms));
  }

  // The values of a channel's own commands at `now` that a push may still
  // show, field name -> list in the order sent: those sent less than
  // longest_unshown_ms ago. Only the newest ones, those still within the
  // window, count as unshown when a command is built; the older ones wait
  // for a push that shows them, which then tells how slow the link was. A
  // value that no push showed (the program refused it, or its push went to
  // a connection that was lost) ends at longest_unshown_ms. A list is in the
  // order sent, so those are its oldest entries, and the ones after them may
  // have waited behind them: their confirmations no longer measure the link.
  function remembered(model, key, now) {
    const lists = {};
    for (const [field, list] of Object.entries(model.pending[key] || {})) {
      const kept = list.filter(({ sent_at }) => now - sent_at < longest_unshown_ms);
      if (kept.length === 0) continue;
      lists[field] = kept.length === list.length ? kept : unmeasured(kept);
    }
    return lists;
  }

  const unmeasured = (list) => list.map((entry) => ({ ...entry, link: null }));

  // Whether an own value sent at `sent_at` still counts as unshown at `now`.
  const isUnshown = (model, { sent_at }, now) => now - sent_at < unshownWindow(model.slowest_ms);

  // A push that shows `value` for a field with the own values `list`, at
  // `now`: the entries it confirms leave. The newest value confirms them
  // all when it occurs only once among them and the field held another one
  // before the first of them: the program has had that command, which came
  // after the others. Otherwise the oldest entry leaves once a push shows its
  // value, and only then: a push that shows a later entry's value may have
  // left the program before that command came (the push of an earlier
  // command, the push of every second), so it takes nothing away; nor does a
  // push that still shows the old value. Entries past the window that no
  // push showed are passed over: a push that shows the first entry still
  // within the window, or one of those before it, confirms it and ends those
  // before it. Gives the entries left and the one whose confirmation
  // measures the link, if any.
  function confirmedBy(model, list, value, now) {
    const newest = list.at(-1);
    const once = list.filter((entry) => entry.value === value).length === 1;
    if (newest.value === value && once && list[0].before !== value) {
      return { left: [], measured: newest };
    }
    const first_unshown = list.findIndex((entry) => isUnshown(model, entry, now));
    const candidates = first_unshown < 0 ? list : list.slice(0, first_unshown + 1);
    const shown = candidates.findIndex((entry) => entry.value === value);
    if (shown < 0) return { left: list, measured: null };
    const left = list.slice(shown + 1);
    return shown === 0 ? { left, measured: list[0] } : { left: unmeasured(left), measured: null };
  }

  // The model with a pushed record at `now` matched against the page's own
  // values (confirmedBy). The time from sending a value to the push that
  // confirmed it on the same connection counts towards slowest_ms, also when
  // the value had already passed the window: on a link slower than the
  // window thought, that is how the window learns it.
  function matchPush(model, server_state, now) {
    let slowest_ms = model.slowest_ms;
    const pending = {};
    for (const key of channel_keys) {
      const pushed = server_state.device[key];
      const lists = remembered(model, key, now);
      for (const [field, list] of Object.entries(lists)) {
        const { left, measured } = confirmedBy(model, list, pushed[field], now);
        if (measured !== null && measured.link === model.connection) {
          slowest_ms = Math.max(slowest_ms, now - measured.sent_at);
        }
        if (left.length > 0) lists[field] = left;
        else delete lists[field];
      }
      if (Object.keys(lists).length > 0) pending[key] = lists;
    }
    return { ...model, pending, slowest_ms };
  }

  // The channel a command starts from at `now`, and its own values that a
  // push may still show: the last push with the newest value of each field
  // applied while it is unshown, so that a command undoes none of the page's
  // own that are still on their way.
  function commandChannel(model, key, now) {
    const channel = { ...model.server_state.device[key] };
    const lists = remembered(model, key, now);
    for (const [field, list] of Object.entries(lists)) {
      const newest = list.at(-1);
      if (isUnshown(model, newest, now)) channel[field] = newest.value;
    }
    return { channel, lists };
  }

  // A pulse duration outside what the program stores (an unsigned 32-bit
  // number) is sent as typed, and refused there: it must not ride along in
  // the channel's next commands, which would be refused with it.
  const programTakes = (field, value) =>
    field !== 'pulse_duration_usec' || (value >= 0 && value <= 0xffffffff);

  // What a user did is an action on channel `key`: an intensity step
  // ({key, step}) or a field set to a value ({key, field, value}). This is
  // the field an action changes on the channel its command starts from.
  function actionChanges(action, channel) {
    if (action.step !== undefined) {
      return { intensity: do_adjust(action.step, channel.intensity) };
    }
    return { [action.field]: action.value };
  }

  // The command of an action at `now` and the model with the value it sets
  // added, as the newest, to its field's own values, with the value the
  // command replaced. Text still being typed in a field is no command: it
  // goes out only when the field is left.
  function buildCommand(model, action, now) {
    const { key } = action;
    const { channel, lists } = commandChannel(model, key, now);
    const changes = actionChanges(action, channel);
    for (const [field, value] of Object.entries(changes)) {
      if (!programTakes(field, value)) continue;
      const entry = { value, before: channel[field], sent_at: now, link: model.connection };
      lists[field] = [...(lists[field] || []), entry];
    }
    return {
      text: setChanMessage(channel, changes),
      model: { ...model, pending: { ...model.pending, [key]: lists } },
    };
  }

  // The model after the user did `action` at `now`. Before the first record
  // nothing is sent: the channels hold placeholders, not the program's
  // settings. While no record has come on the open connection the action is
  // held, to be built on the first record that comes. Otherwise its command
  // goes to `send`, which says whether an open connection took it.
  function userAction(model, action, now, send) {
    return tryAction(model, { action, at: now }, now, send);
  }

  // userAction for an action done at `deed.at` and tried at `now`.
  function tryAction(model, deed, now, send) {
    if (!model.has_push) return model;
    if (model.live) {
      const built = buildCommand(model, deed.action, now);
      if (send(built.text)) return built.model;
    }
    return { ...model, held: [...model.held, deed] };
  }

  // The model after a message from the host at `now`: read as by
  // getServerStateOrFail; when it brought a record, the held actions done at
  // most longest_held_ms before are built on it and on the page's own
  // unshown values and sent, oldest first; they count as sent now, when they
  // go out. Older ones are dropped, and the cards show the record.
  function receive(model, text, now, send) {
    const next = getServerStateOrFail(model, text, now);
    if (!next.live || next.held.length === 0) return next;
    return next.held
      .filter(({ at }) => now - at <= longest_held_ms)
      .reduce((m, deed) => tryAction(m, deed, now, send), { ...next, held: [] });
  }

  // ---- The pulse-duration field --------------------------------------------

  // A whole number: an optional sign and decimal digits, or "0x" and
  // hexadecimal digits; null for anything else, and for numbers too large to
  // be held exactly.
  function readWholeNumber(text) {
    let value;
    if (/^0x[0-9A-Fa-f]+$/.test(text)) {
      value = parseInt(text.slice(2), 16);
    } else if (/^[+-]?[0-9]+$/.test(text)) {
      value = parseInt(text, 10);
    } else {
      return null;
    }
    return Number.isSafeInteger(value) ? value : null;
  }

  // The start of a whole number that more typing can complete: nothing, a
  // sign alone, or "0x". The field keeps such a text while it has the focus.
  function isWholeNumberStart(text) {
    return /^([+-]?|0x)$/.test(text);
  }

  // The model after the user typed into the pulse-duration field of a
  // channel, leaving `text` (a whole number or the start of one): the field
  // is being typed in, and a whole number becomes its local_pulse_duration.
  function editPulseDuration(model, key, text) {
    const typed = { ...model, typing: { ...model.typing, [key]: text } };
    const value = readWholeNumber(text);
    if (value === null) {
      return typed;
    }
    const channel = model.server_state.device[key];
    return withChannel(typed, key, { ...channel, local_pulse_duration: value });
  }

  // The model after a channel's pulse-duration field lost the focus at `now`.
  // Only what was typed goes out: a field not typed into since it was
  // focused sends nothing, so it undoes nobody's change; a text that does not
  // read as a whole number sends nothing either, and the field shows the
  // record's value again; a whole number is sent as typed, also one that the
  // program refuses.
  function leavePulseField(model, key, now, send) {
    if (!Object.hasOwn(model.typing, key)) return model;
    const typing = { ...model.typing };
    delete typing[key];
    const left = { ...model, typing };
    const value = readWholeNumber(model.typing[key]);
    const channel = model.server_state.device[key];
    if (value === null) {
      const local_pulse_duration = channel.pulse_duration_usec;
      return withChannel(left, key, { ...channel, local_pulse_duration });
    }
    return userAction(left, { key, field: 'pulse_duration_usec', value }, now, send);
  }

  // Where the selection of a focused field goes when a push replaces its
  // text `before` by `after`, from `start` to `end`: a selection of the
  // whole text stays one of the whole new text, so that typing replaces it,
  // and a caret at the end stays at the end, so that typing adds to it;
  // otherwise the caret and selection keep their places, within the new text.
  function selectionAfter(before, after, start, end) {
    if (before.length > 0 && end === before.length && (start === 0 || start === end)) {
      return { start: start === 0 ? 0 : after.length, end: after.length };
    }
    return { start: Math.min(start, after.length), end: Math.min(end, after.length) };
  }

  // ---- The status line -----------------------------------------------------

  const shown_escapes = [
    [/\\/g, '\\\\'],
    [/\n/g, '\\n'],
    [/\t/g, '\\t'],
    [/\r/g, '\\r'],
    [/\v/g, '\\v'],
    [/\0/g, '\\0'],
    [/"/g, '\\"'],
  ];

  function quoted(text) {
    return (
      '"' + shown_escapes.reduce((s, [pattern, escape]) => s.replace(pattern, escape), text) + '"'
    );
  }

  function statusLine(server_state) {
    const { when, state } = server_state.device_connection_status;
    // A state whose time is later than the host time it comes with reads as
    // no time ago, never as a negative one.
    const seconds = Math.max(0, Math.round(server_state.host_time - when));
    return String(seconds) + ' seconds ago: ' + state.variant + ' ' + quoted(state.text);
  }

  const twoDigits = (n) => String(n).padStart(2, '0');

  const clockTime = (date) =>
    [date.getHours(), date.getMinutes(), date.getSeconds()].map(twoDigits).join(':');

  // What the status line says while the connection to the program is lost,
  // with the local time of the loss.
  function lostLine(since) {
    return 'Connection to the program lost since ' + clockTime(since) + ', reconnecting';
  }

  // What the status line says while no connection has ever opened, with the
  // local time at which the page started to try.
  function unreachableLine(since) {
    return 'Cannot reach the program since ' + clockTime(since) + ', still trying';
  }

  function statusText(model) {
    if (model.lost_since !== null) return lostLine(model.lost_since);
    if (model.unreachable_since !== null) return unreachableLine(model.unreachable_since);
    return statusLine(model.server_state);
  }

  function qrCodeUrl(http_addr) {
    const size = String(qr_code_size);
    return (
      qr_code_service + '?data=' + encodeURIComponent(http_addr) + '&size=' + size + 'x' + size
    );
  }

  // ---- The connection ------------------------------------------------------

  function retryDelay(failures) {
    return Math.min(retry_base_ms * 2 ** failures, longest_retry_ms);
  }

  // Keeps one WebSocket connection to `url` open: a connection that closes
  // after a message came through it is opened again at once; a failed attempt,
  // and a connection that closes before any message, is retried after
  // retryDelay. The count of failures starts again only once a message has
  // arrived, so a program that closes every connection right away is not
  // flooded with attempts. An open connection that brings no message for
  // silent_ms is closed and counts as closed at once, as the program pushes
  // more often than that: a link that stalls is a lost link, not a quiet one.
  // `events.attempt` is told whenever an attempt begins, `events.opened`
  // whenever a connection opens, `events.message` gets every text message,
  // `events.lost` is told whenever an open connection closes. `send` sends on
  // the open connection and says whether there was one; nothing is held here,
  // the page holds what the user did instead. `env` gives the WebSocket class,
  // setTimeout and clearTimeout.
  function openConnection(url, events, env) {
    let socket = null;
    let failures = 0;

    function attemptFailed() {
      socket = null;
      failures += 1;
      env.setTimeout(connect, retryDelay(failures));
    }

    function connect() {
      let opened = false;
      let heard = false;
      let silence = null;
      let attempt;
      events.attempt();
      try {
        attempt = new env.WebSocket(url);
      } catch {
        attemptFailed();
        return;
      }
      socket = attempt;
      const listen = () => {
        env.clearTimeout(silence);
        silence = env.setTimeout(fallSilent, silent_ms);
      };
      // Whatever the socket does after it ended, this connection is over.
      const ended = () => {
        env.clearTimeout(silence);
        attempt.onopen = attempt.onmessage = attempt.onclose = null;
        if (opened) {
          events.lost();
        }
        if (heard) {
          socket = null;
          connect();
        } else {
          attemptFailed();
        }
      };
      const fallSilent = () => {
        ended();
        attempt.close();
      };
      attempt.onopen = () => {
        opened = true;
        listen();
        events.opened();
      };
      attempt.onmessage = (event) => {
        listen();
        if (typeof event.data === 'string') {
          heard = true;
          failures = 0;
          events.message(event.data);
        }
      };
      attempt.onclose = ended;
    }

    connect();
    return {
      send(text) {
        if (socket === null || socket.readyState !== socket_open) return false;
        socket.send(text);
        return true;
      },
    };
  }

  // ---- The view ------------------------------------------------------------
  //
  // The page is built once; every event updates the model and then `show`
  // writes the model's values into the nodes that display them. Every text
  // goes into the page as a text node, never as markup.

  function builder(doc) {
    return function h(tag, props, ...children) {
      const node = doc.createElement(tag);
      const { class: className, style, attrs, on } = props || {};
      if (className) node.className = className;
      if (style) node.style.cssText = style;
      for (const [name, value] of Object.entries(attrs || {})) node.setAttribute(name, value);
      for (const [event, handler] of Object.entries(on || {}))
        node.addEventListener(event, handler);
      for (const child of children) {
        node.append(typeof child === 'string' ? doc.createTextNode(child) : child);
      }
      return node;
    };
  }

  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

  // The Material Design ripple: a circle that grows from where the button was
  // pressed (from its centre when the press carries no position) and fades
  // when released.
  function addRipple(h, win, button) {
    const ripple = h('span', { class: 'mdl-ripple' });
    button.classList.add('mdl-js-ripple-effect');
    button.append(h('span', { class: 'mdl-button__ripple-container' }, ripple));
    const press = (event) => {
      const bounds = button.getBoundingClientRect();
      const size = Math.sqrt(bounds.width ** 2 + bounds.height ** 2) * 2 + 2;
      const point = event.touches ? event.touches[0] : event;
      const centre = point.clientX === 0 && point.clientY === 0;
      const x = Math.round(centre ? bounds.width / 2 : point.clientX - bounds.left);
      const y = Math.round(centre ? bounds.height / 2 : point.clientY - bounds.top);
      const at = 'translate(' + x + 'px, ' + y + 'px) translate(-50%, -50%) ';
      ripple.style.width = ripple.style.height = size + 'px';
      ripple.classList.remove('is-animating');
      ripple.style.transform = at + 'scale(0.0001, 0.0001)';
      ripple.classList.add('is-visible');
      win.requestAnimationFrame(() => {
        ripple.classList.add('is-animating');
        ripple.style.transform = at;
      });
    };
    const release = () => win.setTimeout(() => ripple.classList.remove('is-visible'), 0);
    button.addEventListener('mousedown', press);
    button.addEventListener('touchstart', press, { passive: true });
    for (const event of ['mouseup', 'mouseleave', 'touchend', 'blur']) {
      button.addEventListener(event, release);
    }
  }

  function buildView(win, flags, actions) {
    const doc = win.document;
    const h = builder(doc);

    const button = (label, { icon = false, onClick }) => {
      const node = h(
        'button',
        {
          class: icon ? 'mdl-button mdl-js-button mdl-button--icon' : 'mdl-button mdl-js-button',
          on: { click: onClick },
        },
        icon ? h('i', { class: 'material-icons' }, label) : label,
      );
      addRipple(h, win, node);
      return node;
    };

    // A Material Design text field with a floating label.
    const textField = (id, label, on) => {
      const input = h('input', { class: 'mdl-textfield__input', attrs: { type: 'text', id }, on });
      const box = h(
        'div',
        {
          class: 'mdl-textfield mdl-js-textfield mdl-textfield--floating-label is-upgraded',
          style: 'max-width:100%',
        },
        input,
        h('label', { class: 'mdl-textfield__label', attrs: { for: id } }, label),
      );
      const markDirty = () => box.classList.toggle('is-dirty', input.value !== '');
      input.addEventListener('focus', () => box.classList.add('is-focused'));
      input.addEventListener('blur', () => box.classList.remove('is-focused'));
      input.addEventListener('input', markDirty);
      // The selection before each input, so that an input can be undone.
      let selected = null;
      input.addEventListener('beforeinput', () => {
        const { selectionStart, selectionEnd, selectionDirection } = input;
        selected = { start: selectionStart, end: selectionEnd, direction: selectionDirection };
      });
      return {
        node: box,
        input,
        show(text) {
          if (input.value !== text) {
            // Setting the text puts the caret at its end: where the user had
            // it, or what they had selected, is kept as selectionAfter says.
            const before = input.value;
            const { selectionStart, selectionEnd, selectionDirection } = input;
            input.value = text;
            if (doc.activeElement === input && selectionStart !== null) {
              const { start, end } = selectionAfter(before, text, selectionStart, selectionEnd);
              input.setSelectionRange(start, end, selectionDirection);
            }
          }
          markDirty();
        },
        // Undoes the input just made: the field shows `text`, the text from
        // before it, with the caret or selection where it was.
        undo(text) {
          input.value = text;
          if (selected !== null && selected.start !== null) {
            const end = Math.min(selected.end, text.length);
            input.setSelectionRange(Math.min(selected.start, end), end, selected.direction);
          }
          markDirty();
        },
        enable(enabled) {
          input.disabled = !enabled;
          box.classList.toggle('is-disabled', !enabled);
        },
      };
    };

    // The dialog with the QR code of the page's own address.
    const qrImage = h('img', {
      attrs: { width: String(qr_code_size), height: String(qr_code_size), alt: '' },
    });
    const dialog = h(
      'dialog',
      { class: 'mdl-dialog' },
      h('h4', { class: 'mdl-dialog__title' }),
      h('div', { class: 'mdl-dialog__content' }, qrImage, h('p', {}, flags.http_addr)),
      h('div', { class: 'mdl-dialog__actions' }, button('Close', { onClick: () => closeDialog() })),
    );
    const openDialog = () => {
      // The image is fetched only when someone asks for it.
      if (!qrImage.hasAttribute('src')) qrImage.setAttribute('src', qrCodeUrl(flags.http_addr));
      if (typeof dialog.showModal !== 'function' && win.dialogPolyfill) {
        win.dialogPolyfill.registerDialog(dialog);
      }
      if (dialog.open) return;
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    };
    const closeDialog = () => {
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    };

    const card = (key, index) => {
      const title = h('h2', { class: 'mdl-card__title-text' });
      const intensity = h('span', { class: 'intensity-value', style: 'margin:0 8px' });
      const buttons = [];
      const cardButton = (label, options) => {
        const node = button(label, options);
        buttons.push(node);
        return node;
      };
      const intensityButton = (icon, step) =>
        cardButton(icon, { icon: true, onClick: () => actions.adjustIntensity(key, step) });
      const modeButton = (label, on_state) =>
        cardButton(label, { onClick: () => actions.setOnState(key, on_state) });
      // The field keeps what is typed as long as that is a whole number or
      // the start of one; any other input is undone at once, wholly: back to
      // the last text shown or kept, with the caret or selection it had.
      let kept = '';
      const pulseDuration = textField('pulse-duration-' + index, 'Pulse duration (microseconds)', {
        input: () => {
          const text = pulseDuration.input.value;
          if (readWholeNumber(text) === null && !isWholeNumberStart(text)) {
            pulseDuration.undo(kept);
            return;
          }
          kept = text;
          actions.editPulseDuration(key, text);
        },
        blur: () => actions.leavePulseDuration(key),
      });
      // These two fields show nothing from the record and send nothing, so
      // they take no input either: nothing typed there could seem applied.
      const pulsePeriod = textField('pulse-period-' + index, 'Pulse period (microseconds)', {});
      const numPulses = textField('num-pulses-' + index, 'Number of pulses', {});
      pulsePeriod.enable(false);
      numPulses.enable(false);
      const node = h(
        'div',
        {
          class: 'mdl-card mdl-shadow--8dp',
          style: 'margin:10px;min-height:200px;min-width:0;max-width:calc(100% - 20px)',
          attrs: { 'data-channel': key },
        },
        h('div', { class: 'mdl-card__title' }, title),
        h(
          'div',
          { class: 'mdl-card__supporting-text' },
          h('div', { class: 'card-row-label' }, 'intensity'),
          h(
            'div',
            { style: 'display:flex;flex-wrap:wrap;align-items:center' },
            intensityButton('first_page', 'IntensityMin'),
            intensityButton('chevron_left', 'IntensityDecrease'),
            intensity,
            intensityButton('chevron_right', 'IntensityIncrease'),
            intensityButton('last_page', 'IntensityMax'),
          ),
          pulseDuration.node,
          pulsePeriod.node,
          numPulses.node,
        ),
        h(
          'div',
          { class: 'mdl-card__actions mdl-card--border', style: 'text-align:center' },
          modeButton('Off', 'Off'),
          modeButton('On', 'ConstantOn'),
          modeButton('Pulse Train', 'PulseTrainOn'),
        ),
      );
      return {
        node,
        show(model) {
          const channel = model.server_state.device[key];
          setText(title, 'LED ' + String(channel.num));
          setText(intensity, String(channel.intensity));
          // A field typed into keeps its text; any other, focused or not,
          // shows the last push.
          if (!Object.hasOwn(model.typing, key)) {
            kept = String(channel.local_pulse_duration);
            pulseDuration.show(kept);
          }
          // Placeholders are no settings to start from: wait for the first push.
          for (const node of buttons) node.disabled = !model.has_push;
          pulseDuration.enable(model.has_push);
        },
      };
    };

    // Long texts without blanks (a JSON value, a device path) wrap anywhere
    // rather than widen the page.
    const wrapping = 'overflow-wrap:anywhere';
    const failMessage = h('div', { class: 'fail-msg', style: wrapping });
    const cards = channel_keys.map((key, i) => card(key, i + 1));
    // The status line stays at the bottom of the window, above the content,
    // spanning its width.
    const status = h('div', {
      class: 'debug-info',
      style:
        'left:0;right:0;z-index:5;padding:4px 16px;background:#fff;' +
        'border-top:1px solid rgba(0,0,0,.12);' +
        wrapping,
    });
    const statusSpace = h('div', { class: 'debug-info-space' });
    const content = h(
      'main',
      { class: 'mdl-layout__content' },
      failMessage,
      dialog,
      h('div', { style: 'display:flex;flex-wrap:wrap' }, ...cards.map((c) => c.node)),
      statusSpace,
      status,
    );
    // So that the status line covers no control: the content ends in a space
    // as high as the status line, and scrolling a control into view keeps it
    // clear of the status line, in the window and in the layout's own
    // scrolling content alike. The space is fitted whenever the status text
    // is set, before the browser paints it, and whenever the status line
    // changes its height otherwise (a narrower window, a font that came).
    const fitStatusSpace = () => {
      const height = status.offsetHeight + 'px';
      if (statusSpace.style.height === height) return;
      statusSpace.style.height = height;
      doc.documentElement.style.scrollPaddingBottom = height;
      content.style.scrollPaddingBottom = height;
    };
    if (typeof win.ResizeObserver === 'function') {
      new win.ResizeObserver(fitStatusSpace).observe(status);
    }
    const node = h(
      'div',
      { class: 'mdl-layout__container' },
      h(
        'div',
        { class: 'mdl-layout mdl-layout--fixed-header has-fixed-header is-upgraded' },
        h(
          'header',
          { class: 'mdl-layout__header' },
          h(
            'div',
            { class: 'mdl-layout__header-row', style: 'transition:height 333ms ease-in-out 0s' },
            h('span', { class: 'mdl-layout-title' }, 'LED Control'),
            h('div', { class: 'mdl-layout-spacer' }),
            h(
              'nav',
              { class: 'mdl-navigation' },
              h(
                'a',
                {
                  class: 'mdl-navigation__link',
                  attrs: { href: '#' },
                  on: {
                    click: (event) => {
                      event.preventDefault();
                      openDialog();
                    },
                  },
                },
                h('i', { class: 'material-icons' }, 'phonelink'),
              ),
            ),
          ),
        ),
        content,
      ),
    );

    return {
      node,
      show(model) {
        setText(failMessage, model.fail_msg);
        for (const c of cards) c.show(model);
        setText(status, statusText(model));
        fitStatusSpace();
      },
    };
  }

  // The fonts, icons and stylesheets from public hosts wait in the template
  // "outside-resources" of the document until the page has loaded, so that
  // requests that fail or hang hold back neither the page nor its load; they
  // restyle the page when they arrive. Each element is made anew in place of
  // the template, so that its stylesheets apply before the page's own and its
  // script runs.
  function addOutsideResources(doc, win) {
    const template = doc.getElementById('outside-resources');
    if (template === null) return;
    const add = () => {
      const elements = Array.from(template.content.children, (inert) => {
        const node = doc.createElement(inert.localName);
        for (const { name, value } of inert.attributes) node.setAttribute(name, value);
        return node;
      });
      template.replaceWith(...elements);
    };
    if (doc.readyState === 'complete') add();
    else win.addEventListener('load', add, { once: true });
  }

  // Starts the page inside `root`: one event at a time updates the model and
  // shows it again.
  function start(root, flags, win) {
    let model = initialModel(flags);
    let connection = null;
    const started = new win.Date();
    // Ages of unshown values and of attempts are measured on the monotonic
    // clock, which no change of the computer's time moves.
    const now = () => win.performance.now();
    const send = (text) => connection.send(text);
    const act = (action) => update(userAction(model, action, now(), send));
    let attempt_at = null;
    const view = buildView(win, flags, {
      adjustIntensity: (key, step) => act({ key, step }),
      setOnState: (key, on_state) => act({ key, field: 'on_state', value: on_state }),
      editPulseDuration: (key, text) => update(editPulseDuration(model, key, text)),
      leavePulseDuration: (key) => update(leavePulseField(model, key, now(), send)),
    });
    const update = (next) => {
      model = next;
      view.show(model);
    };
    root.replaceChildren(view.node);
    view.show(model);
    connection = openConnection(
      model.ws_addr,
      {
        attempt: () => (attempt_at = now()),
        opened: () => update(connectionOpened(model, attempt_at)),
        message: (text) => update(receive(model, text, now(), send)),
        lost: () => update(connectionLost(model, new win.Date())),
      },
      win,
    );
    win.setTimeout(() => update(connectionUnreachable(model, started)), unreachable_after_ms);
    addOutsideResources(win.document, win);
  }

  return {
    max_intensity,
    mult_factor,
    initialModel,
    decodeServerMessage,
    getServerStateOrFail,
    do_adjust,
    setChanMessage,
    readWholeNumber,
    editPulseDuration,
    leavePulseField,
    selectionAfter,
    userAction,
    receive,
    unshownWindow,
    isWholeNumberStart,
    connectionLost,
    connectionOpened,
    connectionUnreachable,
    statusLine,
    statusText,
    qrCodeUrl,
    retryDelay,
    openConnection,
    start,
  };
});
