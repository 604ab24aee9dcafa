// The studio's controls for the signed-in owner: pairing with Pro Tools' computer, snapshots,
// the desk interface and the button map. Each change goes through /api/action or
// /api/settings with the session's token (app.js's send) and answers in words. Plain
// JavaScript; app.js calls showStudio with each status and startStudio once signed in.
'use strict';

const studio = { shown: {}, buttons: null, edits: new Map(), learning: null, lastPress: null };

function el(tag, attrs, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (k === 'text') e.textContent = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, v);
  }
  e.append(...children);
  return e;
}

// Draws `key` again only when what it shows changed: redrawing every second would take the
// keyboard's focus from a button in it.
function changedSince(key, value) {
  const textNow = JSON.stringify(value);
  if (studio.shown[key] === textNow) return false;
  studio.shown[key] = textNow;
  return true;
}

function say(id, r) {
  const a = r.answer || {};
  const words = r.ok ? (a.message || 'Done.') : (a.problems ? a.problems.join(' ') : (a.error || 'It did not work.'));
  $(id).textContent = words;
  $(id).className = r.ok ? 'online' : 'warn';
}

async function act(body) { return send('/api/action', body); }

// Pairing: what is seen on the network, one click per host, and our sessions' partners.
function showPairing(st) {
  const seen = (st.seen_on_network && st.seen_on_network.sessions) || [];
  const offers = st.pair_offers || [];
  if (changedSince('seen', [seen, offers])) {
    const hosts = new Map();
    for (const s of seen) (hosts.get(s.host) || hosts.set(s.host, []).get(s.host)).push(s.session);
    const items = [...hosts].map(([host, names]) => {
      const li = el('li', { text: host + ' — ' + names.join(', ') + ' ' });
      const offer = offers.find((o) => o.host === host);
      if (offer) {
        li.append(el('button', {
          type: 'button', class: 'pair', 'data-host': host, text: offer.text,
          onclick: async () => {
            $('pairing-result').textContent = 'Pairing…';
            say('pairing-result', await act({ action: 'pair', host }));
          },
        }));
      }
      return li;
    });
    if (!items.length) items.push(el('li', { class: 'dim', text: 'No other sessions are seen on the network.' }));
    $('seen').replaceChildren(...items);
  }
  const partners = st.partners || [];
  if (changedSince('partners', partners)) {
    $('partners').tBodies[0].replaceChildren(...partners.map((p) => {
      const tr = row([p.session, p.paired_with || 'none', p.seen_at || '', p.state, p.since || '']);
      tr.className = p.state === 'connected' ? 'online' : '';
      return tr;
    }));
    $('unpair').disabled = !partners.some((p) => p.paired_with);
  }
}

// Snapshots: the list, save by name, recall and compare.
async function loadSnapshots() {
  const r = await act({ action: 'snapshot-list' });
  if (!r.ok) return say('snapshot-result', r);
  const list = (r.answer.result && r.answer.result.snapshots) || [];
  $('snapshots').tBodies[0].replaceChildren(...list.map((s) => {
    const tr = row([s.name, new Date(s.last_saved).toLocaleString(), s.faders, s.versions]);
    tr.dataset.name = s.name;
    const td = el('td');
    for (const [action, words] of [['snapshot-recall', 'Recall'], ['snapshot-compare', 'Compare with the desk']]) {
      td.append(el('button', {
        type: 'button', class: action, 'aria-label': words + ' ' + s.name, text: words,
        onclick: async () => {
          $('snapshot-result').textContent = 'Working…';
          say('snapshot-result', await act({ action, name: s.name }));
        },
      }), ' ');
    }
    tr.append(td);
    return tr;
  }));
  if (!list.length) $('snapshots').tBodies[0].append(row(['No snapshot is saved yet.', '', '', '', '']));
}

// The desk interface: this box's Ethernet ports, "automatic", or a name typed by hand.
function showInterfaces(st) {
  const list = st.ethernet_interfaces || [];
  const chosen = st.settings ? st.settings.interface : null;
  if (!changedSince('interfaces', [list, chosen])) return;
  const picked = document.querySelector('input[name=desk-interface]:checked');
  const keep = picked && studio.shown.interfacesTouched ? picked.value : null;
  $('interfaces').tBodies[0].replaceChildren(...list.map((i) => {
    const radio = el('input', { type: 'radio', name: 'desk-interface', value: i.name, id: 'interface-' + i.name });
    const tr = el('tr', {},
      el('td', {}, el('label', {}, radio, ' ' + i.name)),
      el('td', { text: i.mac }),
      el('td', { text: i.link ? 'link' : 'no link' }),
      el('td', { text: i.desk_units ? i.desk_units + ' heard here' : (i.carries_network ? 'none (carries the network)' : 'none') }));
    tr.dataset.name = i.name;
    return tr;
  }));
  const value = keep != null ? keep : (chosen == null ? '' : chosen);
  const radio = [...document.querySelectorAll('input[name=desk-interface]')].find((r) => r.value === value);
  if (radio) radio.checked = true;
  else { $('interface-other').checked = true; $('interface-typed').value = value; }
}

async function saveInterface(e) {
  e.preventDefault();
  const picked = document.querySelector('input[name=desk-interface]:checked');
  let value = picked ? picked.value : '';
  if (value === 'other') value = $('interface-typed').value.trim();
  $('interface-result').textContent = 'Saving…';
  const r = await send('/api/settings', { interface: value === '' ? null : value });
  if (r.ok) r.answer.message = r.answer.restartNeeded ? 'Saved; a restart puts it in force.' : 'Saved; in force now.';
  say('interface-result', r);
  for (const button of document.querySelectorAll('#a-restart, #interface-restart'))
    button.hidden = !(r.ok && r.answer.restartNeeded && restartable);
}

// The button map: its rows, learning a desk button by pressing it, and the changes saved.
function buttonKey(b) { return b.deskButton + '-' + b.deskZone; }
function hex(n) { return '0x' + n.toString(16).padStart(2, '0'); }

function actionSelect(b, map) {
  const select = el('select', { 'aria-label': 'What ' + b.label + ' does', class: 'does' });
  select.append(el('option', { value: '', text: 'As it is' }));
  for (const g of map.switches) {
    const group = el('optgroup', { label: 'HUI: ' + g.group });
    for (const name of g.names) group.append(el('option', { value: 'hui:' + name, text: name }));
    select.append(group);
  }
  const local = el('optgroup', { label: 'Local actions' });
  for (const l of map.locals) local.append(el('option', { value: 'local:' + l.word, text: l.words }));
  select.append(local, el('option', { value: 'none', text: 'No action (only reported)' }));
  select.addEventListener('change', () => {
    const edit = { deskButton: b.deskButton, deskZone: b.deskZone };
    const [kind, value] = [select.value.split(':')[0], select.value.slice(select.value.indexOf(':') + 1)];
    if (!select.value) studio.edits.delete(buttonKey(b));
    else {
      if (kind === 'hui') edit.hui = value;
      else if (kind === 'local') edit.local = value;
      else edit.none = true;
      studio.edits.set(buttonKey(b), edit);
    }
    $('buttons-result').textContent = studio.edits.size ? studio.edits.size + ' change(s) not saved yet.' : '';
    $('buttons-result').className = '';
  });
  return select;
}

function showButtons(map) {
  studio.buttons = map;
  studio.edits.clear();
  $('buttons').tBodies[0].replaceChildren(...map.rows.map((b) => {
    const does = el('td', { text: b.text });
    for (const n of b.notes) does.append(el('div', { class: 'note', text: n }));
    const tr = el('tr', { id: 'b-' + buttonKey(b) },
      el('th', { scope: 'row', text: b.label }),
      el('td', { text: hex(b.deskButton) + ' in section ' + hex(b.deskZone) }),
      does,
      el('td', {}, actionSelect(b, map)),
      el('td', {}, el('button', {
        type: 'button', class: 'row-default', 'aria-label': 'Back to the default for ' + b.label,
        text: b.isDefault ? 'Default' : 'Back to the default', disabled: '',
        onclick: () => saveButtons({ rows: [{ deskButton: b.deskButton, deskZone: b.deskZone, default: true }] }),
      })));
    if (!b.isDefault) tr.querySelector('.row-default').removeAttribute('disabled');
    tr.classList.toggle('changed', !b.isDefault);
    tr.classList.toggle('noted', b.notes.length > 0);
    return tr;
  }));
}

async function loadButtons() {
  const r = await act({ action: 'button-map' });
  if (r.ok) showButtons(r.answer.map); else say('buttons-result', r);
}

async function saveButtons(change) {
  $('buttons-result').textContent = 'Saving…';
  const r = await act({ action: 'button-map-save', change });
  say('buttons-result', r);
  if (r.ok) showButtons(r.answer.map);
}

// While learning, the last desk press is asked for five times a second; a new one lights its row.
async function learnTick() {
  const r = await act({ action: 'button-last' });
  if (!studio.learning) return;
  const press = r.ok ? r.answer.press : null;
  if (press && studio.lastPress !== null && press.count !== studio.lastPress) {
    document.querySelectorAll('#buttons tr.learned').forEach((tr) => tr.classList.remove('learned'));
    const tr = $('b-' + buttonKey(press));
    if (tr) {
      tr.classList.add('learned');
      tr.scrollIntoView({ block: 'center' });
      tr.querySelector('select').focus();
      $('buttons-result').textContent = 'Pressed: ' + tr.querySelector('th').textContent + '.';
    } else {
      $('buttons-result').textContent = 'Desk button ' + hex(press.deskButton) + ' in section ' + hex(press.deskZone) +
        ' is not in the button map.';
    }
    $('buttons-result').className = '';
  }
  studio.lastPress = press ? press.count : 0;
  studio.learning = setTimeout(learnTick, 200);
}

function setLearning(on) {
  clearTimeout(studio.learning);
  studio.learning = on ? setTimeout(learnTick, 0) : null;
  studio.lastPress = null;
  $('learn').setAttribute('aria-pressed', String(on));
  $('learn').textContent = on ? 'Stop learning' : 'Learn';
  $('buttons-result').textContent = on ? 'Press a button on the desk.' : '';
  $('buttons-result').className = '';
}

function showStudio(st) {
  if (!token) return;
  showPairing(st);
  showInterfaces(st);
}

// Once signed in: the lists that are not in the status.
function startStudio() {
  loadSnapshots().catch(() => {});
  loadButtons().catch(() => {});
}

function wireStudio() {
  $('unpair').addEventListener('click', async () => say('pairing-result', await act({ action: 'unpair' })));
  $('snapshot-save-form').addEventListener('submit', async (e) => {
    e.preventDefault();
    $('snapshot-result').textContent = 'Working…';
    const r = await act({ action: 'snapshot-save', name: $('snapshot-new-name').value.trim() });
    say('snapshot-result', r);
    if (r.ok) { $('snapshot-new-name').value = ''; await loadSnapshots(); }
  });
  $('interface-form').addEventListener('submit', saveInterface);
  $('interface-form').addEventListener('change', () => { studio.shown.interfacesTouched = true; });
  $('interface-typed').addEventListener('input', () => { $('interface-other').checked = true; studio.shown.interfacesTouched = true; });
  $('learn').addEventListener('click', () => setLearning(!studio.learning));
  $('buttons-save').addEventListener('click', () => {
    if (!studio.edits.size) { $('buttons-result').textContent = 'Nothing is changed.'; return; }
    saveButtons({ rows: [...studio.edits.values()] });
  });
  $('buttons-defaults').addEventListener('click', () => saveButtons({ defaults: true }));
}
