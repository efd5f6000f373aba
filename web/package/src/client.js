// SPDX-License-Identifier: MIT
// A client: its options, the exchange of one command, and the calls a page makes.
import { KylocalserveError } from './errors.js';
import { CODES, buildCommand, encodeCommand, decodeAnswer } from './codec.js';
import { HOST, PORT_FIRST, PORT_LAST, callbackName, createTaskIds, randomToken, requestUrl } from './ids.js';
import { pageEnv, likelyCauses, listCauses } from './causes.js';
import { scriptLoad, fetchReach, safeStorage, notAPage } from './transport.js';
import { findHost, STORAGE_KEY } from './discovery.js';
import { watchFolder } from './watch.js';

const DEFAULTS = {
  firstPort: PORT_FIRST,
  lastPort: PORT_LAST,
  batchSize: 16,           // fresh probes in flight at once (all of them for a page's own load)
  staleMs: 100,            // a fetch probe older than this no longer holds a place in the batch
  maxInFlight: 200,        // fetch probes in flight at once, fresh or not
  probeTimeoutMs: 1500,    // a port that accepts but never answers costs this much
  connectTimeoutMs: 4500,  // bound for the whole search: one round and the slow ports' retry
  headStartMs: 250,        // the remembered port gets this long alone
  leadPorts: 3,            // then the range's first ports, one at a time,
  leadMs: 50,              // each this long alone unless it fails sooner (a loaded machine's host may take 20)
  timeoutMs: 20000,        // one command
  watchTimeoutMs: 300000,  // the host itself gives up a watch after about 240 s
  maxWatchRounds: 100000,
  localNetworkTimeoutMs: 120000, // how long to wait for the user's answer to the browser's prompt
};

function merged(base, extra) {
  const o = {};
  let k;
  for (k in base) o[k] = base[k];
  for (k in extra || {}) if (extra[k] !== undefined) o[k] = extra[k];
  return o;
}

function hasDocument(root) {
  return !!root.document && typeof root.document.createElement === 'function';
}

function quietly(fn, x) {
  if (fn) {
    try { fn(x); } catch (e) { /* a broken logger must not break the call */ }
  }
}

/**
 * A client of its own, with its own options, remembered port and folder watch.
 * @param {object} [options] see the type declarations for each
 */
export function createClient(options) {
  const root = globalThis;
  const o = merged(DEFAULTS, options);
  const load = o.load || function (url, name, ms, signal) { return scriptLoad(root, url, name, ms, signal); };
  const nav = root.navigator;
  // Without a document there is nothing to carry the answers: say so at once, rather than
  // probing a thousand ports and blaming the browser.
  const onPage = !!o.load || hasDocument(root);
  const session = o.session || randomToken();
  let seq = 0;
  let port = null;
  let connecting = null;

  // What discovery and watches share with the client.
  const k = {
    options: o,
    // A transport of the page's own gets no fetch probes unless it brings its own `reach`.
    reach: o.reach !== undefined ? o.reach
      : !o.load && root.window === root && typeof root.fetch === 'function' &&
        typeof AbortController === 'function' ? fetchReach(root) : null,
    storage: o.storage !== undefined ? o.storage : safeStorage(root),
    permissions: o.permissions !== undefined ? o.permissions : nav && nav.permissions,
    nextTaskId: o.nextTaskId || createTaskIds(o.now || Date.now),
    env: o.env || function () { return pageEnv(root); },
    active: null,
    exchange,
    ensurePort,
    busyError,
    forgetOnLoadFailure,
    found(p, cmd, ans, probes) {
      port = p;
      try { if (k.storage) k.storage.setItem(STORAGE_KEY, String(p)); } catch (e) { /* ignore */ }
      quietly(o.onExchange, { port: p, command: cmd, answer: ans });
      return { port: p, clientVersion: ans.client_version, probes, answer: ans };
    },
  };

  function exchange(p, command, timeoutMs, opt) {
    opt = opt || {};
    const name = callbackName(session, ++seq);
    const url = requestUrl(p, encodeCommand(command), name);
    if (!opt.quiet) quietly(o.onSend, { port: p, command });
    return load(url, name, timeoutMs, opt.signal).then(decodeAnswer).then(function (answer) {
      if (!opt.quiet) quietly(o.onExchange, { port: p, command, answer });
      return answer;
    }, function (e) {
      if (!(e && e.code)) e = KylocalserveError('load-failed', String(e && e.message || e));
      if (e.code === 'load-failed') {
        e.message = 'could not load an answer from http://' + HOST + ':' + p + '/ (browsers do not say why). ' +
          'Likely causes: ' + listCauses(likelyCauses(k.env()));
      }
      e.port = p;
      e.command = command;
      if (!opt.quiet) quietly(o.onExchange, { port: p, command, error: e });
      throw e;
    });
  }

  function connect(copt) {
    if (!onPage) return Promise.reject(notAPage());
    if (connecting) return connecting;
    const mine = findHost(k, merged(o, copt));
    connecting = mine;
    const clear = function () { if (connecting === mine) connecting = null; };
    mine.then(clear, clear);
    return mine;
  }

  function ensurePort() {
    if (port !== null) return Promise.resolve(port);
    return connect().then(function (r) { return r.port; });
  }

  function busyError(answer, watch) {
    return KylocalserveError('busy', watch
      ? 'the host turned this folder watch away: a newer watch displaced it, or its task id was ' +
        'not greater (as text) than the last accepted one (' + answer.error + ')'
      : 'the host is busy with an earlier command' +
        (answer.recently_task !== undefined ? ' (' + JSON.stringify(answer.recently_task) + ')' : '') +
        '; try again in a moment', { answer });
  }

  // A failed load may mean the host moved to another port: find it again next time.
  function forgetOnLoadFailure(e) {
    if (e && e.code === 'load-failed') port = null;
    throw e;
  }

  function send(name, data, sopt) {
    sopt = sopt || {};
    return ensurePort().then(function (p) {
      const cmd = buildCommand(name, data, sopt.taskId !== undefined ? sopt.taskId : k.nextTaskId());
      return exchange(p, cmd, sopt.timeoutMs || o.timeoutMs).then(function (answer) {
        if (answer.code === CODES.BUSY) throw busyError(answer, false);
        return answer;
      }, forgetOnLoadFailure);
    });
  }

  return {
    connect,
    send,
    watchFolder: function (path, wopt) { return watchFolder(k, path, wopt); },
    get port() { return port; },
    forgetPort() {
      port = null;
      try { if (k.storage) k.storage.removeItem(STORAGE_KEY); } catch (e) { /* ignore */ }
    },
  };
}
