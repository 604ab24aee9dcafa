// Vantlow's page: draws what the box pushes over /live, and sends settings and actions with
// the session's token. Plain JavaScript, nothing from elsewhere.
'use strict';

const $ = (id) => document.getElementById(id);
let token = null;
let restartable = false;

function text(el, value) { el.textContent = value == null ? '' : String(value); }
function row(cells) {
  const tr = document.createElement('tr');
  for (const c of cells) { const td = document.createElement('td'); text(td, c); tr.append(td); }
  return tr;
}

function showStatus(doc) {
  const st = doc.status || doc;
  text($('summary'), st.summary);
  $('summary').className = st.healthy ? 'online' : 'warn';
  const units = $('units').tBodies[0];
  units.replaceChildren(...(st.desk_unit_details || st.desk_units || []).map((u) => {
    const tr = row([u.unit, u.mac || '', u.state]);
    tr.className = u.state === 'online' ? 'online' : 'offline';
    return tr;
  }));
  if (!(st.desk_units || []).length) units.append(row(['No desk unit seen', '', '']));
  const links = [];
  links.push('HUI ports Pro Tools reaches: ' + st.pro_tools_hui_connected + ' of 4');
  const out = st.local_midi_output;
  links.push('Local MIDI: ' + (st.local_midi || 'none') +
    (out && out.waiting ? ' (' + out.waiting + ' messages waiting for it)' : '') +
    (out && out.dropped ? ' (' + out.dropped + ' messages lost since start)' : ''));
  links.push('Scripting: ' + (st.scripting_connected ? 'connected' : 'not connected'));
  const tunnel = st.scripting_tunnel;
  if (tunnel) {
    links.push(tunnel.sentence);
    if (tunnel.host_key) links.push("Pro Tools computer's host key: " + tunnel.host_key);
  }
  links.push('Assistant: ' + (st.voice_link_online ? 'online' : 'offline'));
  $('links').replaceChildren(...links.map((l) => { const li = document.createElement('li'); text(li, l); return li; }));
  const sessions = (st.network_midi && st.network_midi.sessions) || st.network_midi || [];
  $('sessions').tBodies[0].replaceChildren(...(Array.isArray(sessions) ? sessions : []).map((s) => row([
    s.session, s.peer || s.state, s.address, s.round_trip_ms == null ? '' : s.round_trip_ms.toFixed(1) + ' ms',
    s.packets_lost, s.since || ''])));
  const warnings = st.warnings || [];
  $('warnings').replaceChildren(...warnings.map((w) => { const li = document.createElement('li'); li.className = 'warn'; text(li, w); return li; }));
  if (st.problem) { const li = document.createElement('li'); li.className = 'warn'; text(li, st.problem); $('warnings').prepend(li); }
  if (st.version) text($('version'), 'Vantlow ' + st.version);
  if (st.settings) showSettings(st.settings, st.settings_form);
  restartable = !!st.restartable;
  showStudio(st);
}

function showLog(lines) { text($('log'), lines.join('')); }

// What only the signed-in owner sees: the phone app's link code, the SSH key's line.
function showOwner(owner) {
  text($('link-code'), owner ? owner.link_code : '');
  const key = owner && owner.scripting_key;
  $('scripting-key').hidden = !key;
  text($('scripting-key-host'), key ? key.host : '');
  text($('scripting-key-line'), key ? key.line : '');
  $('scripting-trust').hidden = !(key && key.host_key_refused);
}

// The settings form, drawn from the rows the box sends (settings_form: key, label, kind, its
// choices or bounds, whether the page changes it, when a change applies) and filled with the
// values it sends (settings). Rows the page only shows go in a fieldset of their own.
let settingsShown = false;
let settingsRows = [];
const kSectionNames = { '': 'The desk', networkMidi: 'Network MIDI', web: 'The page' };

function valueAt(settings, key) {
  return key.split('.').reduce((o, k) => (o == null ? undefined : o[k]), settings);
}

function settingField(row, value) {
  const id = 's-' + row.key;
  const label = document.createElement('label');
  let input;
  if (row.kind === 'boolean') {
    input = document.createElement('input');
    input.type = 'checkbox';
    input.checked = !!value;
  } else if (row.kind === 'choice') {
    input = document.createElement('select');
    for (const c of row.choices) { const o = document.createElement('option'); o.value = c; text(o, c); input.append(o); }
    input.value = value;
  } else if (row.kind === 'texts') {
    input = document.createElement('textarea');
    input.rows = 3;
    input.value = (value || []).join('\n');
  } else {
    input = document.createElement('input');
    if (row.kind === 'integer' || row.kind === 'number') {
      input.type = 'number';
      input.step = row.kind === 'integer' ? String(row.step) : 'any';
      if (row.kind === 'integer') { input.min = row.min; input.max = row.max; }
    }
    if (row.nullable) input.placeholder = 'automatic';
    input.value = value == null ? '' : value;
  }
  input.id = id;
  if (!row.changes) input.disabled = true;
  const words = row.label.charAt(0).toUpperCase() + row.label.slice(1);
  const when = document.createElement('span');
  when.className = 'dim';
  text(when, row.changes ? ' (' + row.applies + ')' : '');
  if (row.kind === 'boolean') label.append(input, ' ' + words, when);
  else label.append(words + ' ', input, when);
  return label;
}

function showSettings(s, rows) {
  if (settingsShown || !rows) return;  // never overwrite what the user is typing
  settingsShown = true;
  settingsRows = rows;
  const groups = new Map();
  const fileOnly = document.createElement('fieldset');
  const fileLegend = document.createElement('legend');
  text(fileLegend, 'Set in the settings file on the box');
  fileOnly.append(fileLegend);
  for (const row of rows) {
    if (row.choicesFrom) continue;  // drawn in a section of its own (studio.js)
    const field = settingField(row, valueAt(s, row.key));
    if (!row.changes) { fileOnly.append(field); continue; }
    const section = row.key.includes('.') ? row.key.split('.')[0] : '';
    if (!groups.has(section)) {
      const set = document.createElement('fieldset');
      const legend = document.createElement('legend');
      text(legend, kSectionNames[section] || section);
      set.append(legend);
      groups.set(section, set);
    }
    groups.get(section).append(field);
  }
  $('settings-fields').replaceChildren(...groups.values(), ...(fileOnly.children.length > 1 ? [fileOnly] : []));
}

// The rows the page changes, as the settings file has them.
function settingsChange() {
  const change = {};
  for (const row of settingsRows) {
    if (!row.changes || row.choicesFrom) continue;
    const input = $('s-' + row.key);
    let value;
    if (row.kind === 'boolean') value = input.checked;
    else if (row.kind === 'texts') value = input.value.split('\n').map((l) => l.trim()).filter((l) => l);
    else if (row.kind === 'integer' || row.kind === 'number') value = Number(input.value);
    else value = input.value.trim() || (row.nullable ? null : '');
    const [section, member] = row.key.includes('.') ? row.key.split('.') : [null, row.key];
    if (section) (change[section] = change[section] || {})[member] = value;
    else change[member] = value;
  }
  return change;
}

function showAccount(web) {
  text($('fingerprint'), web.fingerprint);
  // The box pushes log lines only to a signed-in browser, as its WebSocket opened: signing in
  // or out opens it again.
  if (live && liveSignedIn !== null && liveSignedIn !== web.signedIn) {
    reopenAtOnce = true;
    live.close();
  }
  liveSignedIn = web.signedIn;
  if (!web.signedIn) { showLog([]); showOwner(null); }
  const wasSignedIn = !!token;
  token = web.token || null;
  for (const section of document.querySelectorAll('section.owner')) section.hidden = !web.signedIn;
  if (web.signedIn && !wasSignedIn) startStudio();
  if (!web.signedIn) setLearning(false);
  $('login').hidden = !web.passwordSet || web.signedIn;
  $('first-password').hidden = web.passwordSet;
  $('signed-in').hidden = !web.signedIn;
}

async function send(path, body) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers['X-Vantlow-Token'] = token;
  const res = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body), credentials: 'same-origin' });
  let answer = {};
  try { answer = await res.json(); } catch (e) { answer = { error: res.statusText }; }
  return { ok: res.ok, status: res.status, answer };
}

async function refresh() {
  const res = await fetch('/api/status', { credentials: 'same-origin' });
  const doc = await res.json();
  showAccount(doc.web);
  showStatus(doc);
  if (doc.owner) showOwner(doc.owner);
}

function wire() {
  $('scripting-key-copy').addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText($('scripting-key-line').textContent);
      text($('action-result'), 'The line is copied.');
    } catch (e) {
      text($('action-result'), 'The browser did not allow copying; select the line and copy it.');
    }
  });
  $('login').addEventListener('submit', async (e) => {
    e.preventDefault();
    const r = await send('/api/login', { password: $('login-password').value });
    text($('account-message'), r.ok ? 'Signed in.' : r.answer.error);
    $('login-password').value = '';
    await refresh();
  });
  $('first-password').addEventListener('submit', async (e) => {
    e.preventDefault();
    const r = await send('/api/password', { proof: $('setup-code').value, password: $('new-password').value });
    text($('account-message'), r.ok ? 'The password is set.' : r.answer.error);
    await refresh();
  });
  $('settings').addEventListener('submit', async (e) => {
    e.preventDefault();
    const r = await send('/api/settings', settingsChange());
    const a = r.answer;
    // "A restart puts in force: …" reads on from "Saved; ".
    const later = a.restartNeeded ? a.restartNeeded.charAt(0).toLowerCase() + a.restartNeeded.slice(1) : '';
    const msg = !r.ok ? (a.problems ? a.problems.join('\n') : a.error)
      : later ? 'Saved; ' + later : 'Saved; in force now.';
    text($('action-result'), msg);
    $('a-restart').hidden = !(r.ok && a.restartNeeded && restartable);
  });
  const act = (id, body) => $(id).addEventListener('click', async () => {
    text($('action-result'), 'Working…');
    const r = await send('/api/action', typeof body === 'function' ? body() : body);
    text($('action-result'), r.answer.report || r.answer.message || r.answer.error || (r.ok ? 'Done.' : 'Failed.'));
  });
  for (const button of document.querySelectorAll('#a-restart, #interface-restart')) {
    button.addEventListener('click', async () => {
      // The answer goes beside the button that asked.
      restartNote = button.id === 'interface-restart' ? $('interface-result') : $('action-result');
      const r = await send('/api/action', { action: 'restart' });
      text(restartNote, r.answer.message || r.answer.error);
      if (r.ok) { restarting = true; showLive(); }
    });
  }
  act('scripting-trust', { action: 'scripting-trust' });
  $('logout').addEventListener('click', async () => { await send('/api/logout', {}); settingsShown = false; await refresh(); });
  wireStudio();
}

let live = null;
let liveSignedIn = null;
let reopenAtOnce = false;
// The live socket comes back by itself: after a restart from here, a reboot of the box or a
// dropped network, it tries again with a wait that doubles from half a second to half a
// minute, and never gives up; the browser coming back online or to the front tries at once.
const kFirstWait = 500, kLongestWait = 30000;
let liveWait = kFirstWait;
let liveTimer = null;
let restarting = false;
let restartNote = null;  // where the restart's answer was shown

function showLive() {
  // Restarting from the moment the box said so, though the old socket may still be open.
  const on = live && live.readyState === WebSocket.OPEN && !restarting;
  text($('live'), on ? 'Live' : restarting ? 'Restarting…' : 'Not live; trying again…');
  $('live').className = on ? 'online' : 'warn';
}

function reconnectSoon(wait) {
  clearTimeout(liveTimer);
  liveTimer = setTimeout(connect, wait);
}

function connect() {
  liveTimer = null;
  if (live) return;
  const ws = new WebSocket('wss://' + location.host + '/live');
  live = ws;
  ws.onopen = () => {
    liveWait = kFirstWait;
    // Back from a restart or a reboot: the session may have ended with the old process.
    if (restarting && restartNote) text(restartNote, 'Vantlow is back.');
    restarting = false;
    showLive();
    refresh().catch(() => {});
  };
  ws.onmessage = (m) => {
    const msg = JSON.parse(m.data);
    if (msg.kind === 'desk' || msg.kind === 'taper') deskPage[msg.kind === 'desk' ? 'show' : 'showTaper'](msg.data);
    else if (msg.kind === 'status') showStatus(msg.data);
    else if (msg.kind === 'log') showLog(msg.data);
    else if (msg.kind === 'owner') showOwner(msg.data);
  };
  ws.onclose = () => {
    live = null;
    showLive();
    reconnectSoon(reopenAtOnce ? 0 : liveWait);
    if (!reopenAtOnce) liveWait = Math.min(liveWait * 2, kLongestWait);
    reopenAtOnce = false;
  };
}

function tryNow() { if (!live) reconnectSoon(0); }
window.addEventListener('online', tryNow);
document.addEventListener('visibilitychange', () => { if (!document.hidden) tryNow(); });

document.addEventListener('DOMContentLoaded', () => {
  wire();
  refresh().catch(() => {});
  connect();
});
