// Wires demo.html to the client; no framework, so the page reads as an example.
import { createClient } from './kylocalserve.mjs';

const $ = (id) => document.getElementById(id);
const MAX_LOG = 200;

const client = createClient({ onExchange: logExchange });
// The end-to-end test drives the same client the page shows.
window.kylocalserveDemo = { client };

function time() {
  return new Date().toLocaleTimeString([], { hour12: false });
}

function logExchange({ port, command, answer, error }) {
  const li = document.createElement('li');
  li.className = error ? 'err' : answer && answer.code !== 0 ? 'warn' : 'ok';
  const head = document.createElement('div');
  head.className = 'meta';
  head.textContent = `${time()}  :${port}  ${command.function}`;
  const out = document.createElement('pre');
  out.className = 'out';
  out.textContent = JSON.stringify(command);
  const back = document.createElement('pre');
  back.className = 'in';
  back.textContent = error ? `${error.code}: ${error.message}` : JSON.stringify(answer);
  li.append(head, out, back);
  const log = $('log');
  log.prepend(li);
  while (log.children.length > MAX_LOG) log.lastChild.remove();
}

function setStatus(state, text) {
  const s = $('status');
  s.dataset.state = state;
  s.textContent = text;
}

function note(id, text, kind = '') {
  const n = $(id);
  n.textContent = text;
  n.dataset.kind = kind;
}

// Runs one UI action: disables its button meanwhile and shows failures next to it.
async function act(button, noteId, fn) {
  button.disabled = true;
  note(noteId, 'working…');
  try {
    await fn();
    note(noteId, '');
  } catch (e) {
    note(noteId, e.code ? `${e.code}: ${e.message}` : String(e), 'err');
  } finally {
    button.disabled = false;
  }
}

function expectOk(answer) {
  if (answer.code !== 0) {
    const e = new Error(`${answer.error} (code ${answer.code})`);
    e.code = `code ${answer.code}`;
    throw e;
  }
  return answer;
}

async function findClient() {
  setStatus('busy', 'searching 127.0.0.1…');
  try {
    const r = await client.connect();
    $('installed').textContent = 'yes';
    $('version').textContent = r.clientVersion;
    $('port').textContent = String(r.port);
    setStatus('ok', `connected · ${r.port}`);
  } catch (e) {
    // A host that lists the pages it serves answered, but not for this page.
    const refused = e.code === 'refused-origin';
    $('installed').textContent = refused ? 'yes, but this page is not allowed' : 'no';
    $('version').textContent = '–';
    $('port').textContent = refused ? String(e.port) : '–';
    setStatus('err', refused ? 'origin not allowed' : 'not found');
    throw e;
  }
}

async function refreshUser() {
  const a = expectOk(await client.send('get_cur_user'));
  $('current-user').textContent = a.account_name || '(nobody)';
}

async function refreshRoot() {
  const a = expectOk(await client.send('get_cur_root_path'));
  $('cur-root').textContent = a.root_path || '(not set)';
}

// Whether the browser will let this page reach 127.0.0.1 depends on where it comes from.
$('page-origin').textContent = `${location.origin} (${window.isSecureContext ? 'secure context' : 'not a secure context'})`;

$('connect').onclick = (ev) => act(ev.target, 'client-note', findClient);
$('forget').onclick = () => {
  client.forgetPort();
  $('port').textContent = '–';
  setStatus('idle', 'not connected');
};

$('sign-in').onclick = (ev) => act(ev.target, 'account-note', async () => {
  expectOk(await client.send('log_in', { account_name: $('account-name').value, token: $('token').value }));
  await refreshUser();
});
$('sign-out').onclick = (ev) => act(ev.target, 'account-note', async () => {
  expectOk(await client.send('logoff_user'));
  await refreshUser();
});
$('refresh-user').onclick = (ev) => act(ev.target, 'account-note', refreshUser);

$('set-root').onclick = (ev) => act(ev.target, 'root-note', async () => {
  expectOk(await client.send('set_root_path', { root_path: $('root-path').value }));
  await refreshRoot();
});
$('refresh-root').onclick = (ev) => act(ev.target, 'root-note', refreshRoot);

let watch = null;

function watchUi(state) {
  const on = state === 'watching';
  $('watch-start').disabled = on;
  $('watch-stop').disabled = !on;
  $('watch-state').textContent = state;
  $('watch-state').dataset.state = state;
}

$('watch-start').onclick = () => {
  const folder = $('watch-path').value;
  note('watch-note', '');
  watchUi('watching');
  const w = client.watchFolder(folder, {
    onChange: (answer) => {
      const li = document.createElement('li');
      li.innerHTML = '<time></time> <span></span>';
      li.querySelector('time').textContent = time();
      li.querySelector('span').textContent = `${answer.error} (code ${answer.code})`;
      $('changes').prepend(li);
    },
  });
  watch = w;
  w.then((r) => {
    if (watch === w) watchUi(r.reason === 'stopped' ? 'idle' : r.reason);
  }, (e) => {
    if (watch !== w) return;
    watchUi(e.code === 'busy' ? 'displaced' : 'failed');
    note('watch-note', `${e.code}: ${e.message}`, 'err');
  });
};
$('watch-stop').onclick = () => { if (watch) watch.stop(); };

$('clear-log').onclick = () => { $('log').textContent = ''; };

// Look for the client once the page has loaded: probes of ports that accept but never
// answer would otherwise hold up the load event. The button repeats the search.
const onLoaded = (fn) => (document.readyState === 'complete' ? fn() : window.addEventListener('load', fn, { once: true }));
onLoaded(() => act($('connect'), 'client-note', async () => {
  await findClient();
  // One at a time: the host turns a second command away while it works on the first.
  await refreshUser();
  await refreshRoot();
}));
