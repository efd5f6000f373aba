// SPDX-License-Identifier: MIT
// Wires demo.html to the client; no framework, so the page reads as an example.
import { createClient } from './package/dist/kylocalserve.mjs';

const $ = (id) => document.getElementById(id);
const MAX_LOG = 200;

const client = createClient({
  onSend: logSend,
  onExchange: logExchange,
  // A page served from elsewhere than this machine: the browser asks its user first.
  onLocalNetworkPrompt: () => setStatus('busy', 'allow access to this device in the browser\'s prompt…'),
});
// What the search's end says about the host, when it did not find one.
const NOT_FOUND = {
  'refused-origin': ['yes, but this page is not allowed', 'origin not allowed'],
  'local-network-denied': ['unknown: the browser blocks this page from this device', 'local network blocked'],
  'local-network-unanswered': ['unknown: the browser\'s prompt was not answered', 'prompt not answered'],
};
// The end-to-end test drives the same client the page shows, and a second one as another tab would.
window.kylocalserveDemo = { client, createClient };

function time() {
  return new Date().toLocaleTimeString([], { hour12: false });
}

// Each exchange takes its place in the log when it is sent, so a slow answer (a watch, a busy
// host) shows under the command it answers, not above commands sent after it.
const entries = new WeakMap();

function logSend({ port, command }) {
  const li = document.createElement('li');
  li.className = 'pending';
  const head = document.createElement('div');
  head.className = 'meta';
  head.textContent = `${time()}  :${port}  ${command.function}`;
  const out = document.createElement('pre');
  out.className = 'out';
  out.textContent = JSON.stringify(command);
  const back = document.createElement('pre');
  back.className = 'in';
  back.textContent = 'waiting for the answer…';
  li.append(head, out, back);
  entries.set(command, li);
  const log = $('log');
  log.prepend(li);
  while (log.children.length > MAX_LOG) log.lastChild.remove();
  return li;
}

function logExchange({ port, command, answer, error }) {
  // The search's answering probe was not logged when sent: it enters here.
  const li = entries.get(command) || logSend({ port, command });
  entries.delete(command);
  const stopped = error && error.code === 'stopped';
  li.className = stopped ? 'stopped' : error ? 'err' : answer && answer.code !== 0 ? 'warn' : 'ok';
  li.querySelector('pre.in').textContent = stopped ? 'stopped by the page; no answer awaited'
    : error ? `${error.code}: ${error.message}` : JSON.stringify(answer);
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
    // Shown as "code -3: account_name is required": the code once, then the host's words.
    const e = new Error(answer.error || 'the host gave no reason');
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
    const [installed, status] = NOT_FOUND[e.code] || ['no', 'not found'];
    $('installed').textContent = installed;
    $('version').textContent = '–';
    $('port').textContent = refused ? String(e.port) : '–';
    setStatus('err', status);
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

const NO_SUCH_FOLDER_HINT = 'The host does not tell a page whether a folder exists: a folder that ' +
  'does not exist is watched until the watch times out, with no change. If none comes, check the ' +
  'path; the host logs a folder it cannot watch.';

$('watch-start').onclick = () => {
  // Exactly what the field shows; an empty path would make the host watch "/".
  const folder = $('watch-path').value.trim();
  if (!folder) {
    note('watch-note', 'Type the folder to watch first (an empty path would watch the whole disk).', 'err');
    $('watch-path').focus();
    return;
  }
  note('watch-note', NO_SUCH_FOLDER_HINT, 'hint');
  watchUi('watching');
  const w = client.watchFolder(folder, {
    onTimeout: () => {
      note('watch-note', `No change in ${folder} for about 240 s; watching again. ${NO_SUCH_FOLDER_HINT}`, 'hint');
    },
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
    if (watch !== w) return;
    watchUi(r.reason === 'stopped' ? 'idle' : r.reason);
    // Stopping is the page's own choice, not a failure.
    if (r.reason === 'stopped') note('watch-note', `Stopped watching ${folder}.`);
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
