// SPDX-License-Identifier: MIT
// A client: its options, the exchange of one command, and the calls a page makes.
import { KylocalserveError, quietly } from './errors.js';
import { encodeCommand, decodeAnswer } from './codec.js';
import { HOST, PORT_FIRST, PORT_LAST, callbackName, createTaskIds, randomToken, requestUrl } from './ids.js';
import { pageEnv, likelyCauses, listCauses } from './causes.js';
import { scriptLoad, fetchReach, notAPage } from './transport.js';
import { findHost } from './discovery.js';
import { watchFolder } from './watch.js';
import { createQueue, sendCommand } from './command.js';
import { abortReason, onAbort } from './abort.js';

const DEFAULTS = {
  firstPort: PORT_FIRST,
  lastPort: PORT_LAST,
  batchSize: 16,           // fresh probes in flight at once (all of them for a page's own load)
  staleMs: 100,            // a fetch probe older than this no longer holds a place in the batch
  maxInFlight: 200,        // fetch probes in flight at once, fresh or not
  probeTimeoutMs: 1500,    // a port that accepts but never answers costs this much
  connectTimeoutMs: 4500,  // bound for the whole search: one round and the slow ports' retry
  leadPorts: 3,            // the range's first ports, one at a time,
  leadMs: 50,              // each this long alone unless it fails sooner (a loaded machine's host may take 20)
  timeoutMs: 20000,        // one command, from the call, its turn and its retries included
  retryBusy: true,         // try a command again while the host is busy with another page's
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

/**
 * A client of its own, with its own options, port, command queue and folder watch. The port is
 * kept only while it answers: nothing is remembered across pages, since the port that answered
 * last may be another user's host, or nobody's, by the next visit.
 * @param {object} [options] see the type declarations for each
 */
export function createClient(options) {
  const root = globalThis;
  const o = merged(DEFAULTS, options);
  const load = o.load || ((url, name, ms, signal) => scriptLoad(root, url, name, ms, signal));
  const nav = root.navigator;
  // Without a document there is nothing to carry the answers: say so at once, rather than
  // probing a thousand ports and blaming the browser.
  const onPage = !!o.load || hasDocument(root);
  const session = o.session || randomToken();
  let seq = 0;
  let port = null;
  let search = null;
  // The last search that found nothing, for the commands that were waiting their turn meanwhile.
  let failed = null;

  // What discovery and watches share with the client.
  const k = {
    options: o,
    // A transport of the page's own gets no fetch probes unless it brings its own `reach`.
    reach: o.reach !== undefined ? o.reach
      : !o.load && root.window === root && typeof root.fetch === 'function' ? fetchReach(root) : null,
    permissions: o.permissions !== undefined ? o.permissions : nav && nav.permissions,
    nextTaskId: o.nextTaskId || createTaskIds(o.now || Date.now),
    env: o.env || (() => pageEnv(root)),
    now: o.now || Date.now,
    random: Math.random,
    enqueue: createQueue(),
    active: null,
    exchange,
    ensurePort,
    busyError,
    forgetOnLoadFailure,
    found(p, cmd, ans, probes) {
      port = p;
      quietly(o.onExchange, { port: p, command: cmd, answer: ans });
      return { port: p, clientVersion: ans.client_version, probes, answer: ans };
    },
  };

  function exchange(p, command, timeoutMs, opt) {
    opt = opt || {};
    const name = callbackName(session, ++seq);
    const url = requestUrl(p, encodeCommand(command), name);
    if (!opt.quiet) quietly(o.onSend, { port: p, command });
    return load(url, name, timeoutMs, opt.signal).then(decodeAnswer).then((answer) => {
      if (!opt.quiet) quietly(o.onExchange, { port: p, command, answer });
      return answer;
    }, (e) => {
      // A page's own transport may reject with anything: a failed load, said as below.
      if (!(e && e.code)) e = KylocalserveError('load-failed', '');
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

  // Every caller of a running search follows it; the search ends early only when every one of
  // them gave it up through their signals.
  function connect(copt) {
    if (!onPage) return Promise.reject(notAPage());
    const signal = copt && copt.signal;
    if (signal && signal.aborted) return Promise.reject(abortReason(signal));
    if (!search) {
      const s = findHost(k, merged(o, copt));
      s.followers = 0;
      search = s;
      const clear = () => { if (search === s) search = null; };
      s.promise.then(clear, (e) => {
        clear();
        if (e.code !== 'stopped') failed = { e, at: k.now() };
      });
    }
    return follow(search, signal);
  }

  function follow(s, signal) {
    s.followers++;
    return new Promise((resolve, reject) => {
      let left = false;
      const forget = onAbort(signal, () => {
        leave();
        if (s.followers === 0) {
          // A call made from now on starts a search of its own, not this ending one.
          if (search === s) search = null;
          s.stop();
        }
        reject(abortReason(signal));
      });
      function leave() {
        if (left) return;
        left = true;
        s.followers--;
        forget();
      }
      s.promise.then((r) => { leave(); resolve(r); }, (e) => { leave(); reject(e); });
    });
  }

  // `since`: when the command was called. Commands called before the last search ended empty
  // share its outcome rather than search again one after another.
  function ensurePort(signal, since) {
    if (port !== null) return Promise.resolve(port);
    if (failed && since !== undefined && failed.at >= since) return Promise.reject(failed.e);
    return connect({ signal }).then((r) => { return r.port; });
  }

  function busyError(answer, watch) {
    return KylocalserveError('busy', watch
      ? 'the host turned this folder watch away: a newer one displaced it, or its task id was not ' +
        'above the last (' + answer.error + ')'
      : 'the host is busy with an earlier command' +
        (answer.recently_task !== undefined ? ' (' + JSON.stringify(answer.recently_task) + ')' : '') +
        '; try again in a moment', { answer });
  }

  // A failed load may mean the host moved to another port, and a refusal of the peer that
  // another user's host took it: find this user's host again next time.
  function forgetOnLoadFailure(e) {
    if (e && (e.code === 'load-failed' || e.code === 'refused-peer')) port = null;
    throw e;
  }

  return {
    connect,
    send: (name, data, sopt) => {
      if (!onPage) return Promise.reject(notAPage());
      return sendCommand(k, name, data, sopt);
    },
    watchFolder: (path, wopt) => { return watchFolder(k, path, wopt); },
    get port() { return port; },
    forgetPort() { port = null; },
  };
}
