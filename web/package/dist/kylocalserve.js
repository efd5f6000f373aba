// SPDX-License-Identifier: MIT
// kylocalserve 0.10.0, classic script: <script src> defines the global kylocalserve. Generated from src/ by tools/build-client.mjs: edit src/, not this file.
(() => {
  var __defProp = Object.defineProperty;
  var __export = (target, all) => {
    for (var name in all)
      __defProp(target, name, { get: all[name], enumerable: true });
  };

  // package/src/index.js
  var index_exports = {};
  __export(index_exports, {
    CODES: () => CODES,
    HOST: () => HOST,
    KylocalserveError: () => KylocalserveError,
    PORT_FIRST: () => PORT_FIRST,
    PORT_LAST: () => PORT_LAST,
    buildCommand: () => buildCommand,
    callbackName: () => callbackName,
    connect: () => connect,
    createClient: () => createClient,
    createTaskIds: () => createTaskIds,
    decodeAnswer: () => decodeAnswer,
    encodeCommand: () => encodeCommand,
    likelyCauses: () => likelyCauses,
    pageEnv: () => pageEnv,
    probeOrder: () => probeOrder,
    requestUrl: () => requestUrl,
    send: () => send,
    version: () => version,
    watchFolder: () => watchFolder2
  });

  // package/src/errors.js
  function KylocalserveError(code, message, extra) {
    const e = new Error(message);
    Object.setPrototypeOf(e, KylocalserveError.prototype);
    e.name = "KylocalserveError";
    e.code = code;
    if (extra) for (const k in extra) e[k] = extra[k];
    return e;
  }
  KylocalserveError.prototype = Object.create(Error.prototype, {
    constructor: { value: KylocalserveError, writable: true, configurable: true }
  });
  function garbled(why, extra) {
    return KylocalserveError("garbled", "garbled answer: " + why, extra);
  }

  // package/src/codec.js
  var CODES = Object.freeze({
    OK: 0,
    BUSY: -1,
    INVALID_COMMAND: -2,
    MISSING_FIELD: -3,
    MONITOR_TIMEOUT: -5,
    UNKNOWN: -6
  });
  var REFUSALS = {
    "no support req from law-breaker": {
      code: "refused-peer",
      message: 'the host refused the request because it did not come from 127.0.0.1 ("no support req from law-breaker"); a proxy or a non-loopback route sits between the browser and the host'
    },
    "no support HTTP METHOD": {
      code: "refused-method",
      message: 'the host refused the HTTP method ("no support HTTP METHOD"); it serves GET and POST only'
    },
    "no support page origin": {
      code: "refused-origin",
      message: `the page's origin is not allowed by the host ("no support page origin"): the host serves only the page origins it lists, and also refuses a page whose browser sends neither Origin nor Referer`
    }
  };
  function bytesToBase64(bytes) {
    let bin = "";
    for (let i = 0; i < bytes.length; i += 32768) {
      bin += String.fromCharCode.apply(null, bytes.subarray(i, i + 32768));
    }
    return btoa(bin);
  }
  function buildCommand(name, data, taskId) {
    return { "function": name, task_id: taskId, data: data === void 0 ? {} : data };
  }
  function encodeCommand(command) {
    return bytesToBase64(new TextEncoder().encode(JSON.stringify(command)));
  }
  var BASE64_RE = /^(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?$/;
  function preview(v) {
    const s = typeof v === "string" ? v : String(v);
    return JSON.stringify(s.length > 60 ? s.slice(0, 60) + "…" : s);
  }
  function decodeAnswer(b64) {
    if (typeof b64 !== "string") throw garbled("the callback got " + typeof b64 + ", not base64 text");
    if (!BASE64_RE.test(b64)) throw garbled("not padded standard base64: " + preview(b64));
    const bin = atob(b64);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    let text;
    try {
      text = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true }).decode(bytes);
    } catch (e) {
      throw garbled("the decoded bytes are not valid UTF-8");
    }
    if (Object.prototype.hasOwnProperty.call(REFUSALS, text)) {
      const r = REFUSALS[text];
      throw KylocalserveError(r.code, r.message, { text });
    }
    let value;
    try {
      value = JSON.parse(text);
    } catch (e) {
      throw garbled("not JSON: " + preview(text), { text });
    }
    if (value === null || typeof value !== "object" || Array.isArray(value)) {
      throw garbled("JSON but not an object: " + preview(text), { text });
    }
    return value;
  }

  // package/src/ids.js
  var HOST = "127.0.0.1";
  var PORT_FIRST = 10301;
  var PORT_LAST = 11300;
  function randomToken() {
    const c = globalThis.crypto;
    if (c && c.getRandomValues) {
      const a = new Uint32Array(2);
      c.getRandomValues(a);
      return a[0].toString(36) + a[1].toString(36);
    }
    return Math.floor(Math.random() * 2147483647).toString(36);
  }
  function callbackName(session, seq) {
    return "__kylocalserve_" + session + "_" + seq;
  }
  var TASK_ID_WIDTH = 16;
  function createTaskIds(now) {
    let last = 0;
    return function nextTaskId() {
      const v = Math.max(Math.floor(now()) * 1e3, last + 1);
      last = v;
      return String(v).padStart(TASK_ID_WIDTH, "0");
    };
  }
  function requestUrl(port, b64, cbName) {
    return "http://" + HOST + ":" + port + "/?params=" + encodeURIComponent(b64) + (cbName ? "&callback=" + encodeURIComponent(cbName) : "");
  }
  function probeOrder(first, last, remembered) {
    const order = [];
    const r = Number(remembered);
    const hasR = Number.isInteger(r) && r >= first && r <= last;
    if (hasR) order.push(r);
    for (let p = first; p <= last; p++) if (!hasR || p !== r) order.push(p);
    return order;
  }

  // package/src/causes.js
  function isLoopbackName(h) {
    return h === "localhost" || h === "[::1]" || h === "::1" || /^127\.\d+\.\d+\.\d+$/.test(h) || /\.localhost$/.test(h);
  }
  function pageEnv(r) {
    const env = { protocol: "", hostname: "", framed: false, crossOriginFrame: false, secure: true, chromium: false };
    try {
      env.protocol = r.location.protocol;
      env.hostname = r.location.hostname;
    } catch (e) {
    }
    try {
      env.framed = r.top !== r;
      if (env.framed) void r.top.location.href;
    } catch (e) {
      env.crossOriginFrame = true;
    }
    env.secure = r.isSecureContext !== false;
    env.chromium = typeof r.chrome === "object" && r.chrome !== null;
    return env;
  }
  function isLocalPage(env) {
    return isLoopbackName(env.hostname || "") || env.protocol === "file:";
  }
  function likelyCauses(env) {
    const c = [];
    const localPage = isLocalPage(env);
    if (env.protocol === "http:" && !localPage) {
      c.push("this page is plain http from a non-local address: Chrome 142+ refuses its loads from 127.0.0.1 without asking; serve the page over https");
    }
    if (env.crossOriginFrame) {
      c.push('this page runs in a cross-origin iframe: the embedding page must give it allow="loopback-network" (older Chrome: allow="local-network-access")');
    }
    c.push("the kylocalserve host is not running, so nothing listens on the port");
    if (!localPage) {
      c.push(`the browser's local network access prompt (Chrome 142+, "loopback network" in Chrome 145+, Firefox 144+ rolling out) was declined or not yet answered; it is asked once per site`);
    }
    c.push("an extension, proxy or policy blocks requests to 127.0.0.1");
    c.push("the browser already holds its six connections to that port (keep at most one folder watch open)");
    return c;
  }
  function listCauses(causes) {
    return causes.map((s, i) => "(" + (i + 1) + ") " + s).join("; ");
  }

  // package/src/transport.js
  var LATE_ANSWER_GRACE_MS = 3e5;
  function retireCallback(r, name, el) {
    let grace = null;
    const stand = function() {
      drop();
    };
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
    try {
      delete r[name];
    } catch (e) {
      r[name] = void 0;
    }
  }
  function notAPage() {
    return KylocalserveError("not-a-page", "the kylocalserve client runs only in a browser page, and there is no document here (Node.js, a worker): call it from the page's own scripts");
  }
  function scriptLoad(r, url, name, timeoutMs, signal) {
    return new Promise(function(resolve, reject) {
      const doc = r.document;
      const el = doc.createElement("script");
      let done = false;
      let timer = null;
      function finish(fn, v, pending) {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (signal) signal.removeEventListener("abort", onAbort);
        el.onload = el.onerror = null;
        if (el.parentNode) el.parentNode.removeChild(el);
        if (pending) retireCallback(r, name, el);
        else dropCallback(r, name);
        fn(v);
      }
      function onAbort() {
        finish(reject, KylocalserveError("stopped", "stopped before the host answered"), true);
      }
      r[name] = function(arg) {
        finish(resolve, arg);
      };
      el.onerror = function() {
        finish(reject, KylocalserveError("load-failed", "script load failed"));
      };
      el.onload = function() {
        finish(reject, garbled("the answer ran as a script but did not call back"));
      };
      timer = setTimeout(function() {
        finish(reject, KylocalserveError("timeout", "no answer within " + timeoutMs + " ms"), true);
      }, timeoutMs);
      if (signal) {
        if (signal.aborted) {
          onAbort();
          return;
        }
        signal.addEventListener("abort", onAbort);
      }
      el.async = true;
      el.referrerPolicy = "origin";
      el.src = url;
      (doc.head || doc.documentElement).appendChild(el);
    });
  }
  function fetchReach(r) {
    return function reach(url, timeoutMs, signal) {
      const ac = new AbortController();
      let why = null;
      const timer = setTimeout(function() {
        why = "timeout";
        ac.abort();
      }, timeoutMs);
      function onAbort() {
        why = why || "stopped";
        ac.abort();
      }
      if (signal) {
        if (signal.aborted) onAbort();
        else signal.addEventListener("abort", onAbort);
      }
      function done() {
        clearTimeout(timer);
        if (signal) signal.removeEventListener("abort", onAbort);
      }
      return r.fetch(url, { mode: "no-cors", cache: "no-store", credentials: "omit", signal: ac.signal }).then(function() {
        done();
      }, function() {
        done();
        if (why === "timeout") throw KylocalserveError("timeout", "no answer within " + timeoutMs + " ms");
        if (why === "stopped") throw KylocalserveError("stopped", "stopped");
        throw KylocalserveError("load-failed", "nothing answered");
      });
    };
  }
  function safeStorage(r) {
    try {
      const s = r.localStorage;
      if (s) return s;
    } catch (e) {
    }
    return null;
  }

  // package/src/permission.js
  var PERMISSION_NAME = "loopback-network";
  function localNetworkStatus(permissions, env) {
    if (!permissions || typeof permissions.query !== "function" || isLocalPage(env)) return Promise.resolve(null);
    let asked;
    try {
      asked = permissions.query({ name: PERMISSION_NAME });
    } catch (e) {
      return Promise.resolve(null);
    }
    return Promise.resolve(asked).then(function(s) {
      return s && typeof s.state === "string" ? s : null;
    }, function() {
      return null;
    });
  }
  function deniedError(env) {
    if (!env.secure && env.chromium) {
      return KylocalserveError(
        "local-network-denied",
        "the browser does not let this page reach the kylocalserve host on this device: the page is not a secure context (plain http from a non-local address), and Chrome lets only https pages reach the local network; the page must be served over https",
        { reason: "insecure-page" }
      );
    }
    return KylocalserveError(
      "local-network-denied",
      'the browser does not let this page reach the kylocalserve host on this device: access to the local network ("' + PERMISSION_NAME + `") was blocked for this site, by its user or by a policy; allow it again in the site's settings (the icon at the left of the address bar, "Local network access"), then reload`,
      { reason: "blocked" }
    );
  }
  function unansweredError(ms) {
    return KylocalserveError(
      "local-network-unanswered",
      "the browser asks whether this page may reach devices on the local network, and no answer came within " + Math.round(ms / 1e3) + " s; allow it in the browser's prompt and try again (where no prompt shows, no kylocalserve host answered either)",
      { timeoutMs: ms }
    );
  }

  // package/src/discovery.js
  var STORAGE_KEY = "kylocalserve.port";
  function tell(fn) {
    if (fn) {
      try {
        fn();
      } catch (e) {
      }
    }
  }
  function searchPorts(k, c, onHeld) {
    let remembered = null;
    try {
      remembered = k.storage && k.storage.getItem(STORAGE_KEY);
    } catch (e) {
    }
    let order = probeOrder(c.firstPort, c.lastPort, remembered);
    const hasRemembered = remembered !== null && remembered !== void 0 && order[0] === Number(remembered);
    const leadCount = Math.min(order.length, (hasRemembered ? 1 : 0) + Math.max(0, c.leadPorts));
    let stop = null;
    const promise = new Promise(function(resolve, reject) {
      let next = 0;
      let inFlight = 0;
      let fresh = 0;
      let leading = false;
      let probes = 0;
      const failures = {};
      let settled = false;
      const aborter = typeof AbortController === "function" ? new AbortController() : null;
      const deadline = setTimeout(function() {
        giveUp("within " + c.connectTimeoutMs + " ms");
      }, c.connectTimeoutMs);
      let headStart = null;
      let slow = [];
      let retried = false;
      function end() {
        settled = true;
        clearTimeout(deadline);
        clearTimeout(headStart);
        if (aborter) aborter.abort();
      }
      stop = function() {
        if (settled) return;
        end();
        reject(KylocalserveError("stopped", "stopped"));
      };
      function giveUp(when) {
        if (settled) return;
        end();
        if (!retried && slow.length) failures.timeout = (failures.timeout || 0) + slow.length;
        if (inFlight) failures["without an answer yet"] = inFlight;
        const tally = Object.keys(failures).map(function(f) {
          return failures[f] + " " + f;
        }).join(", ");
        reject(KylocalserveError(
          "not-found",
          "no kylocalserve host answered on " + HOST + " ports " + c.firstPort + "-" + c.lastPort + " " + when + " (" + probes + " probed" + (tally ? ": " + tally : "") + "). Likely causes: " + listCauses(likelyCauses(k.env())),
          { probes }
        ));
      }
      function probe(p, direct) {
        inFlight++;
        fresh++;
        probes++;
        let counted = true;
        const uncount = function() {
          if (!counted) return false;
          counted = false;
          fresh--;
          return true;
        };
        const staleTimer = k.reach && !direct ? setTimeout(function() {
          if (uncount() && !settled && !leading) fill();
        }, c.staleMs) : null;
        const cmd = buildCommand("is_installed", {}, k.nextTaskId());
        const ms = retried ? 2 * c.probeTimeoutMs : c.probeTimeoutMs;
        const signal = aborter && aborter.signal;
        const ask = function() {
          return k.exchange(p, cmd, ms, { quiet: true, signal });
        };
        const asked = k.reach && !direct ? k.reach(requestUrl(p, encodeCommand(cmd)), ms, signal).then(function() {
          if (settled) throw KylocalserveError("stopped", "stopped");
          return ask();
        }) : ask();
        asked.then(function(ans) {
          if (settled || ans.code !== CODES.OK || typeof ans.client_version !== "string") {
            if (!settled) failures["other answers"] = (failures["other answers"] || 0) + 1;
            return;
          }
          end();
          resolve(k.found(p, cmd, ans, probes));
        }, function(e) {
          if (settled) return;
          if (e.code === "refused-origin") {
            end();
            reject(e);
            return;
          }
          if (e.code === "timeout" && onHeld) onHeld();
          if (e.code === "timeout" && !retried) slow.push(p);
          else failures[e.code] = (failures[e.code] || 0) + 1;
        }).then(function() {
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
          if (next >= order.length && inFlight === 0) giveUp("(every port tried)");
          else if (leading) lead();
          else fill();
        });
      }
      function lead() {
        clearTimeout(headStart);
        if (next >= leadCount) {
          fill();
          return;
        }
        leading = true;
        const windowMs = next === 0 && hasRemembered ? c.headStartMs : c.leadMs;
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
  function searchWhileAsking(k, c, status) {
    return new Promise(function(resolve, reject) {
      let current = null;
      let settled = false;
      let told = false;
      const notify = function() {
        if (told) return;
        told = true;
        tell(c.onLocalNetworkPrompt);
      };
      const wait = setTimeout(
        function() {
          finish(reject, unansweredError(c.localNetworkTimeoutMs));
        },
        c.localNetworkTimeoutMs
      );
      function finish(fn, v) {
        if (settled) return;
        settled = true;
        clearTimeout(wait);
        status.removeEventListener("change", onChange);
        if (current) current.stop();
        fn(v);
      }
      function run(onHeld) {
        const s = searchPorts(k, c, onHeld);
        current = s;
        s.promise.then(function(r) {
          finish(resolve, r);
        }, function(e) {
          if (settled || s !== current) return;
          if (status.state === "denied") finish(reject, deniedError(k.env()));
          else if (e.code !== "not-found" || status.state === "granted" || !told) finish(reject, e);
        });
      }
      function onChange() {
        if (settled) return;
        if (status.state === "granted") {
          clearTimeout(wait);
          if (current) current.stop();
          run(null);
        } else if (status.state === "denied") {
          finish(reject, deniedError(k.env()));
        }
      }
      status.addEventListener("change", onChange);
      run(notify);
    });
  }
  function findHost(k, c) {
    return localNetworkStatus(k.permissions, k.env()).then(function(status) {
      if (!status || status.state === "granted") return searchPorts(k, c, null).promise;
      if (status.state === "denied") throw deniedError(k.env());
      return searchWhileAsking(k, c, status);
    });
  }

  // package/src/watch.js
  function watchFolder(k, path, wopt) {
    wopt = wopt || {};
    const loop = !!(wopt.loop || wopt.onChange);
    const maxRounds = wopt.maxRounds || k.options.maxWatchRounds;
    const aborter = typeof AbortController === "function" ? new AbortController() : null;
    let stopReason = null;
    let finishLoop = null;
    let rounds = 0;
    if (k.active) k.active.stop("replaced");
    function oneRound() {
      return k.ensurePort().then(function(p) {
        if (stopReason) throw KylocalserveError("stopped", "stopped");
        rounds++;
        const cmd = buildCommand("path_change_monitor", { target_path: path }, k.nextTaskId());
        return k.exchange(p, cmd, wopt.timeoutMs || k.options.watchTimeoutMs, { signal: aborter && aborter.signal });
      }).then(function(answer) {
        if (answer.code === CODES.OK) return { changed: true, reason: "changed", answer };
        if (answer.code === CODES.MONITOR_TIMEOUT) return { changed: false, reason: "timeout", answer };
        if (answer.code === CODES.BUSY) throw k.busyError(answer, true);
        throw KylocalserveError("unexpected-answer", "unexpected answer to a folder watch: " + JSON.stringify(answer), { answer });
      }, k.forgetOnLoadFailure);
    }
    const promise = new Promise(function(resolve, reject) {
      finishLoop = resolve;
      function step() {
        oneRound().then(function(r) {
          if (!loop) {
            resolve(r);
            return;
          }
          try {
            if (r.changed) wopt.onChange && wopt.onChange(r.answer);
            else wopt.onTimeout && wopt.onTimeout(r.answer);
          } catch (e) {
          }
          if (stopReason) return;
          if (rounds >= maxRounds) {
            stop("max-rounds");
            return;
          }
          step();
        }, function(e) {
          if (stopReason && e.code === "stopped") return;
          if (k.active === handle) k.active = null;
          reject(e);
        });
      }
      step();
    });
    function stop(reason) {
      if (stopReason) return;
      stopReason = reason || "stopped";
      if (k.active === handle) k.active = null;
      if (aborter) aborter.abort();
      finishLoop({ changed: false, reason: stopReason, stopped: true, rounds });
    }
    const handle = { stop };
    k.active = handle;
    promise.then(function() {
      if (k.active === handle) k.active = null;
    }, function() {
    });
    promise.stop = function() {
      stop("stopped");
    };
    return promise;
  }

  // package/src/client.js
  var DEFAULTS = {
    firstPort: PORT_FIRST,
    lastPort: PORT_LAST,
    batchSize: 16,
    // fresh probes in flight at once (all of them for a page's own load)
    staleMs: 100,
    // a fetch probe older than this no longer holds a place in the batch
    maxInFlight: 200,
    // fetch probes in flight at once, fresh or not
    probeTimeoutMs: 1500,
    // a port that accepts but never answers costs this much
    connectTimeoutMs: 4500,
    // bound for the whole search: one round and the slow ports' retry
    headStartMs: 250,
    // the remembered port gets this long alone
    leadPorts: 3,
    // then the range's first ports, one at a time,
    leadMs: 50,
    // each this long alone unless it fails sooner (a loaded machine's host may take 20)
    timeoutMs: 2e4,
    // one command
    watchTimeoutMs: 3e5,
    // the host itself gives up a watch after about 240 s
    maxWatchRounds: 1e5,
    localNetworkTimeoutMs: 12e4
    // how long to wait for the user's answer to the browser's prompt
  };
  function merged(base, extra) {
    const o = {};
    let k;
    for (k in base) o[k] = base[k];
    for (k in extra || {}) if (extra[k] !== void 0) o[k] = extra[k];
    return o;
  }
  function hasDocument(root2) {
    return !!root2.document && typeof root2.document.createElement === "function";
  }
  function quietly(fn, x) {
    if (fn) {
      try {
        fn(x);
      } catch (e) {
      }
    }
  }
  function createClient(options) {
    const root2 = globalThis;
    const o = merged(DEFAULTS, options);
    const load = o.load || function(url, name, ms, signal) {
      return scriptLoad(root2, url, name, ms, signal);
    };
    const nav = root2.navigator;
    const onPage = !!o.load || hasDocument(root2);
    const session = o.session || randomToken();
    let seq = 0;
    let port = null;
    let connecting = null;
    const k = {
      options: o,
      // A transport of the page's own gets no fetch probes unless it brings its own `reach`.
      reach: o.reach !== void 0 ? o.reach : !o.load && root2.window === root2 && typeof root2.fetch === "function" && typeof AbortController === "function" ? fetchReach(root2) : null,
      storage: o.storage !== void 0 ? o.storage : safeStorage(root2),
      permissions: o.permissions !== void 0 ? o.permissions : nav && nav.permissions,
      nextTaskId: o.nextTaskId || createTaskIds(o.now || Date.now),
      env: o.env || function() {
        return pageEnv(root2);
      },
      active: null,
      exchange,
      ensurePort,
      busyError,
      forgetOnLoadFailure,
      found(p, cmd, ans, probes) {
        port = p;
        try {
          if (k.storage) k.storage.setItem(STORAGE_KEY, String(p));
        } catch (e) {
        }
        quietly(o.onExchange, { port: p, command: cmd, answer: ans });
        return { port: p, clientVersion: ans.client_version, probes, answer: ans };
      }
    };
    function exchange(p, command, timeoutMs, opt) {
      opt = opt || {};
      const name = callbackName(session, ++seq);
      const url = requestUrl(p, encodeCommand(command), name);
      if (!opt.quiet) quietly(o.onSend, { port: p, command });
      return load(url, name, timeoutMs, opt.signal).then(decodeAnswer).then(function(answer) {
        if (!opt.quiet) quietly(o.onExchange, { port: p, command, answer });
        return answer;
      }, function(e) {
        if (!(e && e.code)) e = KylocalserveError("load-failed", String(e && e.message || e));
        if (e.code === "load-failed") {
          e.message = "could not load an answer from http://" + HOST + ":" + p + "/ (browsers do not say why). Likely causes: " + listCauses(likelyCauses(k.env()));
        }
        e.port = p;
        e.command = command;
        if (!opt.quiet) quietly(o.onExchange, { port: p, command, error: e });
        throw e;
      });
    }
    function connect2(copt) {
      if (!onPage) return Promise.reject(notAPage());
      if (connecting) return connecting;
      const mine = findHost(k, merged(o, copt));
      connecting = mine;
      const clear = function() {
        if (connecting === mine) connecting = null;
      };
      mine.then(clear, clear);
      return mine;
    }
    function ensurePort() {
      if (port !== null) return Promise.resolve(port);
      return connect2().then(function(r) {
        return r.port;
      });
    }
    function busyError(answer, watch) {
      return KylocalserveError("busy", watch ? "the host turned this folder watch away: a newer watch displaced it, or its task id was not greater (as text) than the last accepted one (" + answer.error + ")" : "the host is busy with an earlier command" + (answer.recently_task !== void 0 ? " (" + JSON.stringify(answer.recently_task) + ")" : "") + "; try again in a moment", { answer });
    }
    function forgetOnLoadFailure(e) {
      if (e && e.code === "load-failed") port = null;
      throw e;
    }
    function send2(name, data, sopt) {
      sopt = sopt || {};
      return ensurePort().then(function(p) {
        const cmd = buildCommand(name, data, sopt.taskId !== void 0 ? sopt.taskId : k.nextTaskId());
        return exchange(p, cmd, sopt.timeoutMs || o.timeoutMs).then(function(answer) {
          if (answer.code === CODES.BUSY) throw busyError(answer, false);
          return answer;
        }, forgetOnLoadFailure);
      });
    }
    return {
      connect: connect2,
      send: send2,
      watchFolder: function(path, wopt) {
        return watchFolder(k, path, wopt);
      },
      get port() {
        return port;
      },
      forgetPort() {
        port = null;
        try {
          if (k.storage) k.storage.removeItem(STORAGE_KEY);
        } catch (e) {
        }
      }
    };
  }

  // package/src/index.js
  var version = "0.10.0";
  var defaultClient = null;
  function client() {
    return defaultClient || (defaultClient = createClient());
  }
  function connect(options) {
    return client().connect(options);
  }
  function send(name, data, options) {
    return client().send(name, data, options);
  }
  function watchFolder2(path, options) {
    return client().watchFolder(path, options);
  }

  // package/src/classic.js
  var root = globalThis;
  if (!(root.kylocalserve && root.kylocalserve.createClient)) root.kylocalserve = Object.freeze(Object.assign({}, index_exports));
})();
if (typeof module === "object" && module && module.exports) module.exports = globalThis.kylocalserve;
0 && (module.exports = { CODES, HOST, KylocalserveError, PORT_FIRST, PORT_LAST, buildCommand, callbackName, connect, createClient, createTaskIds, decodeAnswer, encodeCommand, likelyCauses, pageEnv, probeOrder, requestUrl, send, version, watchFolder });
