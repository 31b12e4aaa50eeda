// The page's script: keeps the live report fresh from the event stream, says at once when it
// is not (stale, not recording, connection lost), reconnects by itself, and shows the drives.
// Every word comes from the page (data-labels); the report comes as HTML from the server.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const boot = $('boot');
  const L = JSON.parse(boot.dataset.labels);
  const STALE_S = 3;           // a report older than this is not live
  const SILENT_MS = 40000;     // the server sends something every 15 s; longer means gone
  let latest = JSON.parse(boot.dataset.latest);
  let receivedAt = performance.now();
  let recording = !!latest.recording;
  let stream = null;
  let state = 'connecting';
  let lastMessage = performance.now();
  let retry = null;
  let plotInfo = null;
  let shownRun = null;
  // What the page was told and when (bounded), for tests and benchmarks to read.
  const seen = [];
  window.dtcweb = { seen, connects: 0 };

  function age() {
    if (!latest || latest.type !== 'record') return null;
    return latest.age_s + (performance.now() - receivedAt) / 1000;
  }

  function render() {
    const a = age();
    const stale = a === null || a > STALE_S;
    $('age-value').textContent = a === null ? '-' : a.toFixed(1);
    $('age').dataset.stale = stale ? 'yes' : 'no';
    $('conn').dataset.state = state;
    $('conn').textContent = state === 'open' ? L.connected : state === 'lost' ? L.lost : L.connecting;
    $('rec').dataset.state = recording ? 'recording' : 'not_recording';
    $('rec').textContent = recording ? L.recording : L.not_recording;
    document.body.dataset.live = state === 'open' && recording && !stale ? 'yes' : 'no';
    if (state === 'open' && performance.now() - lastMessage > SILENT_MS) connect();
  }

  function heard() { lastMessage = performance.now(); }

  function onState(ev) {
    heard();
    const d = JSON.parse(ev.data);
    latest = d;
    receivedAt = performance.now();
    recording = !!d.recording;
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
    stream.addEventListener('recorder', (ev) => { heard(); recording = JSON.parse(ev.data).recording; render(); });
    stream.addEventListener('runs', () => { heard(); loadRuns(); });
    stream.addEventListener('ping', heard);
    render();
  }

  // Phones drop event streams in the background without an error: start afresh on waking.
  document.addEventListener('visibilitychange', () => { if (document.visibilityState === 'visible') connect(); });
  window.addEventListener('pageshow', (e) => { if (e.persisted) connect(); });
  window.addEventListener('online', connect);

  function text(el, s) { el.textContent = s; return el; }

  async function loadRuns() {
    let data;
    try {
      const r = await fetch('/api/runs', { cache: 'no-store' });
      if (!r.ok) return;
      data = await r.json();
    } catch (e) { return; }
    plotInfo = data.plot;
    const list = $('runs');
    list.replaceChildren();
    $('runs-none').hidden = data.runs.length > 0;
    for (const run of data.runs) {
      const li = document.createElement('li');
      li.dataset.run = run.run;
      const head = [L.run + ' ' + run.run];
      if (run.start_text) head.push(run.start_text);
      if (run.length) head.push(L.length + ' ' + run.length);
      li.append(text(document.createElement('div'), head.join(' · ')));
      li.append(text(document.createElement('div'),
        run.records + ' ' + L.records + ', ' + run.polls_without_record + ' ' + L.silent_polls));
      const codes = run.codes.map((c) => c.code + ' ' + c.text).join('; ');
      const c = text(document.createElement('div'), L.codes + ': ' + (codes || L.codes_none));
      c.className = 'codes';
      li.append(c);
      li.addEventListener('click', () => showRun(run));
      if (shownRun && shownRun.run === run.run) li.setAttribute('aria-current', 'true');
      list.append(li);
    }
  }

  // The run as it stands now (a list item may be older than the run's last record), so that
  // the picture and the range a tap is mapped onto are the same.
  async function showRun(listed) {
    let run = listed;
    try {
      const r = await fetch('/api/runs', { cache: 'no-store' });
      if (r.ok) {
        const data = await r.json();
        plotInfo = data.plot;
        run = data.runs.find((x) => x.run === listed.run) || listed;
      }
    } catch (e) { /* the list's own figures, then */ }
    shownRun = run;
    for (const li of $('runs').children) li.setAttribute('aria-current', String(Number(li.dataset.run) === run.run));
    $('run-view').hidden = false;
    text($('run-title'), L.run + ' ' + run.run + (run.start_text ? ' · ' + run.start_text : ''));
    $('plot').src = '/runs/' + run.run + '/plot.svg?n=' + run.records;
    $('dl-csv').href = '/runs/' + run.run + '.csv';
    $('dl-json').href = '/runs/' + run.run + '.json';
    $('slider').value = 0;
    $('marker').hidden = true;
    $('moment').replaceChildren();
    delete $('moment').dataset.record;
    text($('moment-title'), '');
    $('run-view').dataset.run = run.run;
    $('run-view').scrollIntoView({ block: 'start' });
  }

  // A fraction of the drive's picture (0 at its first record, 1 at its last) to its report.
  async function showMoment(fraction) {
    if (!shownRun || !plotInfo) return;
    const f = Math.min(1, Math.max(0, fraction));
    const x = shownRun.x_min + f * (shownRun.x_max - shownRun.x_min);
    const box = $('plot').getBoundingClientRect();
    const m = $('marker');
    m.style.left = ((plotInfo.left + f * (plotInfo.right - plotInfo.left)) / plotInfo.width * box.width) + 'px';
    m.hidden = false;
    let d;
    try {
      const r = await fetch('/runs/' + shownRun.run + '/moment?at=' + x.toFixed(0), { cache: 'no-store' });
      if (!r.ok) return;
      d = await r.json();
    } catch (e) { return; }
    $('moment').innerHTML = d.html;
    const rec = d.record;
    text($('moment-title'), L.moment + ' ' + (rec.time ? rec.time.replace('T', ' ').slice(0, 23) + ', ' : '') +
      L.record + ' ' + rec.record);
    $('moment').dataset.record = rec.record;
  }

  $('plot').addEventListener('click', (e) => {
    if (!plotInfo) return;
    const box = $('plot').getBoundingClientRect();
    const px = (e.clientX - box.left) / box.width * plotInfo.width;
    const f = (px - plotInfo.left) / (plotInfo.right - plotInfo.left);
    $('slider').value = Math.round(Math.min(1, Math.max(0, f)) * 1000);
    showMoment(f);
  });
  $('slider').addEventListener('input', () => showMoment($('slider').value / 1000));

  setInterval(render, 500);
  connect();
  loadRuns();
})();
