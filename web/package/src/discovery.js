// SPDX-License-Identifier: MIT
// Finding the host: the range's first ports, one at a time, then the whole range, widening as
// closed ports fail; under the local-network permission, wait for the user's answer and probe afresh
// once it is given.
import { KylocalserveError, quietly, stoppedError } from './errors.js';
import { CODES, buildCommand, encodeCommand } from './codec.js';
import { HOST, probeOrder, requestUrl } from './ids.js';
import { likelyCauses, listCauses } from './causes.js';
import { localNetworkStatus, deniedError, unansweredError } from './permission.js';

/**
 * How many fresh probes may be in flight once `closed` ports failed at once. The host nearly
 * always sits on one of the range's first ports, past a few closed ones at most (a former
 * instance gone, a port taken and freed): those go one at a time, each costing a failed load in
 * the console. Once `alone` + 2 ports failed so the search widens to two, doubling every two more,
 * up to `batch`. Silent ports widen it at once: they cost time, not console lines.
 */
function searchWidth(closed, alone, batch) {
  if (alone <= 0) return batch;
  return Math.min(batch, Math.pow(2, Math.max(0, Math.floor((closed - alone) / 2))));
}

// One search of the range. `k` is the client: exchange, reach, nextTaskId, env, found.
// `onHeld` hears of the first probe that got no answer in time. stop() ends it with `stopped`.
function searchPorts(k, c, onHeld) {
  let order = probeOrder(c.firstPort, c.lastPort);
  // The first ports, one at a time: the first one's script load at once (the host is nearly
  // always there, and then it is the only request); a port that stays silent for its window
  // opens the wide search.
  const leadCount = Math.min(order.length, Math.max(0, c.leadPorts));
  // Closed ports before the search widens: the lead and two more.
  const alone = leadCount > 0 ? leadCount + 1 : 0;
  let stop = null;

  const promise = new Promise((resolve, reject) => {
    let next = 0;
    let inFlight = 0;
    let fresh = 0;
    let leading = false;
    let probes = 0;
    let closed = 0;
    let silentSeen = false;
    // Ports that answered HTTP and whose script load is on its way: the host, most likely, so
    // no new probe starts until it told (for at most staleMs).
    let answering = 0;
    const failures = {};
    let settled = false;
    const aborter = new AbortController();
    const deadline = setTimeout(() => { giveUp('within ' + c.connectTimeoutMs + ' ms'); }, c.connectTimeoutMs);
    let leadTimer = null;
    // A port that accepted but answered too slowly may be a host that is starting up or
    // starved: it gets one more try, twice as long, once every port has had its first.
    let slow = [];
    let retried = false;

    function end() {
      settled = true;
      clearTimeout(deadline);
      clearTimeout(leadTimer);
      aborter.abort();
    }
    stop = () => {
      if (settled) return;
      end();
      reject(stoppedError());
    };
    function giveUp(when) {
      if (settled) return;
      end();
      if (!retried && slow.length) failures.timeout = (failures.timeout || 0) + slow.length;
      if (inFlight) failures['without an answer yet'] = inFlight;
      const tally = Object.keys(failures).map((f) => { return failures[f] + ' ' + f; }).join(', ');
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
      const uncount = () => {
        if (!counted) return false;
        counted = false;
        fresh--;
        return true;
      };
      const staleTimer = k.reach && !direct ? setTimeout(() => {
        silentSeen = true;
        if (uncount() && !settled && !leading) fill();
      }, c.staleMs) : null;
      const cmd = buildCommand('is_installed', {}, k.nextTaskId());
      const ms = retried ? 2 * c.probeTimeoutMs : c.probeTimeoutMs;
      const signal = aborter.signal;
      const ask = () => { return k.exchange(p, cmd, ms, { quiet: true, signal }); };
      // First whether the port answers HTTP at all; only then the script load that reads it.
      const asked = k.reach && !direct
        ? k.reach(requestUrl(p, encodeCommand(cmd)), ms, signal).then(() => {
          if (settled) throw stoppedError();
          answering++;
          let held = true;
          // The probe's own end starts the next ones; a slow answer lets them start sooner.
          const release = () => {
            if (held) answering--;
            held = false;
            clearTimeout(hold);
          };
          const hold = setTimeout(() => {
            release();
            if (!settled && !leading) fill();
          }, c.staleMs);
          return ask().then((ans) => { release(); return ans; }, (e) => { release(); throw e; });
        })
        : ask();
      asked.then((ans) => {
        if (settled || ans.code !== CODES.OK || typeof ans.client_version !== 'string') {
          if (!settled) failures['other answers'] = (failures['other answers'] || 0) + 1;
          return;
        }
        end();
        resolve(k.found(p, cmd, ans, probes));
      }, (e) => {
        if (settled) return;
        // A host answered, and it does not serve this page: searching on would find nothing better.
        if (e.code === 'refused-origin') {
          end();
          reject(e);
          return;
        }
        if (e.code === 'timeout' && onHeld) onHeld();
        if (e.code === 'load-failed') closed++;
        // Another user's host (or one behind a proxy): not this page's; search on past it.
        // refused-peer, another user's host (or one behind a proxy), is not this page's: search on.
        if (e.code === 'timeout' && !retried) slow.push(p);
        else failures[e.code] = (failures[e.code] || 0) + 1;
      }).then(() => {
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
      clearTimeout(leadTimer);
      if (next >= leadCount) { fill(); return; }
      leading = true;
      // The first port is most likely the host's: its script load straight away halves the time
      // to connect. Should it be silent, that one load stays open until the port lets go of it.
      const first = next === 0;
      probe(order[next++], first);
      if (!settled) leadTimer = setTimeout(widen, Math.min(c.leadMs, c.probeTimeoutMs));
    }
    // A port silent for its window: silent ports are best passed many at once.
    function widen() {
      silentSeen = true;
      fill();
    }
    function fill() {
      clearTimeout(leadTimer);
      leading = false;
      const width = silentSeen ? c.batchSize : searchWidth(closed, alone, c.batchSize);
      while (!settled && !answering && fresh < width && (!k.reach || inFlight < c.maxInFlight) && next < order.length) {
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
  let stop = null;
  const promise = new Promise((resolve, reject) => {
    let current = null;
    let settled = false;
    let told = false;
    const notify = () => {
      if (told) return;
      told = true;
      quietly(c.onLocalNetworkPrompt);
    };
    const wait = setTimeout(() => { finish(reject, unansweredError(c.localNetworkTimeoutMs)); },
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
      s.promise.then((r) => { finish(resolve, r); }, (e) => {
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
    stop = () => { finish(reject, stoppedError()); };
    run(notify);
  });
  return { promise, stop };
}

/**
 * The whole of connect(): no permission to mind (a page on this machine, a browser without it, or
 * granted) is a plain search; denied refuses at once, without a request. Returns
 * {promise, stop}; stop() ends the search and its probes with `stopped`.
 */
export function findHost(k, c) {
  let current = null;
  let stopped = false;
  const promise = localNetworkStatus(k.permissions, k.env()).then((status) => {
    if (stopped) throw stoppedError();
    if (status && status.state === 'denied') throw deniedError(k.env());
    current = !status || status.state === 'granted' ? searchPorts(k, c, null) : searchWhileAsking(k, c, status);
    return current.promise;
  });
  return {
    promise,
    stop() {
      stopped = true;
      if (current) current.stop();
    },
  };
}
