// The serve page: picks a protocol and address, holds moves while a button,
// key or stick is held, sends one-shot functions, and shows the line.
'use strict';

const $ = (id) => document.getElementById(id);
const state = {
  catalogue: null,  // GET /api/protocols
  socket: null,
  client: '',
  deadMan: 1000,
  hold: null,       // {action, source, pct, timer, button}
  keys: new Set(),
};

// ---- What the selected protocol offers -------------------------------------

function protocol() { return state.catalogue.protocols[Number($('protocol').value)]; }

// Why `action` cannot be used with the selected protocol, or '' when it can.
function lacking(action, held) {
  const p = protocol();
  const op = p.actions[action];
  if (!op) return `${p.name} has no frame for ${action.replaceAll('-', ' ')}`;
  if (held) {
    const entry = p.operations.find((o) => o.operation === op);
    if (!entry || !entry.stop) return `${p.name} has no stop frame for ${action.replaceAll('-', ' ')}`;
  }
  return '';
}

function speedRange() {
  const s = protocol().speed;
  return s.pan || s.tilt ? s : null;
}

// A button's action; the stop button takes the plain stop where the
// protocol has one, else its pan and tilt stop.
function actionOf(b) {
  if (b.dataset.hold !== undefined) return b.dataset.hold;
  const first = b.dataset.send;
  return b.dataset.or && !protocol().actions[first] ? b.dataset.or : first;
}

function refreshControls() {
  for (const b of document.querySelectorAll('[data-hold], [data-send]')) {
    const held = b.dataset.hold !== undefined;
    const action = actionOf(b);
    const why = lacking(action, held);
    b.disabled = why !== '';
    b.title = why || `${action.replaceAll('-', ' ')}: ${protocol().actions[action]}`;
  }
  const range = speedRange();
  $('speed').disabled = !range;
  $('speed-label').title = range
    ? `wire speed ${range.pan ? 'pan ' + range.pan.join('..') : ''} ${range.tilt ? 'tilt ' + range.tilt.join('..') : ''}`.trim()
    : `${protocol().name} frames carry a fixed speed`;
}

function target() {
  const address = Number($('address').value);
  return { protocol: protocol().index, address: Number.isInteger(address) ? address : 0 };
}

// Wire speeds for a move at `pct` percent of the protocol's range.
function speedFor(action, pct) {
  const range = speedRange();
  if (!range || !/^(pan|tilt|up|down)-/.test(action)) return undefined;
  const scale = (r) => Math.round(r[0] + ((r[1] - r[0]) * pct) / 100);
  const out = {};
  if (range.pan && !action.startsWith('tilt')) out.pan = scale(range.pan);
  if (range.tilt && !action.startsWith('pan')) out.tilt = scale(range.tilt);
  return Object.keys(out).length ? out : undefined;
}

// ---- The socket -------------------------------------------------------------

function send(message) {
  if (!state.socket || state.socket.readyState !== WebSocket.OPEN) {
    addLog({ type: 'error', message: 'not connected: nothing sent' });
    return false;
  }
  state.socket.send(JSON.stringify(message));
  return true;
}

function connect() {
  const socket = new WebSocket(`ws://${location.host}/api/events`);
  state.socket = socket;
  socket.onmessage = (e) => {
    const event = JSON.parse(e.data);
    if (event.type === 'hello') {
      state.client = event.client;
      state.deadMan = event.dead_man_ms;
      $('status').textContent = `connected as ${event.client}`;
      $('status').className = 'up';
      return;
    }
    addLog(event);
  };
  socket.onclose = () => {
    // The server has stopped whatever this page held.
    dropHold();
    $('status').textContent = 'disconnected: retrying';
    $('status').className = 'down';
    setTimeout(connect, 1000);
  };
}

// ---- Holding a move ---------------------------------------------------------

function markHeld(action) {
  for (const b of document.querySelectorAll('[data-hold]')) {
    b.classList.toggle('held', b.dataset.hold === action);
  }
}

// Starts (or changes) the held move; the socket stays busy while it lasts.
function startHold(action, source, pct = Number($('speed').value)) {
  if (lacking(action, true)) return;
  const h = state.hold;
  if (h && h.action === action && h.pct === pct) {
    h.source = source;
    return;
  }
  const message = { type: 'start', action, ...target() };
  const speed = speedFor(action, pct);
  if (speed) message.speed = speed;
  if (!send(message)) return;
  if (!h) {
    const every = Math.max(50, Math.min(250, state.deadMan / 4));
    state.hold = { action, source, pct, timer: setInterval(() => send({ type: 'alive' }), every) };
  } else {
    Object.assign(h, { action, source, pct });
  }
  markHeld(action);
}

function dropHold() {
  if (!state.hold) return;
  clearInterval(state.hold.timer);
  state.hold = null;
  markHeld(null);
}

// Lets go of the held move if `source` (or anyone, without one) holds it.
function endHold(source) {
  if (!state.hold || (source && state.hold.source !== source)) return;
  dropHold();
  send({ type: 'stop' });
}

function bindHolds() {
  for (const b of document.querySelectorAll('[data-hold]')) {
    b.addEventListener('pointerdown', (e) => {
      if (e.button !== 0) return;
      e.preventDefault();
      startHold(b.dataset.hold, 'pointer');
    });
    for (const type of ['pointerup', 'pointercancel', 'pointerleave', 'lostpointercapture']) {
      b.addEventListener(type, () => endHold('pointer'));
    }
    b.addEventListener('contextmenu', (e) => e.preventDefault());
  }
  window.addEventListener('blur', () => endHold());
  window.addEventListener('pagehide', () => endHold());
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') endHold();
  });
}

// ---- One-shot functions -----------------------------------------------------

function bindSends() {
  for (const b of document.querySelectorAll('[data-send]')) {
    b.addEventListener('click', () => {
      const action = actionOf(b);
      if (b.dataset.or) dropHold();
      const message = { type: 'send', action, ...target() };
      if (b.dataset.param) message.param = Number($(b.dataset.param).value);
      send(message);
    });
  }
}

// ---- Keyboard and gamepad ---------------------------------------------------

const ARROWS = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right' };
const ZOOM = { '+': 'zoom-in', '=': 'zoom-in', Add: 'zoom-in', '-': 'zoom-out', Subtract: 'zoom-out' };

function direction(up, down, left, right) {
  const v = up && !down ? 'up' : down && !up ? 'down' : '';
  const h = left && !right ? 'left' : right && !left ? 'right' : '';
  if (v && h) return `${v}-${h}`;
  if (v) return `tilt-${v}`;
  if (h) return `pan-${h}`;
  return '';
}

function keyAction() {
  const k = state.keys;
  const move = direction(k.has('up'), k.has('down'), k.has('left'), k.has('right'));
  if (move) return move;
  if (k.has('zoom-in')) return 'zoom-in';
  if (k.has('zoom-out')) return 'zoom-out';
  return '';
}

function keyName(e) {
  if (ARROWS[e.key]) return ARROWS[e.key];
  if (ZOOM[e.key]) return ZOOM[e.key];
  if (e.code === 'NumpadAdd') return 'zoom-in';
  if (e.code === 'NumpadSubtract') return 'zoom-out';
  return '';
}

function bindKeys() {
  const typing = (e) => e.target instanceof HTMLInputElement || e.target instanceof HTMLSelectElement;
  window.addEventListener('keydown', (e) => {
    const name = keyName(e);
    if (!name || typing(e)) return;
    e.preventDefault();
    if (e.repeat) return;
    state.keys.add(name);
    const action = keyAction();
    if (action) startHold(action, 'keys');
  });
  window.addEventListener('keyup', (e) => {
    const name = keyName(e);
    if (!name) return;
    state.keys.delete(name);
    const action = keyAction();
    if (action) startHold(action, 'keys');
    else endHold('keys');
  });
  window.addEventListener('blur', () => state.keys.clear());
}

function pollGamepad() {
  const pad = [...(navigator.getGamepads ? navigator.getGamepads() : [])].find((g) => g);
  if (!pad) return;
  const [x = 0, y = 0] = pad.axes;
  const magnitude = Math.hypot(x, y);
  const pressed = (i) => pad.buttons[i] && pad.buttons[i].pressed;
  let action = '';
  let pct = Number($('speed').value);
  if (magnitude > 0.3) {
    const t = 0.38;  // about tan(22.5°)
    action = direction(y < -t * Math.abs(x) && y < -0.2, y > t * Math.abs(x) && y > 0.2,
                       x < -t * Math.abs(y) && x < -0.2, x > t * Math.abs(y) && x > 0.2);
    pct = Math.max(10, Math.round((Math.min(1, (magnitude - 0.3) / 0.7) * 100) / 10) * 10);
  } else if (pressed(5) || pressed(7)) {
    action = 'zoom-in';
  } else if (pressed(4) || pressed(6)) {
    action = 'zoom-out';
  }
  if (action) startHold(action, 'gamepad', pct);
  else endHold('gamepad');
}

function bindGamepad() {
  let running = false;
  window.addEventListener('gamepadconnected', () => {
    if (running) return;
    running = true;
    setInterval(pollGamepad, 50);
  });
}

// ---- The log ----------------------------------------------------------------

const MAX_LOG = 500;

function addLog(event) {
  const li = document.createElement('li');
  li.className = event.type;
  const time = new Date(event.time || Date.now());
  const cell = (cls, text) => {
    const span = document.createElement('span');
    span.className = cls;
    span.textContent = text;
    li.append(span);
  };
  cell('time', time.toLocaleTimeString([], { hour12: false }) + '.' + String(time.getMilliseconds()).padStart(3, '0'));
  cell('dir', event.type === 'error' ? 'error' : event.type);
  if (event.type === 'error') {
    cell('bytes', event.message);
  } else {
    cell('bytes', event.bytes);
    const parts = [];
    if (event.type === 'heard' && event.kind !== 'frame') parts.push(event.kind);
    if (event.operation) parts.push(event.operation);
    if (event.action) parts.push(`(${event.action})`);
    if (event.address !== undefined) parts.push(`address ${event.address}`);
    if (event.speed) parts.push(`speed ${Object.entries(event.speed).map(([k, v]) => `${k} ${v}`).join(' ')}`);
    if (event.protocol) parts.push(event.protocol);
    if (event.by) parts.push(`by ${event.by}${event.reason ? ': ' + event.reason : ''}`);
    cell('what', parts.join(' '));
  }
  const log = $('log');
  log.prepend(li);
  while (log.children.length > MAX_LOG) log.lastChild.remove();
}

// ---- Start ------------------------------------------------------------------

async function main() {
  const response = await fetch('/api/protocols');
  if (!response.ok) {
    $('status').textContent = `cannot load the catalogue: ${response.status}`;
    return;
  }
  state.catalogue = await response.json();
  const server = state.catalogue.server;
  state.deadMan = server.dead_man_ms;
  $('line').textContent = `${server.line}: ${server.protocol}, address ${server.address}`;
  const select = $('protocol');
  for (const p of state.catalogue.protocols) {
    const option = document.createElement('option');
    option.value = String(p.index);
    option.textContent = p.name;
    select.append(option);
  }
  select.value = String(server.index);
  $('address').value = String(server.address);
  select.addEventListener('change', () => { endHold(); refreshControls(); });
  $('speed').addEventListener('input', () => { $('speed-value').textContent = `${$('speed').value}%`; });
  $('clear-log').addEventListener('click', () => { $('log').replaceChildren(); });
  refreshControls();
  bindHolds();
  bindSends();
  bindKeys();
  bindGamepad();
  connect();
}

main();
