// The page's script: keeps the live report and the header's one state fresh from the event
// stream, reconnects by itself, lists the drives by date, time and length, draws a drive's
// picture at the width of the screen (zoomed with two fingers or the buttons), and builds the
// job card for printing. Every word comes from the page (its labels block) in its one language;
// the report comes as HTML from the server.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const L = JSON.parse($('labels').textContent);
  const LANG = document.documentElement.lang || 'de';
  const LIVE_S = 3;            // a report older than this is not live (as the server says)
  const SILENT_MS = 40000;     // the server sends something every 15 s; longer means gone
  const SVG = 'http://www.w3.org/2000/svg';
  let latest = JSON.parse($('latest').textContent);
  let receivedAt = performance.now();
  let stream = null;
  let state = 'connecting';
  let lastMessage = performance.now();
  let retry = null;
  let shownRun = null;
  let lanes = null;            // the shown run's picture data
  let view = null;             // [from, to] of x on screen
  let momentX = null;
  let runsData = null;
  // What the page was told and when (bounded), for tests and benchmarks to read.
  const seen = [];
  window.dtcweb = { seen, connects: 0 };

  // --- words and times -------------------------------------------------------------------
  const fill = (pattern, value) => pattern.replace('%s', value).replace('%u', value);
  const counted = (key, n) => fill(L[key][n === 1 ? 0 : 1], String(n));
  // "2026-12-30T14:02:31.120+01:00": its day and clock as the recorder's zone had them.
  const dayOf = (iso) => iso.slice(0, 10);
  const clockOf = (iso) => iso.slice(11, 19);
  function zoneToday(iso) {
    const m = /([+-])(\d\d):(\d\d)$/.exec(iso);
    const offset = m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3])) : 0;
    return new Date(Date.now() + offset * 60000).toISOString().slice(0, 10);
  }
  function clockText(iso) {
    if (dayOf(iso) === zoneToday(iso)) return clockOf(iso);
    const [y, mo, d] = dayOf(iso).split('-');
    return (LANG === 'en' ? `${y}-${mo}-${d}` : `${d}.${mo}.${y}`) + ' ' + clockOf(iso);
  }
  // A time in microseconds since 1970 (the recorder's state file) as the recorder's zone reads
  // it: the zone of the latest record's time, else the phone's own.
  function isoOfUs(us) {
    const m = latest && latest.time && /([+-])(\d\d):(\d\d)$/.exec(latest.time);
    const offset = m ? (m[1] === '-' ? -1 : 1) * (Number(m[2]) * 60 + Number(m[3]))
      : -new Date(us / 1000).getTimezoneOffset();
    const zone = (offset < 0 ? '-' : '+') + String(Math.floor(Math.abs(offset) / 60)).padStart(2, '0') +
      ':' + String(Math.abs(offset) % 60).padStart(2, '0');
    return new Date(us / 1000 + offset * 60000).toISOString().slice(0, 23) + zone;
  }
  function spanText(ms) {
    const s = Math.max(0, Math.floor(ms / 1000));
    if (s < 60) return s + ' s';
    if (s < 3600) return Math.floor(s / 60) + ' min';
    const m = Math.floor(s / 60) % 60;
    return Math.floor(s / 3600) + ' h' + (m ? ' ' + m + ' min' : '');
  }
  function agoText(ms) {
    const days = Math.floor(ms / 86400000);
    return days >= 1 ? counted('days_ago', days) : fill(L.ago, spanText(ms));
  }
  const agoOf = (iso) => agoText(Date.now() - Date.parse(iso));
  // A drive by its day, time of day and length: "Mo., 30. Dez. 2026, 14:02 · 1 h 12 min".
  function driveName(run) {
    if (!run.start) return L.run + ' ' + run.run + ' · ' + L.time_unknown;
    const [y, mo, d] = dayOf(run.start).split('-').map(Number);
    let day;
    try {
      day = new Intl.DateTimeFormat(LANG, { weekday: 'short', day: 'numeric', month: 'short',
        year: 'numeric', timeZone: 'UTC' }).format(new Date(Date.UTC(y, mo - 1, d)));
    } catch (e) { day = dayOf(run.start); }
    const length = run.end ? ' · ' + spanText(Date.parse(run.end) - Date.parse(run.start)) : '';
    return day + ', ' + run.start.slice(11, 16) + length;
  }

  // --- the header's one state ----------------------------------------------------------
  function age() {
    if (!latest || latest.type !== 'record') return null;
    return latest.age_s + (performance.now() - receivedAt) / 1000;
  }
  // The report's time: the index's, else when dtcweb saw it (a record still without its entry).
  const reportTime = () => latest && (latest.time || (latest.seen_us ? isoOfUs(latest.seen_us) : null));
  const sound = (r) => r && r.type === 'record' && r.header_ok && r.checksum_ok;

  function headerState() {
    if (state === 'lost') return ['lost', L.lost];
    const a = age();
    const reportIso = reportTime();
    if (!latest.recording) {
      // Since the recorder ended, as it said so; else since its last record.
      const ended = latest.link && latest.link.recorder === 'ended' && latest.link.ended_us;
      if (ended) return ['stopped', fill(L.state_stopped, clockText(isoOfUs(ended)))];
      if (a === null) return ['stopped', L.state_stopped_never];
      return ['stopped', fill(L.state_stopped, reportIso ? clockText(reportIso) : agoText(a * 1000))];
    }
    // What the recorder sees on the line now, also when no record comes.
    // A sound record newer than the link's fault outweighs it: the state file may lag a record.
    const link = latest.link;
    const newer = sound(latest) && a <= LIVE_S && latest.seen_us >= (link && link.since_us || 0);
    if (link && link.link && link.link !== 'sound' && !newer) {
      const words = link.link === 'fault' ? fill(L['link_' + link.fault] || link.text, String(link.reply_bytes || 0))
        : link.link === 'waiting' ? L.link_waiting : L.link_no_device;
      const since = link.since_us || link.started_us;
      return ['no_sound', fill(fill(L.state_link, words), since ? clockText(isoOfUs(since)) : '?')];
    }
    if (!sound(latest)) {
      const last = latest.last_sound;
      return ['no_sound', last && last.time ? fill(L.state_no_sound, clockText(last.time))
        : L.state_no_sound_yet];
    }
    if (a > LIVE_S) return ['quiet', fill(L.state_quiet, reportIso ? clockText(reportIso) : agoText(a * 1000))];
    return ['live', L.state_live];
  }

  function render() {
    const [name, words] = headerState();
    const a = age();
    $('bar').dataset.state = name;
    $('state').textContent = words;
    $('age').textContent = a === null ? ''
      : fill(L.report_from, reportTime() ? clockText(reportTime()) : '') + ' · ' + agoText(a * 1000);
    document.body.dataset.live = name === 'live' && state === 'open' ? 'yes' : 'no';
    // A report that is not sound says when the last sound reply came, as row 49 does.
    const s = $('sound');
    s.hidden = !latest || latest.type !== 'record' || sound(latest);
    if (!s.hidden) {
      const link = latest.link;
      const last = link && link.last_sound_us ? isoOfUs(link.last_sound_us)
        : latest.last_sound && latest.last_sound.time;
      s.textContent = last ? fill(L.last_sound, clockText(last) + ' · ' + agoOf(last)) : L.never_sound;
    }
    if (state === 'open' && performance.now() - lastMessage > SILENT_MS) connect();
  }

  function heard() { lastMessage = performance.now(); }

  function onState(ev) {
    heard();
    const d = JSON.parse(ev.data);
    latest = d;
    receivedAt = performance.now();
    if (d.type === 'record') {
      $('report').innerHTML = d.html;
      seen.push([d.record, Date.now()]);
      if (seen.length > 5000) seen.splice(0, 1000);
    }
    render();
  }

  function connect() {
    if (retry) { clearTimeout(retry); retry = null; }
    if (stream) { stream.close(); state = 'lost'; }
    stream = new EventSource('/events');
    window.dtcweb.connects += 1;
    const mine = stream;
    stream.onopen = () => { if (mine !== stream) return; state = 'open'; heard(); render(); loadRuns(); };
    stream.onerror = () => {
      if (mine !== stream) return;
      state = 'lost';
      render();
      // The browser retries by itself unless it gave up (an answer that is not a stream).
      if (stream.readyState === EventSource.CLOSED) retry = setTimeout(connect, 2000);
    };
    stream.addEventListener('state', onState);
    stream.addEventListener('recorder', (ev) => { heard(); latest.recording = JSON.parse(ev.data).recording; render(); });
    stream.addEventListener('runs', () => { heard(); loadRuns(); });
    stream.addEventListener('link', (ev) => { heard(); latest.link = JSON.parse(ev.data); render(); });
    stream.addEventListener('ping', heard);
    render();
  }

  // Phones drop event streams in the background without an error: start afresh on waking.
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') connect(); });
  window.addEventListener('pageshow', (e) => { if (e.persisted) connect(); });
  window.addEventListener('online', connect);

  // --- the drives ----------------------------------------------------------------------
  const el = (tag, cls, s) => {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (s !== undefined) e.textContent = s;
    return e;
  };
  function runFacts(run) {
    const facts = [counted('records', run.records), counted('silent_polls', run.polls_without_record)];
    if (typeof run.damaged_records === 'number') facts.push(counted('damaged', run.damaged_records));
    return L.run + ' ' + run.run + ' · ' + facts.join(', ');
  }
  function codesText(run) {
    const codes = run.codes.map((c) => c.code + ' ' + c.text).join('; ');
    let out = L.codes + ': ' + (codes || L.codes_none);
    // A code no sound record held is no stored code: named apart.
    if (run.damaged_only_codes && run.damaged_only_codes.length) {
      out += ' · ' + L.damaged_only + ': ' + run.damaged_only_codes.map((c) => c.code + ' ' + c.text).join('; ');
    }
    return out;
  }

  async function fetchRuns() {
    const r = await fetch('/api/runs', { cache: 'no-store' });
    if (!r.ok) throw new Error(String(r.status));
    runsData = await r.json();
    return runsData;
  }

  async function loadRuns() {
    let data;
    try { data = await fetchRuns(); } catch (e) { return; }
    const list = $('runs');
    list.replaceChildren();
    $('runs-none').hidden = data.runs.length > 0;
    for (const run of data.runs) {
      const li = el('li');
      li.dataset.run = run.run;
      li.append(el('div', 'name', driveName(run)), el('div', '', runFacts(run)), el('div', 'codes', codesText(run)));
      li.addEventListener('click', () => showRun(run));
      if (shownRun && shownRun.run === run.run) li.setAttribute('aria-current', 'true');
      list.append(li);
    }
  }

  // The run as it stands now (a list item may be older than the run's last record), and what
  // its picture shows.
  async function showRun(listed) {
    let run = listed;
    try {
      const data = await fetchRuns();
      run = data.runs.find((x) => x.run === listed.run) || listed;
      const r = await fetch('/runs/' + run.run + '/lanes.json', { cache: 'no-store' });
      if (!r.ok) return;
      lanes = await r.json();
    } catch (e) { return; }
    shownRun = run;
    view = [lanes.x_min, lanes.x_max];
    momentX = null;
    for (const li of $('runs').children) li.setAttribute('aria-current', String(Number(li.dataset.run) === run.run));
    $('run-view').hidden = false;
    $('run-title').textContent = driveName(run);
    $('run-facts').textContent = runFacts(run) + ' · ' + codesText(run);
    $('dl-csv').href = '/runs/' + run.run + '.csv';
    $('dl-json').href = '/runs/' + run.run + '.json';
    $('dl-svg').href = '/runs/' + run.run + '/plot.svg';
    $('slider').value = 0;
    $('moment').replaceChildren();
    delete $('moment').dataset.record;
    $('moment-title').textContent = '';
    $('run-view').dataset.run = run.run;
    drawPlot();
    $('run-view').scrollIntoView({ block: 'start' });
  }

  // --- the picture, drawn at the width it is shown at -----------------------------------
  const LABEL = 20, BAR = 16, RUN_ROW = 20, VEL = 90, AXIS = 34, PAD = 8;

  function svgEl(tag, attrs, textContent) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (textContent !== undefined) e.textContent = textContent;
    return e;
  }
  function measure(svg, s, cls) {
    const t = svgEl('text', { x: 0, y: 0, class: cls || '' }, s);
    svg.append(t);
    const w = t.getComputedTextLength();
    t.remove();
    return w;
  }
  // `s` in lines no wider than `width`, broken between words.
  function wrap(svg, s, width) {
    const lines = [];
    let line = '';
    for (const word of s.split(' ')) {
      const next = line ? line + ' ' + word : word;
      if (line && measure(svg, next) > width) {
        lines.push(line);
        line = word;
      } else {
        line = next;
      }
    }
    lines.push(line);
    return lines;
  }
  function tickStep(range, ticks, time) {
    const steps = time ? [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 21600, 43200, 86400]
      .map((s) => s * 1e6) : [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5, 1e6];
    return steps.find((s) => range / s <= ticks) || steps[steps.length - 1];
  }
  const elapsed = (us) => {
    const s = Math.round(us / 1e6);
    const h = Math.floor(s / 3600), m = Math.floor(s / 60) % 60, ss = s % 60;
    return (h ? h + ':' + String(m).padStart(2, '0') : m) + ':' + String(ss).padStart(2, '0');
  };

  // Builds the picture of `data` between x `from` and `to`, `width` pixels wide.
  function pictureSvg(data, from, to, width, marker) {
    const svg = svgEl('svg', { xmlns: SVG, width, role: 'img' });
    $('plot-box').append(svg);  // to measure texts in the page's font
    const left = PAD, right = width - PAD;
    const px = (x) => left + (x - from) / (to - from || 1) * (right - left);
    // Every run labelled: its number and time of day, in as many rows as they need.
    const rows = [];
    const labels = [];
    for (const r of data.runs) {
      if (r.end_x < from || r.x > to) continue;
      const text = L.run + ' ' + r.run + (r.start ? ' · ' + r.start.slice(11, 16) : '');
      const w = measure(svg, text, 'small');
      const x = Math.min(Math.max(px(Math.max(r.x, from)), left), right - w);
      let row = rows.findIndex((end) => end + 6 <= x);
      if (row < 0) { rows.push(0); row = rows.length - 1; }
      rows[row] = x + w;
      labels.push({ r, text, x, row });
    }
    let y = PAD + rows.length * RUN_ROW;
    const lanesTop = y;
    const g = svgEl('g', {});
    const bars = (spans, colour) => {
      for (const [a, b] of spans || []) {
        if (b < from || a > to) continue;
        const x0 = px(Math.max(a, from)), x1 = px(Math.min(b, to));
        g.append(svgEl('rect', { x: x0, y, width: Math.max(2, x1 - x0), height: BAR, fill: colour }));
      }
    };
    // The link's health first, where the picture says which stretch can be trusted.
    if (data.link) {
      g.append(svgEl('text', { x: left, y: y + LABEL - 5, fill: '#333' }, L.card_link));
      y += LABEL;
      g.append(svgEl('rect', { x: left, y, width: right - left, height: BAR, fill: '#f1f1f1' }));
      bars(data.link.replies, '#7c7');
      bars(data.link.silent, '#888');
      bars(data.link.damaged, '#f80');
      y += BAR + 5;
    }
    // The stored codes, then those only damaged replies showed (named apart), then the flags.
    const dtcLanes = data.lanes.filter((l) => l.kind === 'dtc');
    const apart = (data.damaged_only || []).map((l) => Object.assign({ apart: true }, l));
    [...dtcLanes, ...apart, ...data.lanes.filter((l) => l.kind !== 'dtc')].forEach((lane) => {
      const dtc = lane.kind === 'dtc';
      const label = lane.apart ? lane.label + ' · ' + L.damaged_only : lane.label;
      // The lane's name above its bar, in as many lines as the width needs.
      for (const line of wrap(svg, label, right - left)) {
        g.append(svgEl('text', { x: left, y: y + LABEL - 5, fill: lane.apart ? '#b50' : dtc ? '#900' : '#124',
          class: lane.apart ? 'apart' : '' }, line));
        y += LABEL;
      }
      g.append(svgEl('rect', { x: left, y, width: right - left, height: BAR, fill: '#f1f1f1' }));
      bars(lane.spans, dtc ? '#d00' : '#2a5db0');
      bars(lane.damaged, '#f80');  // seen only in damaged replies there
      y += BAR + 5;
    });
    // The velocity stored with the last DTC, as its range per column.
    const velTop = y + 18;
    g.append(svgEl('text', { x: left, y: y + 13, class: 'small', fill: '#060' }, L.velocity));
    const top = Math.max(50, Math.ceil(Math.max(0, ...data.velocity.map((v) => v[2])) / 50) * 50);
    const vy = (k) => velTop + VEL - k / top * VEL;
    g.append(svgEl('rect', { x: left, y: velTop, width: right - left, height: VEL, fill: 'none', stroke: '#ccc' }));
    g.append(svgEl('text', { x: right - 2, y: velTop + 13, 'text-anchor': 'end', class: 'small', fill: '#060' }, String(top)));
    let d = '';
    data.velocity.forEach((v, i) => {
      if (v[0] > to) return;
      const next = data.velocity[i + 1];
      if (next && !next[3] && next[0] < from) return;
      const x = px(Math.max(v[0], from));
      d += (v[3] || !d ? 'M' : 'H') + x.toFixed(1) + (v[3] || !d ? ',' + vy(v[1]).toFixed(1) : '') +
        'V' + vy(v[1]).toFixed(1) + 'V' + vy(v[2]).toFixed(1);
      const run = data.runs.find((r) => r.x <= v[0] && v[0] <= r.end_x);
      const end = next && !next[3] ? next[0] : run ? run.end_x : v[0];
      d += 'H' + px(Math.min(end, to)).toFixed(1);
    });
    if (d) g.append(svgEl('path', { d, fill: 'none', stroke: '#080', 'stroke-width': 2 }));
    y = velTop + VEL;
    // The axis: recorded time from the run's start, or record numbers.
    const step = tickStep(to - from, Math.max(2, Math.floor((right - left) / 80)), data.time_axis);
    for (let t = Math.ceil(from / step) * step; t <= to; t += step) {
      g.append(svgEl('line', { x1: px(t), x2: px(t), y1: y, y2: y + 5, stroke: '#000' }));
      g.append(svgEl('text', { x: px(t), y: y + 20, 'text-anchor': 'middle', class: 'small' },
        data.time_axis ? elapsed(t - data.x_min) : String(Math.round(t))));
    }
    const height = y + AXIS;
    for (const { r, text, x, row } of labels) {
      const lx = px(Math.max(r.x, from));
      g.append(svgEl('line', { x1: lx, x2: lx, y1: PAD + row * RUN_ROW + 4, y2: y, stroke: '#999' }));
      g.append(svgEl('text', { x, y: PAD + row * RUN_ROW + 15, class: 'small' }, text));
    }
    if (marker !== null && marker >= from && marker <= to) {
      g.append(svgEl('line', { id: 'marker', x1: px(marker), x2: px(marker), y1: lanesTop, y2: y,
        stroke: '#e00', 'stroke-width': 2 }));
    }
    svg.append(g);
    svg.setAttribute('height', height);
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    svg.remove();
    svg.dataset.left = left;
    svg.dataset.right = right;
    return svg;
  }

  function drawPlot() {
    if (!lanes) return;
    const box = $('plot-box');
    const svg = pictureSvg(lanes, view[0], view[1], Math.max(240, box.clientWidth), momentX);
    svg.id = 'plot';
    box.replaceChildren(svg);
    $('plot-box').dataset.from = view[0];
    $('plot-box').dataset.to = view[1];
  }

  function setView(from, to) {
    const full = lanes.x_max - lanes.x_min;
    const least = Math.min(full, lanes.time_axis ? 2e5 : 4);  // a few records
    let w = Math.min(full, Math.max(least, to - from));
    let a = Math.min(Math.max(from, lanes.x_min), lanes.x_max - w);
    view = [a, a + w];
    drawPlot();
  }
  function zoom(factor, centre) {
    if (!lanes) return;
    const c = centre !== undefined ? centre : momentX !== null && momentX >= view[0] && momentX <= view[1]
      ? momentX : (view[0] + view[1]) / 2;
    setView(c - (c - view[0]) * factor, c + (view[1] - c) * factor);
  }
  $('zoom-in').addEventListener('click', () => zoom(0.5));
  $('zoom-out').addEventListener('click', () => zoom(2));
  $('zoom-all').addEventListener('click', () => { if (lanes) setView(lanes.x_min, lanes.x_max); });
  window.addEventListener('resize', drawPlot);

  // The x under a screen position of the picture.
  function xAt(clientX) {
    const svg = $('plot');
    const b = svg.getBoundingClientRect();
    const f = (clientX - b.left - Number(svg.dataset.left)) / (Number(svg.dataset.right) - Number(svg.dataset.left));
    return view[0] + Math.min(1, Math.max(0, f)) * (view[1] - view[0]);
  }

  // Fingers: one taps a moment or drags the stretch along; two pinch it wider or narrower.
  const pointers = new Map();
  let gesture = null;
  const box = $('plot-box');
  box.addEventListener('pointerdown', (e) => {
    if (!lanes) return;
    pointers.set(e.pointerId, e.clientX);
    box.setPointerCapture(e.pointerId);
    gesture = { view: view.slice(), start: new Map(pointers), moved: false };
  });
  box.addEventListener('pointermove', (e) => {
    if (!gesture || !pointers.has(e.pointerId)) return;
    pointers.set(e.pointerId, e.clientX);
    const b = box.getBoundingClientRect();
    const perPx = (gesture.view[1] - gesture.view[0]) / b.width;
    const ids = [...gesture.start.keys()].filter((id) => pointers.has(id));
    if (ids.length >= 2) {
      const [p, q] = ids;
      const was = Math.abs(gesture.start.get(p) - gesture.start.get(q)) || 1;
      const now = Math.abs(pointers.get(p) - pointers.get(q)) || 1;
      const mid = (gesture.start.get(p) + gesture.start.get(q)) / 2;
      const c = gesture.view[0] + (mid - b.left) * perPx;
      const f = was / now;
      gesture.moved = true;
      setView(c - (c - gesture.view[0]) * f, c + (gesture.view[1] - c) * f);
    } else if (ids.length === 1) {
      const dx = pointers.get(ids[0]) - gesture.start.get(ids[0]);
      if (Math.abs(dx) > 8) gesture.moved = true;
      if (gesture.moved) setView(gesture.view[0] - dx * perPx, gesture.view[1] - dx * perPx);
    }
  });
  const up = (e) => {
    if (!pointers.has(e.pointerId)) return;
    pointers.delete(e.pointerId);
    if (gesture && !gesture.moved && pointers.size === 0 && e.type === 'pointerup') showMoment(xAt(e.clientX));
    if (pointers.size === 0) gesture = null;
  };
  box.addEventListener('pointerup', up);
  box.addEventListener('pointercancel', up);
  $('slider').addEventListener('input', () => showMoment(view[0] + $('slider').value / 1000 * (view[1] - view[0])));

  // The report at x of the shown run.
  async function showMoment(x) {
    if (!shownRun) return;
    momentX = x;
    $('slider').value = Math.round((x - view[0]) / (view[1] - view[0] || 1) * 1000);
    drawPlot();
    let d;
    try {
      const r = await fetch('/runs/' + shownRun.run + '/moment?at=' + x.toFixed(0), { cache: 'no-store' });
      if (!r.ok) return;
      d = await r.json();
    } catch (e) { return; }
    $('moment').innerHTML = d.html;
    const rec = d.record;
    // A damaged moment says when the run last had a sound reply.
    const lastSound = !sound(rec) && d.last_sound_time ? ' · ' + fill(L.last_sound, clockText(d.last_sound_time)) : '';
    $('moment-title').textContent = L.moment + ' ' + (rec.time ? clockText(rec.time) + ', ' : '') +
      L.record + ' ' + rec.record + lastSound;
    $('moment').dataset.record = rec.record;
  }

  // --- the job card ----------------------------------------------------------------------
  function cardFor(run, reportHtml, when) {
    const card = $('card');
    card.replaceChildren();
    card.append(el('h1', '', L.card));
    const printed = new Date();
    const head = el('p', '', L.card_printed + ': ' + printed.toLocaleString(LANG) + ' · ' +
      (run ? L.card_drive + ': ' + driveName(run) : L.card_live + (when ? ': ' + clockText(when) : '')));
    card.append(head);
    const fields = el('div', 'fields');
    for (const k of ['card_van', 'card_mileage', 'card_customer']) fields.append(el('div', '', L[k]));
    card.append(fields);
    card.append(el('h2', '', L.card_report + (when ? ' · ' + clockText(when) : '')));
    const report = el('div', 'screen');
    report.innerHTML = reportHtml;
    card.append(report);
    const linkRun = run || (runsData && runsData.runs[0]);
    if (linkRun) {
      card.append(el('h2', '', L.card_link));
      card.append(el('p', '', runFacts(linkRun)));
      const apart = linkRun.damaged_only_codes || [];
      if (apart.length) card.append(el('p', '', L.damaged_only + ': ' + apart.map((c) => c.code + ' ' + c.text).join('; ')));
    }
    return card;
  }
  async function printCard(which) {
    if (which === 'run' && shownRun && lanes) {
      let html = '', when = null;
      const momentAt = async (x) => {
        const r = await fetch('/runs/' + shownRun.run + '/moment?at=' + x.toFixed(0), { cache: 'no-store' });
        return r.json();
      };
      try {
        let d = await momentAt(momentX !== null ? momentX : lanes.x_max);
        // Paper keeps the codes of a sound reply: a damaged moment gives way to the run's last
        // sound one before it (its x: the time since the run's first record, to the millisecond).
        const start = lanes.runs.length && lanes.runs[0].start;
        if (!sound(d.record) && d.last_sound_time && lanes.time_axis && start) {
          d = await momentAt((Date.parse(d.last_sound_time) - Date.parse(start)) * 1000 + 999);
        }
        html = d.html;
        when = d.record.time;
      } catch (e) { /* the card without its report, then */ }
      const card = cardFor(shownRun, html, when);
      card.append(el('h2', '', driveName(shownRun)));
      const svg = pictureSvg(lanes, lanes.x_min, lanes.x_max, 1100, momentX);
      card.append(svg);
    } else {
      try { await fetchRuns(); } catch (e) { /* without the link's figures */ }
      cardFor(null, $('report').innerHTML, latest && latest.time);
    }
    document.body.dataset.card = which;
    window.print();
  }
  $('print-live').addEventListener('click', () => printCard('live'));
  $('print-run').addEventListener('click', () => printCard('run'));
  window.dtcweb.card = (which) => { window.print = () => {}; return printCard(which); };

  // The server drew a true page: the stream and the drives wait for its first paint.
  requestAnimationFrame(() => setTimeout(() => {
    setInterval(render, 1000);
    connect();
    loadRuns();
  }, 0));
})();
