// SPDX-License-Identifier: MIT
/* kylocalserve.js: the page side of kylocalserve, no dependencies.
 *
 * How to load it (one file of code, two doors):
 *  - Plain script: <script src="kylocalserve.js"></script> defines one global, `kylocalserve`.
 *  - ES module: import {connect, send, watchFolder} from './kylocalserve.mjs'.
 *    A file cannot be a classic script and a module at once (`export` is a syntax error in a
 *    script), so kylocalserve.mjs imports this file for its side effect and re-exports the
 *    global's members. That works because this file is valid strict-mode module code that
 *    touches nothing but globalThis. Loading both ways in one page keeps the first instance.
 *  - Node (tests): require('./kylocalserve.js') returns the same object; the transport is
 *    injectable there, since Node has no script elements.
 *
 * Why script elements: the host offers no CORS, so fetch() could send but never read the
 * answer. A JSONP call through <script src="http://127.0.0.1:PORT/?params=..&callback=.."> can.
 *
 * Why the search probes with fetch() first: a program in the port range may accept a connection
 * and never answer. A script load cannot be taken back (removing its element leaves the request
 * in flight), and Chromium lets a page have only about ten low-priority loads in flight, so ten
 * such ports would block every later load of the page. An aborted fetch() closes its connection
 * in every browser; only a port that answered HTTP at all gets the script load that reads it.
 */
(function (root) {
  'use strict';
  var existing = root.kylocalserve && root.kylocalserve.createClient ? root.kylocalserve : null;
  if (existing) {
    if (typeof module === 'object' && module && module.exports) module.exports = existing;
    return;
  }

  var HOST = '127.0.0.1';
  var PORT_FIRST = 10301;
  var PORT_LAST = 11300;
  var STORAGE_KEY = 'kylocalserve.port';

  var CODES = Object.freeze({
    OK: 0, BUSY: -1, INVALID_COMMAND: -2, MISSING_FIELD: -3, MONITOR_TIMEOUT: -5, UNKNOWN: -6
  });

  // The answers that are plain text, not JSON.
  var REFUSALS = {
    'no support req from law-breaker': {
      code: 'refused-peer',
      message: 'the host refused the request because it did not come from 127.0.0.1 ' +
        '("no support req from law-breaker"); a proxy or a non-loopback route sits between ' +
        'the browser and the host'
    },
    'no support HTTP METHOD': {
      code: 'refused-method',
      message: 'the host refused the HTTP method ("no support HTTP METHOD"); it serves GET and POST only'
    },
    'no support page origin': {
      code: 'refused-origin',
      message: 'the page\'s origin is not allowed by the host ("no support page origin"): the host serves ' +
        'only the page origins it lists, and also refuses a page whose browser sends neither Origin nor Referer'
    }
  };

  function KylocalserveError(code, message, extra) {
    var e = new Error(message);
    Object.setPrototypeOf(e, KylocalserveError.prototype);
    e.name = 'KylocalserveError';
    e.code = code;
    if (extra) for (var k in extra) e[k] = extra[k];
    return e;
  }
  KylocalserveError.prototype = Object.create(Error.prototype, {
    constructor: { value: KylocalserveError, writable: true, configurable: true }
  });

  // ---- encoding -------------------------------------------------------------------------

  function bytesToBase64(bytes) {
    var bin = '';
    for (var i = 0; i < bytes.length; i += 0x8000) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(bin);
  }

  function buildCommand(name, data, taskId) {
    return { 'function': name, task_id: taskId, data: data === undefined ? {} : data };
  }

  // Command object -> JSON -> UTF-8 -> base64.
  function encodeCommand(command) {
    return bytesToBase64(new TextEncoder().encode(JSON.stringify(command)));
  }

  // Standard alphabet, padded: the host sends nothing else, so anything looser is garbled.
  var BASE64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;

  function preview(v) {
    var s = typeof v === 'string' ? v : String(v);
    return JSON.stringify(s.length > 60 ? s.slice(0, 60) + '…' : s);
  }

  function garbled(why, extra) {
    return KylocalserveError('garbled', 'garbled answer: ' + why, extra);
  }

  // Answer base64 -> bytes -> UTF-8 (strict) -> JSON object; refusals become errors.
  function decodeAnswer(b64) {
    if (typeof b64 !== 'string') throw garbled('the callback got ' + typeof b64 + ', not base64 text');
    if (!BASE64_RE.test(b64)) throw garbled('not padded standard base64: ' + preview(b64));
    var bin = atob(b64);
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    var text;
    try {
      text = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true }).decode(bytes);
    } catch (e) {
      throw garbled('the decoded bytes are not valid UTF-8');
    }
    if (Object.prototype.hasOwnProperty.call(REFUSALS, text)) {
      var r = REFUSALS[text];
      throw KylocalserveError(r.code, r.message, { text: text });
    }
    var value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      throw garbled('not JSON: ' + preview(text), { text: text });
    }
    if (value === null || typeof value !== 'object' || Array.isArray(value)) {
      throw garbled('JSON but not an object: ' + preview(text), { text: text });
    }
    return value;
  }

  // ---- names and ids --------------------------------------------------------------------

  function randomToken() {
    var c = root.crypto;
    if (c && c.getRandomValues) {
      var a = new Uint32Array(2);
      c.getRandomValues(a);
      return a[0].toString(36) + a[1].toString(36);
    }
    return Math.floor(Math.random() * 0x7fffffff).toString(36);
  }

  // A fresh global per call, so a late answer can never reach another call's promise.
  function callbackName(session, seq) {
    return '__kylocalserve_' + session + '_' + seq;
  }

  // The host accepts a watch only when its task id is greater AS TEXT than the last one it
  // accepted. Fixed-width decimal of (milliseconds * 1000 + counter) sorts as text the same
  // as by number, keeps rising across reloads of the page, and within one page never repeats.
  var TASK_ID_WIDTH = 16;
  function createTaskIds(now) {
    var last = 0;
    return function nextTaskId() {
      var v = Math.max(Math.floor(now()) * 1000, last + 1);
      last = v;
      var s = String(v);
      while (s.length < TASK_ID_WIDTH) s = '0' + s;
      return s;
    };
  }

  function requestUrl(port, b64, cbName) {
    return 'http://' + HOST + ':' + port + '/?params=' + encodeURIComponent(b64) +
      (cbName ? '&callback=' + encodeURIComponent(cbName) : '');
  }

  // The remembered port first, then the range in ascending order without it.
  function probeOrder(first, last, remembered) {
    var order = [];
    var r = Number(remembered);
    var hasR = Number.isInteger(r) && r >= first && r <= last;
    if (hasR) order.push(r);
    for (var p = first; p <= last; p++) if (!hasR || p !== r) order.push(p);
    return order;
  }

  // ---- why a load failed ----------------------------------------------------------------

  function isLoopbackName(h) {
    return h === 'localhost' || h === '[::1]' || h === '::1' || /^127\.\d+\.\d+\.\d+$/.test(h) ||
      /\.localhost$/.test(h);
  }

  function pageEnv(r) {
    var env = { protocol: '', hostname: '', framed: false, crossOriginFrame: false };
    try {
      env.protocol = r.location.protocol;
      env.hostname = r.location.hostname;
    } catch (e) { /* no location: not a page */ }
    try {
      env.framed = r.top !== r;
      if (env.framed) void r.top.location.href;
    } catch (e) {
      env.crossOriginFrame = true;
    }
    return env;
  }

  // A failed script load says nothing about its cause; name what it most likely is, most
  // specific to this page first.
  function likelyCauses(env) {
    var c = [];
    var localPage = isLoopbackName(env.hostname || '') || env.protocol === 'file:';
    if (env.protocol === 'http:' && !localPage) {
      c.push('this page is plain http from a non-local address: Chrome 142+ refuses its loads ' +
        'from 127.0.0.1 without asking; serve the page over https');
    }
    if (env.crossOriginFrame) {
      c.push('this page runs in a cross-origin iframe: the embedding page must give it ' +
        'allow="loopback-network" (older Chrome: allow="local-network-access")');
    }
    c.push('the kylocalserve host is not running, so nothing listens on the port');
    if (!localPage) {
      c.push('the browser\'s local network access prompt (Chrome 142+, "loopback network" in ' +
        'Chrome 145+, Firefox 144+ rolling out) was declined or not yet answered; it is asked once per site');
    }
    c.push('an extension, proxy or policy blocks requests to 127.0.0.1');
    c.push('the browser already holds its six connections to that port (keep at most one folder watch open)');
    return c;
  }

  function loadFailedMessage(port, causes) {
    return 'could not load an answer from http://' + HOST + ':' + port + '/ (browsers do not ' +
      'say why). Likely causes: ' + causes.map(function (s, i) { return '(' + (i + 1) + ') ' + s; }).join('; ');
  }

  // ---- transport --------------------------------------------------------------------------

  // A call that gave up leaves a silent stand-in for its callback until its request really
  // ends: Chromium still loads and runs a script whose element was removed, so a late answer
  // would otherwise throw a ReferenceError into the page. Bounded, should the request hang.
  var LATE_ANSWER_GRACE_MS = 300000;

  function retireCallback(r, name, el) {
    var grace = null;
    var stand = function () { drop(); };
    function drop() {
      clearTimeout(grace);
      el.onload = el.onerror = null;
      dropCallback(r, name, stand);
    }
    stand.late = true;
    r[name] = stand;
    el.onload = el.onerror = drop;
    grace = setTimeout(drop, LATE_ANSWER_GRACE_MS);
  }

  function dropCallback(r, name, expected) {
    if (expected && r[name] !== expected) return;
    try { delete r[name]; } catch (e) { r[name] = undefined; }
  }

  // One script element and one global per call; the element goes when the call ends, and
  // the global with it, or with its request when the call gave up before the answer came.
  function scriptLoad(r, url, name, timeoutMs, signal) {
    return new Promise(function (resolve, reject) {
      var doc = r.document;
      if (!doc) {
        reject(KylocalserveError('load-failed', 'no document: the client talks to the host through script elements'));
        return;
      }
      var el = doc.createElement('script');
      var done = false;
      var timer = null;
      function finish(fn, v, pending) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        el.onload = el.onerror = null;
        if (el.parentNode) el.parentNode.removeChild(el);
        if (pending) retireCallback(r, name, el);
        else dropCallback(r, name);
        fn(v);
      }
      function onAbort() { finish(reject, KylocalserveError('stopped', 'stopped before the host answered'), true); }
      r[name] = function (arg) { finish(resolve, arg); };
      el.onerror = function () { finish(reject, KylocalserveError('load-failed', 'script load failed')); };
      // Runs after the script did; a body that never called back is not this host's answer.
      el.onload = function () { finish(reject, garbled('the answer ran as a script but did not call back')); };
      timer = setTimeout(function () {
        finish(reject, KylocalserveError('timeout', 'no answer within ' + timeoutMs + ' ms'), true);
      }, timeoutMs);
      if (signal) {
        if (signal.aborted) { onAbort(); return; }
        signal.addEventListener('abort', onAbort);
      }
      el.async = true;
      // A host that lists the pages it serves knows a script load's page only by its Referer: send
      // the origin even where the page's own policy would send none (it sends no more than that).
      el.referrerPolicy = 'origin';
      el.src = url;
      (doc.head || doc.documentElement).appendChild(el);
    });
  }

  // Whether anything answers HTTP on the port: resolves when response headers came, rejects with
  // load-failed (nothing listens, or the browser refused) or timeout. An opaque answer is all
  // no-cors gives, and all it takes; the abort on time-out or on `signal` closes the connection.
  function fetchReach(r) {
    return function reach(url, timeoutMs, signal) {
      var ac = new AbortController();
      var why = null;
      var timer = setTimeout(function () { why = 'timeout'; ac.abort(); }, timeoutMs);
      function onAbort() { why = why || 'stopped'; ac.abort(); }
      if (signal) {
        if (signal.aborted) onAbort();
        else signal.addEventListener('abort', onAbort);
      }
      function done() {
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
      }
      return r.fetch(url, { mode: 'no-cors', cache: 'no-store', credentials: 'omit', signal: ac.signal })
        .then(function () { done(); }, function () {
          done();
          if (why === 'timeout') throw KylocalserveError('timeout', 'no answer within ' + timeoutMs + ' ms');
          if (why === 'stopped') throw KylocalserveError('stopped', 'stopped');
          throw KylocalserveError('load-failed', 'nothing answered');
        });
    };
  }

  function safeStorage(r) {
    try {
      var s = r.localStorage;
      if (s) return s;
    } catch (e) { /* sandboxed frame or storage disabled */ }
    return null;
  }

  // ---- the client -----------------------------------------------------------------------

  var DEFAULTS = {
    firstPort: PORT_FIRST,
    lastPort: PORT_LAST,
    batchSize: 16,           // fresh probes in flight at once (all of them for a page's own load)
    staleMs: 100,            // a fetch probe older than this no longer holds a place in the batch
    maxInFlight: 200,        // fetch probes in flight at once, fresh or not
    probeTimeoutMs: 1500,    // a port that accepts but never answers costs this much
    connectTimeoutMs: 4500,  // bound for the whole search: one round and the slow ports' retry
    headStartMs: 250,        // the remembered port gets this long alone
    timeoutMs: 20000,        // one command
    watchTimeoutMs: 300000,  // the host itself gives up a watch after about 240 s
    maxWatchRounds: 100000
  };

  function createClient(options) {
    var o = {};
    var k;
    for (k in DEFAULTS) o[k] = DEFAULTS[k];
    for (k in options || {}) if (options[k] !== undefined) o[k] = options[k];

    var load = o.load || function (url, name, ms, signal) { return scriptLoad(root, url, name, ms, signal); };
    // A transport of the page's own gets no fetch probes unless it brings its own `reach`.
    var reach = o.reach !== undefined ? o.reach
      : !o.load && root.window === root && typeof root.fetch === 'function' &&
        typeof AbortController === 'function' ? fetchReach(root) : null;
    var storage = o.storage !== undefined ? o.storage : safeStorage(root);
    var nextTaskId = o.nextTaskId || createTaskIds(o.now || Date.now);
    var env = o.env || function () { return pageEnv(root); };
    var session = o.session || randomToken();
    var seq = 0;
    var port = null;
    var connecting = null;
    var activeWatch = null;

    function report(x) {
      if (o.onExchange) {
        try { o.onExchange(x); } catch (e) { /* a broken logger must not break the call */ }
      }
    }
    function reportSend(x) {
      if (o.onSend) {
        try { o.onSend(x); } catch (e) { /* a broken logger must not break the call */ }
      }
    }

    function exchange(p, command, timeoutMs, opt) {
      opt = opt || {};
      var name = callbackName(session, ++seq);
      var url = requestUrl(p, encodeCommand(command), name);
      if (!opt.quiet) reportSend({ port: p, command: command });
      return load(url, name, timeoutMs, opt.signal).then(decodeAnswer).then(function (answer) {
        if (!opt.quiet) report({ port: p, command: command, answer: answer });
        return answer;
      }, function (e) {
        if (!(e && e.code)) e = KylocalserveError('load-failed', String(e && e.message || e));
        if (e.code === 'load-failed') e.message = loadFailedMessage(p, likelyCauses(env()));
        e.port = p;
        e.command = command;
        if (!opt.quiet) report({ port: p, command: command, error: e });
        throw e;
      });
    }

    function connect(copt) {
      if (connecting) return connecting;
      var c = {};
      for (k in o) c[k] = o[k];
      for (k in copt || {}) if (copt[k] !== undefined) c[k] = copt[k];
      var remembered = null;
      try { remembered = storage && storage.getItem(STORAGE_KEY); } catch (e) { /* ignore */ }
      var order = probeOrder(c.firstPort, c.lastPort, remembered);
      var hasRemembered = remembered !== null && remembered !== undefined && order[0] === Number(remembered);

      connecting = new Promise(function (resolve, reject) {
        var next = 0;
        var inFlight = 0;
        var fresh = 0;
        var headStartPending = false;
        var probes = 0;
        var failures = {};
        var settled = false;
        var aborter = typeof AbortController === 'function' ? new AbortController() : null;
        var deadline = setTimeout(function () { giveUp('within ' + c.connectTimeoutMs + ' ms'); }, c.connectTimeoutMs);
        var headStart = null;

        function end() {
          settled = true;
          clearTimeout(deadline);
          clearTimeout(headStart);
          if (aborter) aborter.abort();
          connecting = null;
        }
        function giveUp(when) {
          if (settled) return;
          end();
          if (!retried && slow.length) failures.timeout = (failures.timeout || 0) + slow.length;
          if (inFlight) failures['without an answer yet'] = inFlight;
          var tally = Object.keys(failures).map(function (f) { return failures[f] + ' ' + f; }).join(', ');
          reject(KylocalserveError('not-found',
            'no kylocalserve host answered on ' + HOST + ' ports ' + c.firstPort + '-' + c.lastPort + ' ' + when +
            ' (' + probes + ' probed' + (tally ? ': ' + tally : '') + '). Likely causes: ' +
            likelyCauses(env()).map(function (s, i) { return '(' + (i + 1) + ') ' + s; }).join('; '),
            { probes: probes }));
        }
        // A port that accepted but answered too slowly may be a host that is starting up or
        // starved: it gets one more try, twice as long, once every port has had its first.
        var slow = [];
        var retried = false;
        function probe(p) {
          inFlight++;
          fresh++;
          probes++;
          // A port that has not answered within staleMs is most likely silent; an abortable probe
          // of it may stay open without holding up the next ones, which is what makes a hundred
          // silent ports cost about a second. Script loads cannot be taken back: they keep their place.
          var counted = true;
          var uncount = function () {
            if (!counted) return false;
            counted = false;
            fresh--;
            return true;
          };
          var staleTimer = reach ? setTimeout(function () {
            if (uncount() && !settled && !headStartPending) fill();
          }, c.staleMs) : null;
          var cmd = buildCommand('is_installed', {}, nextTaskId());
          var ms = retried ? 2 * c.probeTimeoutMs : c.probeTimeoutMs;
          var signal = aborter && aborter.signal;
          var ask = function () { return exchange(p, cmd, ms, { quiet: true, signal: signal }); };
          // First whether the port answers HTTP at all; only then the script load that reads it.
          var asked = reach
            ? reach(requestUrl(p, encodeCommand(cmd)), ms, signal).then(function () {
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
            port = p;
            try { if (storage) storage.setItem(STORAGE_KEY, String(p)); } catch (e) { /* ignore */ }
            report({ port: p, command: cmd, answer: ans });
            resolve({ port: p, clientVersion: ans.client_version, probes: probes, answer: ans });
          }, function (e) {
            if (settled) return;
            // A host answered, and it does not serve this page: searching on would find nothing better.
            if (e.code === 'refused-origin') {
              end();
              reject(e);
              return;
            }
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
              next = 0;
            }
            if (next >= order.length && inFlight === 0) giveUp('(every port tried)');
            else fill();
          });
        }
        function fill() {
          clearTimeout(headStart);
          headStartPending = false;
          while (!settled && fresh < c.batchSize && (!reach || inFlight < c.maxInFlight) && next < order.length) {
            probe(order[next++]);
          }
        }
        if (hasRemembered) {
          headStartPending = true;
          probe(order[next++]);
          headStart = setTimeout(fill, Math.min(c.headStartMs, c.probeTimeoutMs));
        } else {
          fill();
        }
      });
      return connecting;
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
          '; try again in a moment', { answer: answer });
    }

    // A failed load may mean the host moved to another port: find it again next time.
    function forgetOnLoadFailure(e) {
      if (e && e.code === 'load-failed') port = null;
      throw e;
    }

    function send(name, data, sopt) {
      sopt = sopt || {};
      return ensurePort().then(function (p) {
        var cmd = buildCommand(name, data, sopt.taskId !== undefined ? sopt.taskId : nextTaskId());
        return exchange(p, cmd, sopt.timeoutMs || o.timeoutMs).then(function (answer) {
          if (answer.code === CODES.BUSY) throw busyError(answer, false);
          return answer;
        }, forgetOnLoadFailure);
      });
    }

    function watchFolder(path, wopt) {
      wopt = wopt || {};
      var loop = !!(wopt.loop || wopt.onChange);
      var maxRounds = wopt.maxRounds || o.maxWatchRounds;
      var aborter = typeof AbortController === 'function' ? new AbortController() : null;
      var stopReason = null;
      var finishLoop = null;
      var rounds = 0;
      if (activeWatch) activeWatch.stop('replaced');

      function oneRound() {
        return ensurePort().then(function (p) {
          if (stopReason) throw KylocalserveError('stopped', 'stopped');
          rounds++;
          var cmd = buildCommand('path_change_monitor', { target_path: path }, nextTaskId());
          return exchange(p, cmd, wopt.timeoutMs || o.watchTimeoutMs, { signal: aborter && aborter.signal });
        }).then(function (answer) {
          if (answer.code === CODES.OK) return { changed: true, reason: 'changed', answer: answer };
          if (answer.code === CODES.MONITOR_TIMEOUT) return { changed: false, reason: 'timeout', answer: answer };
          if (answer.code === CODES.BUSY) throw busyError(answer, true);
          throw KylocalserveError('unexpected-answer', 'unexpected answer to a folder watch: ' +
            JSON.stringify(answer), { answer: answer });
        }, forgetOnLoadFailure);
      }

      var promise = new Promise(function (resolve, reject) {
        finishLoop = resolve;
        function step() {
          oneRound().then(function (r) {
            if (!loop) { resolve(r); return; }
            try {
              if (r.changed) wopt.onChange && wopt.onChange(r.answer);
              else wopt.onTimeout && wopt.onTimeout(r.answer);
            } catch (e) { /* a failing handler must not end the watch */ }
            if (stopReason) return;
            if (rounds >= maxRounds) { stop('max-rounds'); return; }
            step();
          }, function (e) {
            if (stopReason && e.code === 'stopped') return;
            if (activeWatch === handle) activeWatch = null;
            reject(e);
          });
        }
        step();
      });

      function stop(reason) {
        if (stopReason) return;
        stopReason = reason || 'stopped';
        if (activeWatch === handle) activeWatch = null;
        if (aborter) aborter.abort();
        finishLoop({ changed: false, reason: stopReason, stopped: true, rounds: rounds });
      }
      var handle = { stop: stop };
      activeWatch = handle;
      promise.then(function () { if (activeWatch === handle) activeWatch = null; }, function () {});
      promise.stop = function () { stop('stopped'); };
      return promise;
    }

    return {
      connect: connect,
      send: send,
      watchFolder: watchFolder,
      get port() { return port; },
      forgetPort: function () {
        port = null;
        try { if (storage) storage.removeItem(STORAGE_KEY); } catch (e) { /* ignore */ }
      }
    };
  }

  var defaultClient = null;
  function client() { return defaultClient || (defaultClient = createClient()); }

  var api = {
    version: '1.0.0',
    HOST: HOST,
    PORT_FIRST: PORT_FIRST,
    PORT_LAST: PORT_LAST,
    CODES: CODES,
    KylocalserveError: KylocalserveError,
    createClient: createClient,
    connect: function (opt) { return client().connect(opt); },
    send: function (name, data, opt) { return client().send(name, data, opt); },
    watchFolder: function (path, opt) { return client().watchFolder(path, opt); },
    // Pure parts, exposed for tests and for pages that build their own transport.
    buildCommand: buildCommand,
    encodeCommand: encodeCommand,
    decodeAnswer: decodeAnswer,
    callbackName: callbackName,
    createTaskIds: createTaskIds,
    requestUrl: requestUrl,
    probeOrder: probeOrder,
    likelyCauses: likelyCauses,
    pageEnv: pageEnv
  };

  root.kylocalserve = api;
  if (typeof module === 'object' && module && module.exports) module.exports = api;
})(globalThis);
