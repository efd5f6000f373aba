// SPDX-License-Identifier: MIT
// Finding the host: the remembered port, then the range's first ports, one at a time, then the
// whole range; under the local-network permission, wait for the user's answer and probe afresh
// once it is given.
import { KylocalserveError } from './errors.js';
import { CODES, buildCommand, encodeCommand } from './codec.js';
import { HOST, probeOrder, requestUrl } from './ids.js';
import { likelyCauses, listCauses } from './causes.js';
import { localNetworkStatus, deniedError, unansweredError } from './permission.js';

/** Where the port that answered last is remembered. */
export const STORAGE_KEY = 'kylocalserve.port';

function tell(fn) {
  if (fn) {
    try { fn(); } catch (e) { /* a broken handler must not break the search */ }
  }
}

// One search of the range. `k` is the client: exchange, reach, storage, nextTaskId, env, found.
// `onHeld` hears of the first probe that got no answer in time. stop() ends it with `stopped`.
function searchPorts(k, c, onHeld) {
  let remembered = null;
  try { remembered = k.storage && k.storage.getItem(STORAGE_KEY); } catch (e) { /* ignore */ }
  let order = probeOrder(c.firstPort, c.lastPort, remembered);
  const hasRemembered = remembered !== null && remembered !== undefined && order[0] === Number(remembered);
  // The host nearly always sits on the remembered port or the range's first: trying those alone
  // first finds it with one probe, and spares the console a failed load for every closed port.
  // A closed port fails at once and passes on to the next; one that stays silent for its window
  // (the remembered port's is longer: it answered last time) opens the wide search.
  const leadCount = Math.min(order.length, (hasRemembered ? 1 : 0) + Math.max(0, c.leadPorts));
  let stop = null;

  const promise = new Promise(function (resolve, reject) {
    let next = 0;
    let inFlight = 0;
    let fresh = 0;
    let leading = false;
    let probes = 0;
    const failures = {};
    let settled = false;
    const aborter = typeof AbortController === 'function' ? new AbortController() : null;
    const deadline = setTimeout(function () { giveUp('within ' + c.connectTimeoutMs + ' ms'); }, c.connectTimeoutMs);
    let headStart = null;
    // A port that accepted but answered too slowly may be a host that is starting up or
    // starved: it gets one more try, twice as long, once every port has had its first.
    let slow = [];
    let retried = false;

    function end() {
      settled = true;
      clearTimeout(deadline);
      clearTimeout(headStart);
      if (aborter) aborter.abort();
    }
    stop = function () {
      if (settled) return;
      end();
      reject(KylocalserveError('stopped', 'stopped'));
    };
    function giveUp(when) {
      if (settled) return;
      end();
      if (!retried && slow.length) failures.timeout = (failures.timeout || 0) + slow.length;
      if (inFlight) failures['without an answer yet'] = inFlight;
      const tally = Object.keys(failures).map(function (f) { return failures[f] + ' ' + f; }).join(', ');
      reject(KylocalserveError('not-found',
        'no kylocalserve host answered on ' + HOST + ' ports ' + c.firstPort + '-' + c.lastPort + ' ' + when +
        ' (' + probes + ' probed' + (tally ? ': ' + tally : '') + '). Likely causes: ' + listCauses(likelyCauses(k.env())),
        { probes }));
    }
    // `direct`: the script load alone, without the first look (the search's first probe).
    function probe(p, direct) {
      inFlight++;
      fresh++;
      probes++;
      // A port that has not answered within staleMs is most likely silent; an abortable probe
      // of it may stay open without holding up the next ones, which is what makes a hundred
      // silent ports cost about a second. Script loads cannot be taken back: they keep their place.
      let counted = true;
      const uncount = function () {
        if (!counted) return false;
        counted = false;
        fresh--;
        return true;
      };
      const staleTimer = k.reach && !direct ? setTimeout(function () {
        if (uncount() && !settled && !leading) fill();
      }, c.staleMs) : null;
      const cmd = buildCommand('is_installed', {}, k.nextTaskId());
      const ms = retried ? 2 * c.probeTimeoutMs : c.probeTimeoutMs;
      const signal = aborter && aborter.signal;
      const ask = function () { return k.exchange(p, cmd, ms, { quiet: true, signal }); };
      // First whether the port answers HTTP at all; only then the script load that reads it.
      const asked = k.reach && !direct
        ? k.reach(requestUrl(p, encodeCommand(cmd)), ms, signal).then(function () {
          if (settled) throw KylocalserveError('stopped', 'stopped');
          return ask();
        })
        : ask();
      asked.then(function (ans) {
        if (settled || ans.code !== CODES.OK || typeof ans.client_version !== 'string') {
          if (!settled) failures['other answers'] = (failures['other answers'] || 0) + 1;
          return;
        }
        end();
        resolve(k.found(p, cmd, ans, probes));
      }, function (e) {
        if (settled) return;
        // A host answered, and it does not serve this page: searching on would find nothing better.
        if (e.code === 'refused-origin') {
          end();
          reject(e);
          return;
        }
        if (e.code === 'timeout' && onHeld) onHeld();
        if (e.code === 'timeout' && !retried) slow.push(p);
        else failures[e.code] = (failures[e.code] || 0) + 1;
      }).then(function () {
        inFlight--;
        clearTimeout(staleTimer);
        uncount();
        if (settled) return;
        if (next >= order.length && inFlight === 0 && slow.length && !retried) {
          retried = true;
          order = slow;
          slow = [];
          next = 0;
        }
        if (next >= order.length && inFlight === 0) giveUp('(every port tried)');
        else if (leading) lead();
        else fill();
      });
    }
    function lead() {
      clearTimeout(headStart);
      if (next >= leadCount) { fill(); return; }
      leading = true;
      const windowMs = next === 0 && hasRemembered ? c.headStartMs : c.leadMs;
      // The first port is most likely the host's: its script load straight away halves the time
      // to connect. Should it be silent, that one load stays open until the port lets go of it.
      const first = next === 0;
      probe(order[next++], first);
      if (!settled) headStart = setTimeout(fill, Math.min(windowMs, c.probeTimeoutMs));
    }
    function fill() {
      clearTimeout(headStart);
      leading = false;
      while (!settled && fresh < c.batchSize && (!k.reach || inFlight < c.maxInFlight) && next < order.length) {
        probe(order[next++]);
      }
    }
    lead();
  });
  return { promise, stop };
}

// While the browser asks its user, a search that ends empty is no answer: wait for the user's,
// bounded, and on a grant search afresh at once (a request the prompt held may never be released).
// The page hears of the prompt at the first request it holds.
function searchWhileAsking(k, c, status) {
  return new Promise(function (resolve, reject) {
    let current = null;
    let settled = false;
    let told = false;
    const notify = function () {
      if (told) return;
      told = true;
      tell(c.onLocalNetworkPrompt);
    };
    const wait = setTimeout(function () { finish(reject, unansweredError(c.localNetworkTimeoutMs)); },
      c.localNetworkTimeoutMs);
    function finish(fn, v) {
      if (settled) return;
      settled = true;
      clearTimeout(wait);
      status.removeEventListener('change', onChange);
      if (current) current.stop();
      fn(v);
    }
    function run(onHeld) {
      const s = searchPorts(k, c, onHeld);
      current = s;
      s.promise.then(function (r) { finish(resolve, r); }, function (e) {
        if (settled || s !== current) return;
        if (status.state === 'denied') finish(reject, deniedError(k.env()));
        // A browser that asks holds the request until the answer; where every port failed at
        // once, no prompt is open (Firefox asks only once a port accepted the connection).
        else if (e.code !== 'not-found' || status.state === 'granted' || !told) finish(reject, e);
      });
    }
    function onChange() {
      if (settled) return;
      if (status.state === 'granted') {
        clearTimeout(wait);
        if (current) current.stop();
        run(null);
      } else if (status.state === 'denied') {
        finish(reject, deniedError(k.env()));
      }
    }
    status.addEventListener('change', onChange);
    run(notify);
  });
}

/**
 * The whole of connect(): no permission to mind (a page on this machine, a browser without it, or
 * granted) is a plain search; denied refuses at once, without a request.
 */
export function findHost(k, c) {
  return localNetworkStatus(k.permissions, k.env()).then(function (status) {
    if (!status || status.state === 'granted') return searchPorts(k, c, null).promise;
    if (status.state === 'denied') throw deniedError(k.env());
    return searchWhileAsking(k, c, status);
  });
}
