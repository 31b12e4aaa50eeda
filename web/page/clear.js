// Clearing the controller's codes from the phone, through the recorder: only on a page opened
// with the access token (the server leaves this script and its button off elsewhere). The
// question comes from the server with the codes that will go and a one-time value; "Ja" is
// sent only with the mechanic's word that the van stands with the ignition on, and the page
// says what the recorder answered. Every word comes from the server, in the page's language.
'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const box = $('clear');
  if (!box) return;
  const ask = $('clear-ask');
  const question = $('clear-question');
  const codes = $('clear-codes');
  const second = $('clear-second');
  const stands = $('clear-stands');
  const yes = $('clear-yes');
  const no = $('clear-no');
  const said = $('clear-outcome');
  let once = null;
  let asking = false;

  const say = (text, kind) => { said.textContent = text; said.dataset.kind = kind || ''; };

  function show(q) {
    once = q.once;
    codes.textContent = '';
    for (const c of q.codes) {
      const li = document.createElement('li');
      li.textContent = c.code + '=' + c.text;
      codes.appendChild(li);
    }
    if (q.codes.length === 0) {
      const li = document.createElement('li');
      li.textContent = codes.dataset.none;
      codes.appendChild(li);
    }
    second.hidden = !q.unrecorded;
    second.textContent = q.unrecorded || '';
    stands.checked = false;
    yes.disabled = true;
    question.hidden = false;
    ask.hidden = true;
    box.dataset.record = String(q.record);
  }

  function close() {
    question.hidden = true;
    ask.hidden = false;
    once = null;
  }

  async function json(response) {
    try { return await response.json(); } catch (e) { return null; }
  }

  ask.addEventListener('click', async () => {
    say('', '');
    const r = await fetch('/api/clear/question', { credentials: 'same-origin', cache: 'no-store' });
    const q = await json(r);
    if (!r.ok || !q || !q.once) { say(q && q.text ? q.text : box.dataset.failed, 'refused'); return; }
    show(q);
  });
  stands.addEventListener('change', () => { yes.disabled = !stands.checked || asking; });
  no.addEventListener('click', () => { close(); say(box.dataset.declined, 'declined'); });
  yes.addEventListener('click', async () => {
    if (!once || !stands.checked || asking) return;
    asking = true;
    yes.disabled = true;
    const value = once;
    close();
    say(box.dataset.asking, 'asking');
    let r = null;
    let a = null;
    try {
      r = await fetch('/api/clear?once=' + encodeURIComponent(value) + '&stands=1',
        { method: 'POST', credentials: 'same-origin', cache: 'no-store' });
      a = await json(r);
    } catch (e) { a = null; }
    asking = false;
    if (!a) { say(box.dataset.failed, 'refused'); return; }
    // The second question says itself, in the question's place.
    say(a.outcome === 'unrecorded' ? '' : a.text, a.cleared ? a.outcome : 'refused');
    box.dataset.outcome = a.outcome;
    // A newer report, or the second question: asked again, as new.
    if (a.question) show(a.question);
  });
  box.dataset.ready = 'yes';
})();
