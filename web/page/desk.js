// The desk as the box pushes it ("desk" and "taper" over /live): the units in fader order, each
// a group of strips as on the desk (scribble name, V-pot ring, SELECT/MUTE/SOLO/REC, the fader
// on a dB scale from the curve in force, two segment meters), the main display's 2×40
// characters and the counter; and the fader curve drawn beside the settings. A strip is drawn
// again only when what it shows changed. Plain DOM and SVG, nothing from elsewhere.
'use strict';

const deskPage = (() => {
  const el = (tag, cls, parent) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (parent) parent.append(e);
    return e;
  };
  const svgNS = 'http://www.w3.org/2000/svg';
  const svg = (tag, attrs, parent) => {
    const e = document.createElementNS(svgNS, tag);
    for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
    if (parent) parent.append(e);
    return e;
  };
  const kSegments = 14;
  const kRingLeds = 15;
  const kMarks = [[12, '+12'], [0, '0'], [-5, '−5'], [-10, '−10'], [-20, '−20'], [-40, '−40'], [null, '−∞']];
  const kRingModes = ['dot', 'boost/cut', 'wrap', 'spread'];
  const kKeys = [['select', 'SEL', 'Select'], ['mute', 'MUTE', 'Mute'], ['solo', 'SOLO', 'Solo'], ['rec', 'REC', 'Record']];
  const kExtraShows = { display: 'the main display', dark: 'dark', mirror: 'mirroring faders 1–32' };

  let taper = null;      // [[position, dB], …] in force
  let lastDesk = null;   // the last desk view drawn
  let unitsKey = '';     // the units' layout the strips were built for
  let picked = 0;        // the unit shown at phone width
  const strips = new Map();  // slot -> {el, parts, key}

  // Taper.position: the fader position of a level, by straight lines between the points.
  function position(db) {
    if (!taper || taper.length < 2) return db == null ? 0 : 835;
    if (db == null) return taper[0][0];
    const n = taper.length;
    const level = Math.min(Math.max(db, taper[0][1]), taper[n - 1][1]);
    for (let k = 0; k < n - 1; k++) {
      const [p0, d0] = taper[k];
      const [p1, d1] = taper[k + 1];
      if (d1 >= level) {
        const v = p0 + (level - d0) * (p1 - p0) / Math.max(d1 - d0, 0.0001);
        return Math.min(Math.max(Math.sign(v) * Math.round(Math.abs(v)), 0), 1023);
      }
    }
    return 1023;
  }
  // Taper.db: the level at a position.
  function db(pos) {
    if (!taper || taper.length < 2) return null;
    const p = Math.min(Math.max(pos, 0), 1023);
    for (let k = 0; k < taper.length - 1; k++) {
      const [p0, d0] = taper[k];
      const [p1, d1] = taper[k + 1];
      if (p <= p1) return d0 + (p - p0) * (d1 - d0) / Math.max(p1 - p0, 1);
    }
    return taper[taper.length - 1][1];
  }
  const dbText = (v) => (v == null ? '' : v <= -150 ? '−∞' : (v > 0 ? '+' : v < 0 ? '−' : '') + Math.abs(v).toFixed(1));
  const pct = (pos) => (pos / 1023 * 100).toFixed(3) + '%';

  // The dB scale beside a unit's faders: the marks at the curve's positions.
  function drawScale(scale) {
    scale.replaceChildren();
    for (const [level, label] of kMarks) {
      const mark = el('span', 'mark', scale);
      mark.dataset.db = level == null ? '-inf' : String(level);
      mark.style.bottom = pct(position(level));
      mark.textContent = label;
    }
  }
  function drawTicks(track) {
    for (const t of track.querySelectorAll('.tick')) t.remove();
    for (const [level] of kMarks) {
      const tick = el('i', 'tick' + (level === 0 ? ' unity' : ''), track);
      tick.style.bottom = pct(position(level));
    }
  }

  function buildRing(parent) {
    const ring = svg('svg', { class: 'ring', viewBox: '0 0 44 44', role: 'img' }, parent);
    svg('circle', { class: 'knob', cx: 22, cy: 22, r: 9 }, ring);
    const leds = [];
    for (let b = 0; b < kRingLeds; b++) {
      // Bit 0 at the left end, 7 at the top, 14 at the right end, over 270°.
      const a = (-135 + b * 270 / (kRingLeds - 1)) * Math.PI / 180;
      leds.push(svg('circle', { class: 'led', cx: (22 + 17 * Math.sin(a)).toFixed(2), cy: (22 - 17 * Math.cos(a)).toFixed(2), r: 2.6 }, ring));
    }
    return { ring, leds };
  }

  function buildMeter(parent, side) {
    const meter = el('span', 'meter', parent);
    meter.setAttribute('role', 'img');
    const segs = [];
    for (let k = 0; k < kSegments; k++) {
      const s = el('i', 'seg ' + (k >= 12 ? 'red' : k >= 9 ? 'yellow' : 'green'), meter);
      segs.push(s);
    }
    meter.dataset.side = side;
    return { meter, segs };
  }

  function buildStrip(slot, parent, extra) {
    const s = el('div', 'strip' + (extra ? ' extra' : ''), parent);
    s.dataset.index = slot;
    s.setAttribute('role', 'group');
    s.tabIndex = 0;
    const num = el('span', 'num', s);
    num.textContent = extra ? '·' : String(slot + 1);
    const { ring, leds } = buildRing(s);
    const keys = el('span', 'keys', s);
    const lit = {};
    for (const [key, label, words] of kKeys) {
      const k = el('span', 'key ' + key, keys);
      k.textContent = label;
      k.dataset.words = words;
      lit[key] = k;
    }
    const auto = el('span', 'auto', s);
    auto.textContent = 'AUTO';
    const scribble = el('span', 'scribble', s);
    const name = el('span', 'name', scribble);
    const body = el('span', 'body', s);
    const clip = el('span', 'clip');
    clip.textContent = 'CLIP';
    const track = el('span', 'track', body);
    const cap = el('span', 'cap', track);
    const meters = el('span', 'meters', body);
    meters.append(clip);
    const pair = el('span', 'pair', meters);
    const m = [buildMeter(pair, 'left'), buildMeter(pair, 'right')];
    const level = el('span', 'level', s);
    drawTicks(track);
    const view = { el: s, ring, leds, lit, auto, name, track, cap, meters: m, clip, level, key: '', extra };
    strips.set(slot, view);
    return view;
  }

  // The units as they stand, each a group of its strips; built again only when they change.
  function buildUnits(desk) {
    const box = document.getElementById('desk-units');
    const picker = document.getElementById('unit-picker');
    strips.clear();
    box.replaceChildren();
    picker.replaceChildren();
    const units = desk.units && desk.units.length ? desk.units
      : [{ label: 'No desk unit online', state: '', firstSlot: 0, strips: 0, faders: null, huiPorts: [], extraStrips: 0 }];
    units.forEach((u, n) => {
      const group = el('div', 'unit', box);
      group.dataset.unit = n;
      group.style.flexGrow = String(Math.max(u.strips, 1));
      group.setAttribute('role', 'group');
      const head = el('div', 'unit-head', group);
      const title = el('b', 'unit-name', head);
      title.textContent = u.label;
      const state = el('span', 'unit-state ' + u.state, head);
      state.textContent = u.state;
      const where = el('span', 'unit-where', head);
      const reach = u.faders ? 'Pro Tools faders ' + u.faders[0] + '–' + u.faders[1] + ' on ' + u.huiPorts.join(', ') : '';
      const extra = u.extraStrips > 0 ? u.extraStrips + ' strips extra (' + desk.extraUnits + ': ' + (kExtraShows[desk.extraUnits] || desk.extraUnits) + ')' : '';
      where.textContent = [reach, extra].filter((t) => t).join('; ');
      group.setAttribute('aria-label', [u.label, u.state, where.textContent].filter((t) => t).join(', '));
      const row = el('div', 'unit-strips', group);
      if (u.strips > 0) {
        const scale = el('span', 'scale', row);
        scale.setAttribute('aria-hidden', 'true');
        drawScale(scale);
      }
      for (let k = 0; k < u.strips; k++) buildStrip(u.firstSlot + k, row, u.firstSlot + k >= desk.strips.length);
      const option = el('option', '', picker);
      option.value = String(n);
      option.textContent = u.label + (u.state ? ' (' + u.state + ')' : '');
    });
    picked = Math.min(picked, units.length - 1);
    picker.value = String(picked);
    showPicked();
  }

  function showPicked() {
    for (const g of document.querySelectorAll('#desk-units .unit')) g.classList.toggle('picked', g.dataset.unit === String(picked));
  }

  // What a strip beyond the 32 slots shows, by the extraUnits setting.
  function extraStrip(desk, slot, unit) {
    const k = slot - unit.firstSlot;
    if (desk.extraUnits === 'mirror') return desk.strips[slot % desk.strips.length];
    const blank = { name: '    ', fader: 0, ring: 0, ringMode: 0, segments: [0, 0], peak: 0, meter: [0, 0] };
    if (desk.extraUnits === 'dark') return { ...blank, name: k === 0 ? 'VANT' : k === 1 ? 'LOW' : '' };
    const lines = desk.display || ['', ''];
    return { ...blank, name: (lines[0] || '').substr(5 * k, 5) + '\n' + (lines[1] || '').substr(5 * k, 5) };
  }

  function drawStrip(view, s) {
    const key = JSON.stringify(s);
    if (key === view.key) return;  // unchanged: not drawn again
    view.key = key;
    view.name.textContent = s.name;
    view.el.dataset.fader = s.fader;
    view.cap.style.bottom = pct(s.fader);
    view.el.classList.toggle('touched', !!s.touched);
    const level = db(s.fader);
    view.level.textContent = dbText(level);
    const on = [];
    for (const [k, , words] of kKeys) {
      view.lit[k].classList.toggle('on', !!s[k]);
      if (s[k]) on.push(words.toLowerCase());
    }
    view.auto.classList.toggle('on', !!s.auto);
    view.leds.forEach((led, b) => led.classList.toggle('on', ((s.ring >> b) & 1) === 1));
    view.ring.dataset.mode = kRingModes[s.ringMode || 0];
    view.ring.setAttribute('aria-label', 'V-pot ring, ' + kRingModes[s.ringMode || 0] + ', ' +
      view.leds.filter((_, b) => (s.ring >> b) & 1).length + ' of ' + kRingLeds + ' lit');
    view.meters.forEach((m, side) => {
      const lit = (s.segments || [0, 0])[side];
      m.segs.forEach((seg, k) => {
        seg.classList.toggle('on', k < lit);
        seg.classList.toggle('peak', k === s.peak - 1 && k >= lit);
      });
      m.meter.setAttribute('aria-label', (side ? 'Right' : 'Left') + ' meter, ' + lit + ' of ' + kSegments + ' segments');
    });
    view.clip.classList.toggle('on', !!s.clip);
    const label = (view.extra ? 'Extra strip' : 'Fader ' + (Number(view.el.dataset.index) + 1)) + ': ' +
      (s.name.trim() || 'no name') + ', ' + dbText(level) + ' dB' + (on.length ? ', ' + on.join(', ') : '') +
      (s.touched ? ', touched' : '') + (s.clip ? ', clipped' : '');
    view.el.setAttribute('aria-label', label);
  }

  function drawDisplay(lines) {
    const rows = document.querySelectorAll('#display .line');
    rows.forEach((row, i) => {
      const text = ((lines || [])[i] || '').padEnd(40).slice(0, 40);
      const halves = row.querySelectorAll('span');
      halves[0].textContent = text.slice(0, 20);
      halves[1].textContent = text.slice(20);
    });
    document.getElementById('display').setAttribute('aria-label', 'Main display: ' +
      (lines || []).map((l) => l.trim()).filter((l) => l).join(' / '));
  }

  function drawCounter(text, mode) {
    const digits = document.getElementById('counter-digits');
    digits.replaceChildren();
    const shown = text || '        ';
    for (const c of shown) {
      if (c === '.') {
        if (digits.lastChild) digits.lastChild.classList.add('dot');
        continue;
      }
      const d = el('span', 'digit', digits);
      d.textContent = c === ' ' ? '' : c;
    }
    digits.dataset.text = text || '';
    document.getElementById('counter').setAttribute('aria-label', 'Time counter ' + (text || '').trim() + (mode ? ', ' + mode : ''));
    document.getElementById('counter-mode').textContent = mode || '';
  }

  function show(desk) {
    const key = JSON.stringify([desk.units, desk.extraUnits]);
    if (key !== unitsKey) {
      unitsKey = key;
      buildUnits(desk);
    }
    for (const u of desk.units || [])
      for (let k = 0; k < u.strips; k++) {
        const slot = u.firstSlot + k;
        const view = strips.get(slot);
        if (!view) continue;
        drawStrip(view, slot < desk.strips.length ? desk.strips[slot] : extraStrip(desk, slot, u));
      }
    if (!lastDesk || JSON.stringify(lastDesk.display) !== JSON.stringify(desk.display)) drawDisplay(desk.display);
    if (!lastDesk || lastDesk.counter !== desk.counter || lastDesk.counterMode !== desk.counterMode) drawCounter(desk.counter, desk.counterMode);
    document.getElementById('automation').textContent = desk.automation ? 'Automation: ' + desk.automation : '';
    lastDesk = desk;
  }

  // The fader curve: position across, dB up, with the scale's marks.
  function drawCurve() {
    const box = document.getElementById('taper-curve');
    if (!box || !taper) return;
    const W = 320, H = 200, L = 36, B = 22, T = 8, R = 16;
    const lo = -80, hi = Math.max(12, taper[taper.length - 1][1]);
    const x = (p) => L + p / 1023 * (W - L - R);
    const y = (d) => T + (hi - Math.max(d, lo)) / (hi - lo) * (H - T - B);
    const plot = svg('svg', { viewBox: `0 0 ${W} ${H}`, role: 'img', class: 'curve' });
    for (const d of [12, 0, -10, -20, -40, -60, -80]) {
      svg('line', { class: 'grid', x1: L, x2: W - R, y1: y(d), y2: y(d) }, plot);
      const t = svg('text', { x: L - 4, y: y(d) + 3, 'text-anchor': 'end' }, plot);
      t.textContent = d > 0 ? '+' + d : String(d);
    }
    for (const p of [0, 256, 512, 768, 1023]) {
      const t = svg('text', { x: x(p), y: H - 6, 'text-anchor': 'middle' }, plot);
      t.textContent = String(p);
    }
    const path = taper.map(([p, d], i) => (i ? 'L' : 'M') + x(p).toFixed(1) + ' ' + y(d).toFixed(1)).join(' ');
    svg('path', { class: 'line', d: path }, plot);
    for (const [p, d] of taper) svg('circle', { class: 'point', cx: x(p).toFixed(1), cy: y(d).toFixed(1), r: 2.5 }, plot);
    plot.setAttribute('aria-label', 'Fader curve of ' + taper.length + ' points: 0 dB at position ' + position(0) +
      ', +' + hi + ' dB at the top');
    box.replaceChildren(plot);
    const caption = document.getElementById('taper-points');
    if (caption) caption.textContent = taper.map(([p, d]) => p + ': ' + dbText(d)).join(', ');
  }

  function showTaper(data) {
    taper = (data && data.points) || null;
    drawCurve();
    // The scales and ticks follow the curve.
    for (const s of document.querySelectorAll('#desk-units .scale')) drawScale(s);
    for (const v of strips.values()) { drawTicks(v.track); v.key = ''; }
    if (lastDesk) show(lastDesk);
  }

  // Another unit at phone width: the picker, a swipe across the strips, or the arrow keys on a strip.
  function pickBy(step) {
    const picker = document.getElementById('unit-picker');
    const next = picked + step;
    if (next < 0 || next >= picker.options.length) return;
    picked = next;
    picker.value = String(picked);
    showPicked();
  }

  document.addEventListener('DOMContentLoaded', () => {
    const picker = document.getElementById('unit-picker');
    picker.addEventListener('change', () => { picked = Number(picker.value); showPicked(); });
    const box = document.getElementById('desk-units');
    let swipeFrom = null;
    box.addEventListener('touchstart', (e) => { swipeFrom = e.touches.length === 1 ? e.touches[0].clientX : null; }, { passive: true });
    box.addEventListener('touchend', (e) => {
      if (swipeFrom == null || !e.changedTouches.length) return;
      const dx = e.changedTouches[0].clientX - swipeFrom;
      swipeFrom = null;
      if (Math.abs(dx) > 60 && getComputedStyle(document.getElementById('unit-pick')).display !== 'none') pickBy(dx < 0 ? 1 : -1);
    });
    box.addEventListener('keydown', (e) => {
      if (getComputedStyle(document.getElementById('unit-pick')).display === 'none') return;
      if (e.key !== 'ArrowLeft' && e.key !== 'ArrowRight') return;
      pickBy(e.key === 'ArrowRight' ? 1 : -1);
      const first = document.querySelector('#desk-units .unit.picked .strip');
      if (first) first.focus();
      e.preventDefault();
    });
    show({ units: [], strips: [], display: ['', ''], counter: '' });
  });

  return { show, showTaper, position };
})();
