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
  let openedFromAddress = false;  // the drive the address names was opened once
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
  // A time as the recorder's zone had it, in the page's one style: "Mo., 30. Dez. 2026, 14:02"
  // ("Wed, Dec 30, 2026, 14:02"), with its seconds for a moment.
  function whenText(iso, seconds) {
    const [y, mo, d] = dayOf(iso).split('-').map(Number);
    let day;
    try {
      day = new Intl.DateTimeFormat(LANG, { weekday: 'short', day: 'numeric', month: 'short',
        year: 'numeric', timeZone: 'UTC' }).format(new Date(Date.UTC(y, mo - 1, d)));
    } catch (e) { day = dayOf(iso); }
    return day + ', ' + iso.slice(11, seconds ? 19 : 16);
  }
  // A drive by its day, time of day and length: "Mo., 30. Dez. 2026, 14:02 · 1 h 12 min".
  function driveName(run) {
    if (!run.start) return L.run + ' ' + run.run + ' · ' + L.time_unknown;
    const length = run.end ? ' · ' + spanText(Date.parse(run.end) - Date.parse(run.start)) : '';
    return whenText(run.start, false) + length;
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
      liveCardStale = true;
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
  // The codes a drive stored that were not stored when it began, then those that were (by
  // number); a drive without a sound reply names what it held.
  function codesText(run) {
    const before = run.codes_before ? new Set(run.codes_before.map((c) => c.code)) : null;
    const codes = run.codes.filter((c) => !before || !before.has(c.code)).map((c) => c.code + ' ' + c.text).join('; ');
    let out = (before ? L.codes_new : L.codes) + ': ' + (codes || L.codes_none);
    if (before && before.size) out += ' · ' + L.before + ': ' + [...before].map((c) => String(c).padStart(2, '0')).join(', ');
    return out + damagedOnlyText(run);
  }
  // A code no sound record held is no stored code: named apart.
  const damagedOnlyText = (run) => (run.damaged_only_codes && run.damaged_only_codes.length
    ? ' · ' + L.damaged_only + ': ' + run.damaged_only_codes.map((c) => c.code + ' ' + c.text).join('; ') : '');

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
    const wanted = wantedRun();
    if (!shownRun && wanted !== null && !openedFromAddress) {
      openedFromAddress = true;
      const run = data.runs.find((r) => r.run === wanted);
      if (run) showRun(run);
    }
  }

  // The run as it stands now (a list item may be older than the run's last record), and what
  // its picture shows. Its address (#run=N) opens it again.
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
    // Its codes as the list of what happened below tells them.
    $('run-facts').textContent = runFacts(run) + (lanes.changes ? damagedOnlyText(run) : ' · ' + codesText(run));
    showChanges();
    $('dl-csv').href = '/runs/' + run.run + '.csv';
    $('dl-json').href = '/runs/' + run.run + '.json';
    $('dl-svg').href = '/runs/' + run.run + '/plot.svg';
    $('slider').value = 0;
    $('moment').replaceChildren();
    delete $('moment').dataset.record;
    $('moment-title').textContent = '';
    $('run-view').dataset.run = run.run;
    if (location.hash !== '#run=' + run.run) history.replaceState(null, '', '#run=' + run.run);
    drawPlot();
    $('run-view').scrollIntoView({ block: 'start' });
    buildCard();
  }
  const wantedRun = () => { const m = /^#run=(\d+)$/.exec(location.hash); return m ? Number(m[1]) : null; };
  // Another drive's address opened in the same page.
  window.addEventListener('hashchange', () => {
    const wanted = wantedRun();
    const run = wanted !== null && runsData && runsData.runs.find((r) => r.run === wanted);
    if (run && (!shownRun || shownRun.run !== wanted)) showRun(run);
  });

  // --- what the drive changed, as the server compared its sound replies ------------------
  const codeName = (c) => String(c.code).padStart(2, '0') + (c.text ? ' ' + c.text : '');
  function changeText(e) {
    const what = fill(L['change_' + e.kind.replace('code_', '')] || '%s', codeName(e));
    return e.kind === 'code_counted' ? what + ' (' + e.before + ' → ' + e.after + ')' : what;
  }
  // When a change came: the time into the drive, and the clock.
  function changeWhen(e) {
    const into = e.x === null ? '' : lanes.time_axis ? elapsed(e.x - lanes.x_min) : L.record + ' ' + e.record;
    return into + (e.time ? (into ? ' · ' : '') + e.time.slice(11, 19) : '');
  }
  function beforeText() {
    const c = lanes.changes;
    if (!c || c.before_record === null) return '';
    return L.before + ': ' + (c.before.map(codeName).join('; ') || L.codes_none);
  }
  function showChanges() {
    const box = $('run-changes');
    box.replaceChildren();
    const c = lanes.changes;
    if (!c) return;
    box.append(el('h4', '', L.changes));
    if (!c.events.length) box.append(el('p', 'note', L.changes_none));
    const list = el('ol', 'changes');
    for (const e of c.events) {
      const li = el('li');
      const b = el('button', 'change', changeWhen(e) + ' · ' + changeText(e));
      b.type = 'button';
      b.dataset.kind = e.kind;
      b.dataset.code = e.code;
      b.dataset.record = e.record;
      if (e.x === null) b.disabled = true;
      b.addEventListener('click', () => {
        // The moment of the change, in view.
        if (e.x < view[0] || e.x > view[1]) setView(e.x - (view[1] - view[0]) / 2, e.x + (view[1] - view[0]) / 2);
        showMoment(e.x);
        $('plot-box').scrollIntoView({ block: 'start' });
      });
      li.append(b);
      list.append(li);
    }
    if (c.left_out) list.append(el('li', 'note', fill(L.changes_more, String(c.left_out))));
    box.append(list);
    const before = beforeText();
    if (before) box.append(el('p', 'before', before));
  }

  // --- the picture, drawn at the width it is shown at -----------------------------------
  const LABEL = 20, BAR = 16, RUN_ROW = 20, VEL = 90, AXIS = 34, PAD = 8, KEY_ROW = 20;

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
  function wrap(svg, s, width, cls) {
    const lines = [];
    let line = '';
    for (const word of s.split(' ')) {
      const next = line ? line + ' ' + word : word;
      if (line && measure(svg, next, cls) > width) {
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
  // A flag lane's name with the words its bar and its blank stand for, as the report words them.
  const flagLabel = (lane) => lane.label + ' · ' + fill(L.bar_word, lane.word) +
    (lane.clear_word ? ' · ' + fill(L.empty_word, lane.clear_word) : '');

  // The picture of `data` between x `from` and `to`, `width` pixels wide, its texts measured in
  // `o.host` (where it is shown), the lanes' names beside them with `o.side`. With `o.height`,
  // the bars and the velocity grow to fill it.
  function pictureSvg(data, from, to, width, marker, o = {}) {
    const host = o.host || $('plot-box');
    let svg = drawPicture(data, from, to, width, marker, host, 0, 0, o.side);
    const natural = Number(svg.getAttribute('height'));
    if (o.height && o.height > natural) {
      const extra = o.height - natural;
      const bars = Number(svg.dataset.bars) || 1;
      const bar = Math.min(10, Math.floor(extra * 0.4 / bars));
      svg = drawPicture(data, from, to, width, marker, host, bar,
        Math.min(400, Math.floor(extra - bar * bars)), o.side);
    }
    return svg;
  }

  // `side`: each lane's name beside its bar, in a column at the left (the card's wide page);
  // else above it, across the width (a phone).
  function drawPicture(data, from, to, width, marker, host, barGrow, velGrow, side) {
    // Beside their names the bars are thinner: a card's page has room for every lane.
    const BH = (side ? 12 : BAR) + barGrow, VH = (side ? 70 : VEL) + velGrow, LINE = 12;
    const svg = svgEl('svg', { xmlns: SVG, width, role: 'img' });
    host.append(svg);  // to measure texts in the font they are shown in
    const nameWidth = side ? Math.round(width * 0.4) : 0;
    const left = PAD + (side ? nameWidth + 10 : 0), right = width - PAD;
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
    let bars = 0;
    // One lane: its name, its empty bar, and `fill(top)` drawing what it holds; its bar's top.
    const lane = (name, colour, cls, fillBar) => {
      let top;
      if (side) {
        const lines = wrap(svg, name, nameWidth, 'small');
        const h = Math.max(BH, lines.length * LINE + 2);
        lines.forEach((line, i) => g.append(svgEl('text', { x: PAD, y: y + (h - lines.length * LINE) / 2 + LINE * (i + 1) - 3,
          fill: colour, class: 'small ' + (cls || '') }, line)));
        top = y + (h - BH) / 2;
        y += h + 3;
      } else {
        for (const line of wrap(svg, name, right - left)) {
          g.append(svgEl('text', { x: left, y: y + LABEL - 5, fill: colour, class: cls || '' }, line));
          y += LABEL;
        }
        top = y;
        y += BH + 5;
      }
      g.append(svgEl('rect', { x: left, y: top, width: right - left, height: BH, fill: '#f1f1f1' }));
      fillBar(top);
      bars += 1;
      return top;
    };
    const fillSpans = (top, spans, colour) => {
      for (const [a, b] of spans || []) {
        if (b < from || a > to) continue;
        const x0 = px(Math.max(a, from)), x1 = px(Math.min(b, to));
        g.append(svgEl('rect', { x: x0, y: top, width: Math.max(2, x1 - x0), height: BH, fill: colour }));
      }
    };
    // The link's health first, where the picture says which stretch can be trusted.
    if (data.link) {
      lane(L.card_link, '#333', '', (top) => {
        fillSpans(top, data.link.replies, '#7c7');
        fillSpans(top, data.link.silent, '#888');
        fillSpans(top, data.link.damaged, '#f80');
      });
    }
    // The stored codes, then those only damaged replies showed (named apart), then the flags
    // with the words of their bar and their blank.
    const dtcLanes = data.lanes.filter((l) => l.kind === 'dtc');
    const apart = (data.damaged_only || []).map((l) => Object.assign({ apart: true }, l));
    const barOfCode = new Map();
    [...dtcLanes, ...apart, ...data.lanes.filter((l) => l.kind !== 'dtc')].forEach((one) => {
      const dtc = one.kind === 'dtc';
      const top = lane(one.apart ? one.label + ' · ' + L.damaged_only : dtc ? one.label : flagLabel(one),
        one.apart ? '#b50' : dtc ? '#900' : '#124', one.apart ? 'apart' : '', (t) => {
          fillSpans(t, one.spans, dtc ? '#d00' : '#2a5db0');
          fillSpans(t, one.damaged, '#f80');  // seen only in damaged replies there
        });
      if (dtc && !one.apart) barOfCode.set(one.code, top);
    });
    // Where a code was stored, counted again or went: a mark at the top of its bar.
    const events = (data.changes && data.changes.events || []).filter((e) => e.x !== null && barOfCode.has(e.code));
    for (const e of events) {
      if (e.x < from || e.x > to) continue;
      const cx = px(e.x), top = barOfCode.get(e.code);
      g.append(svgEl('path', { class: 'change', d: `M${(cx - 5).toFixed(1)},${top}h10l-5,${Math.min(9, BH - 2)}z`,
        fill: '#000', stroke: '#fff', 'stroke-width': 1 }));
    }
    // The velocity stored with the last DTC: per column its range, then the value the column's
    // last change left, carried on to the next change.
    const velTop = side ? y + 4 : y + 18;
    g.append(svgEl('text', side ? { x: PAD, y: velTop + 13, class: 'small', fill: '#060' }
      : { x: left, y: y + 13, class: 'small', fill: '#060' }, L.velocity));
    const top = Math.max(50, Math.ceil(Math.max(0, ...data.velocity.map((v) => v[2])) / 50) * 50);
    const vy = (k) => velTop + VH - k / top * VH;
    g.append(svgEl('rect', { class: 'vel-frame', x: left, y: velTop, width: right - left, height: VH,
      fill: 'none', stroke: '#ccc' }));
    g.append(svgEl('text', { x: right - 2, y: velTop + 13, 'text-anchor': 'end', class: 'small vel-top',
      fill: '#060' }, String(top)));
    let d = '';
    data.velocity.forEach((v, i) => {
      if (v[0] > to) return;
      const next = data.velocity[i + 1];
      if (next && !next[3] && next[0] < from) return;
      const x = px(Math.max(v[0], from));
      // A column left of the view shows only the value it left there.
      const last = v.length > 4 ? v[4] : v[2];
      const [lo, hi] = v[0] < from ? [last, last] : [v[1], v[2]];
      d += (v[3] || !d ? 'M' + x.toFixed(1) + ',' + vy(lo).toFixed(1) : 'H' + x.toFixed(1)) +
        'V' + vy(lo).toFixed(1) + 'V' + vy(hi).toFixed(1) + 'V' + vy(last).toFixed(1);
      const run = data.runs.find((r) => r.x <= v[0] && v[0] <= r.end_x);
      const end = next && !next[3] ? next[0] : run ? run.end_x : v[0];
      d += 'H' + px(Math.min(end, to)).toFixed(1);
    });
    if (d) g.append(svgEl('path', { class: 'velocity', d, fill: 'none', stroke: '#080', 'stroke-width': 2 }));
    y = velTop + VH;
    // The axis: recorded time from the run's start, or record numbers.
    const step = tickStep(to - from, Math.max(2, Math.floor((right - left) / 80)), data.time_axis);
    for (let t = Math.ceil(from / step) * step; t <= to; t += step) {
      g.append(svgEl('line', { x1: px(t), x2: px(t), y1: y, y2: y + 5, stroke: '#000' }));
      // Whole at the picture's edges.
      const anchor = px(t) < left + 16 ? 'start' : px(t) > right - 16 ? 'end' : 'middle';
      g.append(svgEl('text', { x: px(t), y: y + 20, 'text-anchor': anchor, class: 'small' },
        data.time_axis ? elapsed(t - data.x_min) : String(Math.round(t))));
    }
    const axisY = y;
    y += AXIS;
    // The legend: every colour and mark the picture uses, in as many rows as the width needs.
    const key = [['#7c7', L.legend_replies], ['#f80', L.legend_damaged], ['#888', L.legend_silent],
      ['#d00', L.legend_dtc], ['#2a5db0', L.legend_flag], ['line', L.legend_velocity]];
    if (events.length) key.push(['mark', L.legend_change]);
    let kx = PAD;
    y += 4;
    for (const [colour, text] of key) {
      // An item wider than the picture (a phone's) takes as many rows as it needs.
      const lines = wrap(svg, text, right - PAD - 22, 'small key');
      const w = 22 + Math.max(...lines.map((line) => measure(svg, line, 'small key')));
      if (kx > PAD && (kx + w > right || lines.length > 1)) { kx = PAD; y += KEY_ROW; }
      if (colour === 'line') {
        g.append(svgEl('line', { x1: kx, x2: kx + 16, y1: y + 8, y2: y + 8, stroke: '#080', 'stroke-width': 2 }));
      } else if (colour === 'mark') {
        g.append(svgEl('path', { d: `M${kx + 2},${y + 3}h12l-6,9z`, fill: '#000' }));
      } else {
        g.append(svgEl('rect', { x: kx, y: y + 3, width: 16, height: 10, fill: colour }));
      }
      lines.forEach((line, i) => g.append(svgEl('text', { x: kx + 22, y: y + 13 + i * KEY_ROW, class: 'small key' }, line)));
      y += (lines.length - 1) * KEY_ROW;
      kx = lines.length > 1 ? right : kx + w + 14;
    }
    const height = y + KEY_ROW + PAD;
    for (const { r, text, x, row } of labels) {
      const lx = px(Math.max(r.x, from));
      g.append(svgEl('line', { x1: lx, x2: lx, y1: PAD + row * RUN_ROW + 4, y2: axisY, stroke: '#999' }));
      g.append(svgEl('text', { x, y: PAD + row * RUN_ROW + 15, class: 'small' }, text));
    }
    if (marker !== null && marker >= from && marker <= to) {
      g.append(svgEl('line', { id: 'marker', x1: px(marker), x2: px(marker), y1: lanesTop, y2: axisY,
        stroke: '#e00', 'stroke-width': 2 }));
    }
    svg.append(g);
    svg.setAttribute('height', height);
    svg.setAttribute('viewBox', `0 0 ${width} ${height}`);
    svg.remove();
    svg.dataset.left = left;
    svg.dataset.right = right;
    svg.dataset.bars = bars;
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
    buildCard();
  }

  // --- the job card ----------------------------------------------------------------------
  // Always there, laid out out of sight at its A4 width, so that any print (the browser's menu,
  // a phone's share → print, the buttons) gives it: the drive shown, else the latest report.
  let cardChoice = null;   // 'live' or 'run' while a button prints; else as the page stands
  let cardSeq = 0;         // a card built late gives way to one asked for after it
  let liveCardStale = true;
  const cardKind = () => cardChoice || (shownRun && lanes ? 'run' : 'live');
  const PAGE_HEIGHT = 273 / 25.4 * 96;  // A4 less its margins, in CSS pixels
  const CARD_EVENTS = 10;               // the changes a card lists; the rest counted

  const nowIso = () => isoOfUs(Date.now() * 1000);
  function printedNow() {
    const p = $('card').querySelector('.printed');
    if (p) p.textContent = L.card_printed + ': ' + whenText(nowIso(), false);
  }
  function cardStart(line) {
    const card = $('card');
    card.replaceChildren();
    card.append(el('h1', '', L.card));
    const head = el('p');
    head.append(el('span', 'printed'), ' · ' + line);
    card.append(head);
    const fields = el('div', 'fields');
    for (const k of ['card_van', 'card_mileage', 'card_customer']) fields.append(el('div', '', L[k]));
    card.append(fields);
    printedNow();
    return card;
  }
  function cardReport(card, title, reportHtml) {
    card.append(el('h2', '', title));
    const report = el('div', 'screen');
    report.innerHTML = reportHtml;
    card.append(report);
  }
  function cardLink(card, run) {
    if (!run) return;
    card.append(el('h2', '', L.card_link));
    card.append(el('p', '', runFacts(run)));
    const apart = run.damaged_only_codes || [];
    if (apart.length) card.append(el('p', '', L.damaged_only + ': ' + apart.map((c) => c.code + ' ' + c.text).join('; ')));
  }

  function buildLiveCard() {
    ++cardSeq;
    liveCardStale = false;
    const when = reportTime();
    const card = cardStart(L.card_live + (when ? ': ' + whenText(when, true) : ''));
    cardReport(card, L.card_report + (when ? ' · ' + whenText(when, true) : ''), $('report').innerHTML);
    cardLink(card, runsData && runsData.runs[0]);
    card.dataset.ready = 'live';
  }

  async function buildRunCard() {
    const seq = ++cardSeq;
    const run = shownRun, data = lanes, at = momentX;
    let d = null, gaveWay = false;
    const momentAt = async (x) => {
      const r = await fetch('/runs/' + run.run + '/moment?at=' + x.toFixed(0), { cache: 'no-store' });
      return r.json();
    };
    try {
      d = await momentAt(at !== null ? at : data.x_max);
      // Paper keeps the codes of a sound reply: a damaged moment gives way to the run's last
      // sound one before it (its x: the time since the run's first record, to the millisecond).
      const start = data.runs.length && data.runs[0].start;
      if (!sound(d.record) && d.last_sound_time && data.time_axis && start) {
        d = await momentAt((Date.parse(d.last_sound_time) - Date.parse(start)) * 1000 + 999);
        gaveWay = true;
      }
    } catch (e) { d = null; /* the card without its report, then */ }
    if (seq !== cardSeq) return;
    const card = cardStart(L.card_drive + ': ' + driveName(run));
    // The report's moment, named: the one tapped, or the drive's end.
    let title = at !== null ? L.card_moment : L.card_end;
    if (d) {
      const rec = d.record;
      const into = at !== null && data.time_axis ? elapsed(at - data.x_min) : '';
      title += ': ' + [into, rec.time ? whenText(rec.time, true) : '', L.record + ' ' + rec.record]
        .filter(Boolean).join(' · ');
      if (gaveWay) title += ' (' + L.card_sound_before + ')';
    }
    cardReport(card, title, d ? d.html : '');
    // What happened during the drive, and what was stored before it.
    const c = data.changes;
    if (c) {
      card.append(el('h2', '', L.changes));
      if (!c.events.length) card.append(el('p', '', L.changes_none));
      const list = el('ul', 'changes');
      for (const e of c.events.slice(0, CARD_EVENTS)) list.append(el('li', '', changeWhen(e) + ' · ' + changeText(e)));
      const more = c.events.length - Math.min(CARD_EVENTS, c.events.length) + c.left_out;
      if (more) list.append(el('li', '', fill(L.changes_more, String(more))));
      if (list.children.length) card.append(list);
      // By their numbers: the report above gives their texts.
      if (c.before_record !== null) {
        card.append(el('p', '', L.before + ': ' + (c.before.map((b) => String(b.code).padStart(2, '0')).join(', ') || L.codes_none)));
      }
    }
    cardLink(card, run);
    // The picture at the card's width, as tall as the rest of the page allows.
    const width = Math.floor(card.clientWidth);
    const room = Math.floor(PAGE_HEIGHT - card.offsetHeight - 12);
    const svg = pictureSvg(data, data.x_min, data.x_max, width, at, { host: card, height: room, side: true });
    const marker = svg.querySelector('#marker');
    if (marker) marker.removeAttribute('id');
    // Taller than the room left (a drive with many codes): smaller, on one page all the same.
    if (Number(svg.getAttribute('height')) > room) svg.style.height = Math.max(200, room) + 'px';
    card.append(svg);
    card.dataset.ready = 'run';
  }
  const buildCard = () => (cardKind() === 'run' ? buildRunCard() : buildLiveCard());

  window.addEventListener('beforeprint', () => {
    if (cardKind() === 'live' && liveCardStale) buildLiveCard();
    printedNow();
  });
  window.addEventListener('afterprint', () => {
    if (cardChoice === null) return;
    cardChoice = null;
    buildCard();
  });
  async function printCard(which) {
    cardChoice = which === 'run' && shownRun && lanes ? 'run' : 'live';
    if (cardChoice === 'live') {
      try { await fetchRuns(); } catch (e) { /* without the link's figures */ }
    }
    await buildCard();
    document.body.dataset.card = cardChoice;
    window.print();
  }
  $('print-live').addEventListener('click', () => printCard('live'));
  $('print-run').addEventListener('click', () => printCard('run'));
  window.dtcweb.card = (which) => { window.print = () => {}; return printCard(which); };

  // The server drew a true page: the stream and the drives wait for its first paint.
  requestAnimationFrame(() => setTimeout(() => {
    setInterval(() => {
      render();
      // The card as the page stands, at most a second behind it.
      if (cardKind() === 'live' && liveCardStale) buildLiveCard();
      else printedNow();
    }, 1000);
    buildLiveCard();
    connect();
    loadRuns();
  }, 0));
})();
