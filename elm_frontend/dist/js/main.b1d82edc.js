// The LED control page: shows the record that the host pushes over the
// WebSocket and sends a "set_chan" command for every change the user makes to
// a channel. The page keeps no state of its own beyond the last push: a click
// sends a command computed from that push, and the page shows the effect when
// the host pushes the changed record.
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
      // When the open connection to the program was lost (a Date), or null
      // while it is open or has never been.
      lost_since: null,
      // The pulse-duration fields holding an edit that no push has confirmed:
      // channel key -> 'typing' while the field has the focus, 'sent' after it
      // lost the focus and sent the edit, until the next push.
      pulse_edits: {},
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

  // The model after a message from the host: the first record replaces
  // server_state; a message that cannot be used leaves it and sets fail_msg.
  // Any message shows that the connection works again. A field that is being
  // typed in keeps its edit; an edit that was sent is now answered by this
  // record, which the field shows from now on.
  function getServerStateOrFail(model, text) {
    const heard = { ...model, lost_since: null };
    const decoded = decodeServerMessage(text);
    if (!decoded.ok) {
      return { ...heard, fail_msg: decoded.message };
    }
    if (decoded.records.length === 0) {
      return { ...heard, fail_msg: 'no callback_args given' };
    }
    const server_state = decoded.records[0];
    const pulse_edits = {};
    for (const key of channel_keys) {
      if (model.pulse_edits[key] === 'typing') {
        pulse_edits[key] = 'typing';
        const local_pulse_duration = model.server_state.device[key].local_pulse_duration;
        server_state.device[key] = { ...server_state.device[key], local_pulse_duration };
      }
    }
    return { ...heard, server_state, has_push: true, pulse_edits };
  }

  // The model after the connection to the program was lost at `now`; a loss
  // that is already shown keeps its time.
  function connectionLost(model, now) {
    return model.lost_since === null ? { ...model, lost_since: now } : model;
  }

  // ---- Commands ------------------------------------------------------------

  const clampIntensity = (x) => Math.min(max_intensity, Math.max(1, x));

  const intensity_steps = {
    IntensityMin: () => 1,
    IntensityDecrease: (v) => clampIntensity(Math.round(v / mult_factor)),
    IntensityIncrease: (v) => clampIntensity(Math.round(v * mult_factor)),
    IntensityMax: () => max_intensity,
  };

  // The new intensity after one of the four intensity buttons, from the pushed
  // intensity v.
  function do_adjust(step, v) {
    return intensity_steps[step](v);
  }

  // The "set_chan" command for a channel as last pushed, with the fields in
  // `changes` replaced; compact JSON with the keys in the host's field order.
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

  function simple_send(connection, channel, changes) {
    connection.send(setChanMessage(channel, changes));
  }

  // The channel as a command from its buttons starts from: the last push,
  // with the pulse duration of the channel's field while that holds an edit
  // no push has confirmed, so that a click does not undo the edit.
  function commandChannel(model, key) {
    const channel = model.server_state.device[key];
    if (model.pulse_edits[key] === undefined) {
      return channel;
    }
    return { ...channel, pulse_duration_usec: channel.local_pulse_duration };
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

  // The model after the user changed the pulse-duration field of a channel to
  // `text`: a whole number becomes its local_pulse_duration, anything else
  // leaves the model as it was.
  function editPulseDuration(model, key, text) {
    const value = readWholeNumber(text);
    if (value === null) {
      return model;
    }
    const channel = model.server_state.device[key];
    return withChannel(model, key, { ...channel, local_pulse_duration: value });
  }

  // The model when a channel's pulse-duration field takes the focus: pushes
  // leave the field to the user until it loses the focus.
  function pulseFieldFocused(model, key) {
    return { ...model, pulse_edits: { ...model.pulse_edits, [key]: 'typing' } };
  }

  // The model when the field lost the focus and its edit was sent: the next
  // push shows the program's answer.
  function pulseFieldLeft(model, key) {
    return { ...model, pulse_edits: { ...model.pulse_edits, [key]: 'sent' } };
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
    const seconds = Math.round(server_state.host_time - when);
    return String(seconds) + ' seconds ago: ' + state.variant + ' ' + quoted(state.text);
  }

  const twoDigits = (n) => String(n).padStart(2, '0');

  // What the status line says while the connection to the program is lost,
  // with the local time of the loss.
  function lostLine(since) {
    const time = [since.getHours(), since.getMinutes(), since.getSeconds()].map(twoDigits);
    return 'Connection to the program lost since ' + time.join(':') + ', reconnecting';
  }

  function statusText(model) {
    return model.lost_since === null ? statusLine(model.server_state) : lostLine(model.lost_since);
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
  // flooded with attempts. What is sent while no connection is open is held
  // and sent, oldest first, when one opens. `events.message` gets every text
  // message, `events.lost` is told whenever an open connection closes. `env`
  // gives the WebSocket class and setTimeout.
  function openConnection(url, events, env) {
    const held = [];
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
      let attempt;
      try {
        attempt = new env.WebSocket(url);
      } catch {
        attemptFailed();
        return;
      }
      socket = attempt;
      attempt.onopen = () => {
        opened = true;
        for (const text of held.splice(0)) {
          attempt.send(text);
        }
      };
      attempt.onmessage = (event) => {
        if (typeof event.data === 'string') {
          heard = true;
          failures = 0;
          events.message(event.data);
        }
      };
      attempt.onclose = () => {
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
    }

    connect();
    return {
      send(text) {
        if (socket !== null && socket.readyState === socket_open) {
          socket.send(text);
        } else {
          held.push(text);
        }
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
      return {
        node: box,
        input,
        show(text) {
          if (input.value !== text) input.value = text;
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
      // While the field has the focus it keeps what is typed as long as that
      // is a whole number or the start of one; any other input is undone.
      let typed = '';
      const pulseDuration = textField('pulse-duration-' + index, 'Pulse duration (microseconds)', {
        focus: () => {
          typed = pulseDuration.input.value;
          actions.focusPulseDuration(key);
        },
        input: () => {
          const text = pulseDuration.input.value;
          if (readWholeNumber(text) === null && !isWholeNumberStart(text)) {
            pulseDuration.show(typed);
          } else {
            typed = text;
          }
          actions.editPulseDuration(key, text);
        },
        blur: () => actions.sendPulseDuration(key),
      });
      // These two fields show nothing from the record and send nothing.
      const pulsePeriod = textField('pulse-period-' + index, 'Pulse period (microseconds)', {});
      const numPulses = textField('num-pulses-' + index, 'Number of pulses', {});
      const fields = [pulseDuration, pulsePeriod, numPulses];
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
          if (model.pulse_edits[key] !== 'typing') {
            pulseDuration.show(String(channel.local_pulse_duration));
          }
          // Placeholders are no settings to start from: wait for the first push.
          for (const node of buttons) node.disabled = !model.has_push;
          for (const field of fields) field.enable(model.has_push);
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
    // scrolling content alike.
    if (typeof win.ResizeObserver === 'function') {
      new win.ResizeObserver(() => {
        const height = status.offsetHeight + 'px';
        statusSpace.style.height = height;
        doc.documentElement.style.scrollPaddingBottom = height;
        content.style.scrollPaddingBottom = height;
      }).observe(status);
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
    const channel = (key) => model.server_state.device[key];
    // Nothing is sent before the first push: the channels hold placeholders.
    const send = (key, changes) => {
      if (model.has_push) simple_send(connection, commandChannel(model, key), changes);
    };
    const view = buildView(win, flags, {
      adjustIntensity: (key, step) =>
        send(key, { intensity: do_adjust(step, channel(key).intensity) }),
      setOnState: (key, on_state) => send(key, { on_state }),
      focusPulseDuration: (key) => update(pulseFieldFocused(model, key)),
      editPulseDuration: (key, text) => update(editPulseDuration(model, key, text)),
      sendPulseDuration: (key) => {
        send(key, { pulse_duration_usec: channel(key).local_pulse_duration });
        update(pulseFieldLeft(model, key));
      },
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
        message: (text) => update(getServerStateOrFail(model, text)),
        lost: () => update(connectionLost(model, new Date())),
      },
      win,
    );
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
    pulseFieldFocused,
    pulseFieldLeft,
    commandChannel,
    isWholeNumberStart,
    connectionLost,
    statusLine,
    statusText,
    qrCodeUrl,
    retryDelay,
    openConnection,
    start,
  };
});
