// SPDX-License-Identifier: MIT
// kylocalserve 0.10.0, ES module. Generated from src/ by tools/build-client.mjs: edit src/, not this file.

// package/src/errors.js
var BRAND = /* @__PURE__ */ Symbol.for("kylocalserve.error");
function KylocalserveError(code, message, extra) {
  const e = new Error(message);
  Object.setPrototypeOf(e, KylocalserveError.prototype);
  e.name = "KylocalserveError";
  e.code = code;
  if (extra) for (const k in extra) e[k] = extra[k];
  return e;
}
KylocalserveError.prototype = Object.create(Error.prototype, {
  constructor: { value: KylocalserveError, writable: true, configurable: true },
  [BRAND]: { value: true }
});
Object.defineProperty(KylocalserveError, Symbol.hasInstance, {
  value: (x) => {
    return x !== null && (typeof x === "object" || typeof x === "function") && x[BRAND] === true;
  }
});
function quietly(fn, x) {
  if (fn) {
    try {
      fn(x);
    } catch (e) {
    }
  }
}
function stoppedError() {
  return KylocalserveError("stopped", "stopped");
}
function timeoutError(ms) {
  return KylocalserveError("timeout", "no answer within " + ms + " ms");
}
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
    message: 'the host refused the request ("no support req from law-breaker"): it is the host of another user of this machine, or a proxy sits between the browser and 127.0.0.1'
  },
  "no support HTTP METHOD": {
    code: "refused-method",
    message: 'the host serves GET and POST only ("no support HTTP METHOD")'
  },
  "no support page origin": {
    code: "refused-origin",
    message: `the page's origin is not allowed by the host ("no support page origin"): it serves only the origins it lists, and no page whose browser sends neither Origin nor Referer`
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
  return /^(localhost|\[::1\]|::1|127\.\d+\.\d+\.\d+|.*\.localhost)$/.test(h);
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
    c.push("this page is plain http from a non-local address, which Chrome 142+ never lets reach 127.0.0.1: serve it over https");
  }
  if (env.crossOriginFrame) {
    c.push('this page is a cross-origin iframe without allow="loopback-network" (older Chrome: "local-network-access")');
  }
  c.push("the kylocalserve host is not running");
  if (!localPage) {
    c.push("the browser's local network prompt (Chrome 142+, Firefox 144+) was declined or not yet answered");
  }
  c.push("an extension, proxy or policy blocks requests to 127.0.0.1");
  c.push("the browser holds its six connections to the port (keep one folder watch at most)");
  return c;
}
function listCauses(causes) {
  return causes.map((s, i) => "(" + (i + 1) + ") " + s).join("; ");
}

// package/src/abort.js
function abortReason(signal) {
  return signal.reason !== void 0 ? signal.reason : new DOMException("This operation was aborted", "AbortError");
}
function onAbort(signal, onAbort2) {
  if (!signal) return () => {
  };
  if (signal.aborted) {
    onAbort2();
    return () => {
    };
  }
  signal.addEventListener("abort", onAbort2);
  return () => {
    signal.removeEventListener("abort", onAbort2);
  };
}
function pause(ms, signal) {
  return new Promise((resolve, reject) => {
    let forget = null;
    const timer = setTimeout(() => {
      forget();
      resolve();
    }, ms);
    forget = onAbort(signal, () => {
      clearTimeout(timer);
      reject(stoppedError());
    });
  });
}

// package/src/transport.js
var LATE_ANSWER_GRACE_MS = 3e5;
function retireCallback(r, name, el) {
  let grace = null;
  const stand = () => {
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
  return KylocalserveError("not-a-page", "the kylocalserve client runs only in a browser page, and there is no document here");
}
function scriptLoad(r, url, name, timeoutMs, signal) {
  return new Promise((resolve, reject) => {
    const doc = r.document;
    const el = doc.createElement("script");
    let done = false;
    let timer = null;
    let forget = null;
    function finish(fn, v, pending) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (forget) forget();
      el.onload = el.onerror = null;
      if (el.parentNode) el.parentNode.removeChild(el);
      if (pending) retireCallback(r, name, el);
      else dropCallback(r, name);
      fn(v);
    }
    r[name] = (arg) => {
      finish(resolve, arg);
    };
    el.onerror = () => {
      finish(reject, KylocalserveError("load-failed", "script load failed"));
    };
    el.onload = () => {
      finish(reject, garbled("it ran as a script but did not call back"));
    };
    timer = setTimeout(() => {
      finish(reject, timeoutError(timeoutMs), true);
    }, timeoutMs);
    forget = onAbort(signal, () => {
      finish(reject, stoppedError(), true);
    });
    if (done) return;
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
    const timer = setTimeout(() => {
      why = "timeout";
      ac.abort();
    }, timeoutMs);
    const forget = onAbort(signal, () => {
      why = why || "stopped";
      ac.abort();
    });
    function done() {
      clearTimeout(timer);
      forget();
    }
    return r.fetch(url, { mode: "no-cors", cache: "no-store", credentials: "omit", signal: ac.signal }).then(() => {
      done();
    }, () => {
      done();
      if (why === "timeout") throw timeoutError(timeoutMs);
      if (why === "stopped") throw stoppedError();
      throw KylocalserveError("load-failed", "nothing answered");
    });
  };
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
  return Promise.resolve(asked).then((s) => {
    return s && typeof s.state === "string" ? s : null;
  }, () => {
    return null;
  });
}
function deniedError(env) {
  if (!env.secure && env.chromium) {
    return KylocalserveError(
      "local-network-denied",
      "the browser keeps this page from the kylocalserve host on this device: Chrome lets no plain-http page from a non-local address reach the local network; the page must be served over https",
      { reason: "insecure-page" }
    );
  }
  return KylocalserveError(
    "local-network-denied",
    'the browser keeps this page from the kylocalserve host on this device: local network access ("' + PERMISSION_NAME + `") was blocked for this site, by its user or a policy; allow it in the site's settings (left of the address bar), then reload`,
    { reason: "blocked" }
  );
}
function unansweredError(ms) {
  return KylocalserveError(
    "local-network-unanswered",
    "the browser asked whether this page may reach the local network, and no answer came within " + Math.round(ms / 1e3) + " s; allow it in its prompt and try again",
    { timeoutMs: ms }
  );
}

// package/src/discovery.js
function searchWidth(closed, alone, batch) {
  if (alone <= 0) return batch;
  return Math.min(batch, Math.pow(2, Math.max(0, Math.floor((closed - alone) / 2))));
}
function searchPorts(k, c, onHeld) {
  let order = probeOrder(c.firstPort, c.lastPort);
  const leadCount = Math.min(order.length, Math.max(0, c.leadPorts));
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
    let answering = 0;
    const failures = {};
    let settled = false;
    const aborter = new AbortController();
    const deadline = setTimeout(() => {
      giveUp("within " + c.connectTimeoutMs + " ms");
    }, c.connectTimeoutMs);
    let leadTimer = null;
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
      if (inFlight) failures["without an answer yet"] = inFlight;
      const tally = Object.keys(failures).map((f) => {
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
      const cmd = buildCommand("is_installed", {}, k.nextTaskId());
      const ms = retried ? 2 * c.probeTimeoutMs : c.probeTimeoutMs;
      const signal = aborter.signal;
      const ask = () => {
        return k.exchange(p, cmd, ms, { quiet: true, signal });
      };
      const asked = k.reach && !direct ? k.reach(requestUrl(p, encodeCommand(cmd)), ms, signal).then(() => {
        if (settled) throw stoppedError();
        answering++;
        let held = true;
        const release = () => {
          if (held) answering--;
          held = false;
          clearTimeout(hold);
        };
        const hold = setTimeout(() => {
          release();
          if (!settled && !leading) fill();
        }, c.staleMs);
        return ask().then((ans) => {
          release();
          return ans;
        }, (e) => {
          release();
          throw e;
        });
      }) : ask();
      asked.then((ans) => {
        if (settled || ans.code !== CODES.OK || typeof ans.client_version !== "string") {
          if (!settled) failures["other answers"] = (failures["other answers"] || 0) + 1;
          return;
        }
        end();
        resolve(k.found(p, cmd, ans, probes));
      }, (e) => {
        if (settled) return;
        if (e.code === "refused-origin") {
          end();
          reject(e);
          return;
        }
        if (e.code === "timeout" && onHeld) onHeld();
        if (e.code === "load-failed") closed++;
        if (e.code === "timeout" && !retried) slow.push(p);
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
        if (next >= order.length && inFlight === 0) giveUp("(every port tried)");
        else if (leading) lead();
        else fill();
      });
    }
    function lead() {
      clearTimeout(leadTimer);
      if (next >= leadCount) {
        fill();
        return;
      }
      leading = true;
      const first = next === 0;
      probe(order[next++], first);
      if (!settled) leadTimer = setTimeout(widen, Math.min(c.leadMs, c.probeTimeoutMs));
    }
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
    const wait = setTimeout(
      () => {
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
      s.promise.then((r) => {
        finish(resolve, r);
      }, (e) => {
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
    stop = () => {
      finish(reject, stoppedError());
    };
    run(notify);
  });
  return { promise, stop };
}
function findHost(k, c) {
  let current = null;
  let stopped = false;
  const promise = localNetworkStatus(k.permissions, k.env()).then((status) => {
    if (stopped) throw stoppedError();
    if (status && status.state === "denied") throw deniedError(k.env());
    current = !status || status.state === "granted" ? searchPorts(k, c, null) : searchWhileAsking(k, c, status);
    return current.promise;
  });
  return {
    promise,
    stop() {
      stopped = true;
      if (current) current.stop();
    }
  };
}

// package/src/watch.js
function watchFolder(k, path, wopt) {
  wopt = wopt || {};
  const signal = wopt.signal;
  if (signal && signal.aborted) return Object.assign(Promise.reject(abortReason(signal)), { stop() {
  } });
  const loop = !!(wopt.loop || wopt.onChange);
  const maxRounds = wopt.maxRounds || k.options.maxWatchRounds;
  const aborter = new AbortController();
  let stopReason = null;
  let finishLoop = null;
  let failLoop = null;
  let rounds = 0;
  let forgetSignal = null;
  if (k.active) k.active.stop("replaced");
  function oneRound() {
    return k.ensurePort(aborter.signal).then((p) => {
      if (stopReason) throw stoppedError();
      rounds++;
      const cmd = buildCommand("path_change_monitor", { target_path: path }, k.nextTaskId());
      return k.exchange(p, cmd, wopt.timeoutMs || k.options.watchTimeoutMs, { signal: aborter.signal });
    }).then((answer) => {
      if (answer.code === CODES.OK) return { changed: true, reason: "changed", answer };
      if (answer.code === CODES.MONITOR_TIMEOUT) return { changed: false, reason: "timeout", answer };
      if (answer.code === CODES.BUSY) throw k.busyError(answer, true);
      throw KylocalserveError("unexpected-answer", "unexpected answer to a folder watch: " + JSON.stringify(answer), { answer });
    }, k.forgetOnLoadFailure);
  }
  const promise = new Promise((resolve, reject) => {
    finishLoop = resolve;
    failLoop = reject;
    function step() {
      oneRound().then((r) => {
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
      }, (e) => {
        if (stopReason && e.code === "stopped") return;
        if (k.active === handle) k.active = null;
        reject(e);
      });
    }
    step();
  });
  function end(reason) {
    if (stopReason) return false;
    stopReason = reason;
    if (k.active === handle) k.active = null;
    if (forgetSignal) forgetSignal();
    aborter.abort();
    return true;
  }
  function stop(reason) {
    if (end(reason || "stopped")) finishLoop({ changed: false, reason: stopReason, stopped: true, rounds });
  }
  const handle = { stop };
  k.active = handle;
  forgetSignal = onAbort(signal, () => {
    if (end("aborted")) failLoop(abortReason(signal));
  });
  const after = () => {
    if (forgetSignal) forgetSignal();
    if (k.active === handle) k.active = null;
  };
  promise.then(after, after);
  promise.stop = () => {
    stop("stopped");
  };
  return promise;
}

// package/src/command.js
var BUSY_FIRST_MS = 15;
var BUSY_MAX_MS = 400;
function busyDelay(tries, random) {
  const top = Math.min(BUSY_MAX_MS, BUSY_FIRST_MS * Math.pow(2, tries));
  return top / 2 + random() * top / 2;
}
function createQueue() {
  let tail = Promise.resolve();
  const after = () => {
  };
  return function enqueue(job) {
    const turn = tail.then(job);
    tail = turn.then(after, after);
    return turn;
  };
}
function sendCommand(k, name, data, sopt) {
  sopt = sopt || {};
  const signal = sopt.signal;
  const ms = sopt.timeoutMs || k.options.timeoutMs;
  const retry = sopt.retryBusy !== void 0 ? sopt.retryBusy : k.options.retryBusy !== false;
  const called = k.now();
  const deadline = called + ms;
  const mine = new AbortController();
  return new Promise((resolve, reject) => {
    let done = false;
    let busy = null;
    let forget = null;
    const timer = setTimeout(() => {
      finish(reject, busy ? k.busyError(busy, false) : timeoutError(ms));
    }, ms);
    forget = onAbort(signal, () => {
      finish(reject, abortReason(signal));
    });
    function finish(fn, v) {
      if (done) return;
      done = true;
      clearTimeout(timer);
      if (forget) forget();
      mine.abort();
      fn(v);
    }
    function attempt(tries) {
      if (done) return null;
      return k.ensurePort(mine.signal, called).then((p) => {
        if (done) return null;
        const cmd = buildCommand(name, data, sopt.taskId !== void 0 ? sopt.taskId : k.nextTaskId());
        return k.exchange(p, cmd, Math.max(1, deadline - k.now()), { signal: mine.signal }).then((answer) => {
          if (answer.code !== CODES.BUSY) return finish(resolve, answer);
          busy = answer;
          if (!retry) throw k.busyError(answer, false);
          return pause(busyDelay(tries, k.random), mine.signal).then(() => {
            return attempt(tries + 1);
          });
        }, k.forgetOnLoadFailure);
      });
    }
    k.enqueue(() => {
      return Promise.resolve(attempt(0)).then(null, (e) => {
        finish(reject, e);
      });
    });
  });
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
  leadPorts: 3,
  // the range's first ports, one at a time,
  leadMs: 50,
  // each this long alone unless it fails sooner (a loaded machine's host may take 20)
  timeoutMs: 2e4,
  // one command, from the call, its turn and its retries included
  retryBusy: true,
  // try a command again while the host is busy with another page's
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
function hasDocument(root) {
  return !!root.document && typeof root.document.createElement === "function";
}
function createClient(options) {
  const root = globalThis;
  const o = merged(DEFAULTS, options);
  const load = o.load || ((url, name, ms, signal) => scriptLoad(root, url, name, ms, signal));
  const nav = root.navigator;
  const onPage = !!o.load || hasDocument(root);
  const session = o.session || randomToken();
  let seq = 0;
  let port = null;
  let search = null;
  let failed = null;
  const k = {
    options: o,
    // A transport of the page's own gets no fetch probes unless it brings its own `reach`.
    reach: o.reach !== void 0 ? o.reach : !o.load && root.window === root && typeof root.fetch === "function" ? fetchReach(root) : null,
    permissions: o.permissions !== void 0 ? o.permissions : nav && nav.permissions,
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
    }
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
      if (!(e && e.code)) e = KylocalserveError("load-failed", "");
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
    const signal = copt && copt.signal;
    if (signal && signal.aborted) return Promise.reject(abortReason(signal));
    if (!search) {
      const s = findHost(k, merged(o, copt));
      s.followers = 0;
      search = s;
      const clear = () => {
        if (search === s) search = null;
      };
      s.promise.then(clear, (e) => {
        clear();
        if (e.code !== "stopped") failed = { e, at: k.now() };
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
      s.promise.then((r) => {
        leave();
        resolve(r);
      }, (e) => {
        leave();
        reject(e);
      });
    });
  }
  function ensurePort(signal, since) {
    if (port !== null) return Promise.resolve(port);
    if (failed && since !== void 0 && failed.at >= since) return Promise.reject(failed.e);
    return connect2({ signal }).then((r) => {
      return r.port;
    });
  }
  function busyError(answer, watch) {
    return KylocalserveError("busy", watch ? "the host turned this folder watch away: a newer one displaced it, or its task id was not above the last (" + answer.error + ")" : "the host is busy with an earlier command" + (answer.recently_task !== void 0 ? " (" + JSON.stringify(answer.recently_task) + ")" : "") + "; try again in a moment", { answer });
  }
  function forgetOnLoadFailure(e) {
    if (e && (e.code === "load-failed" || e.code === "refused-peer")) port = null;
    throw e;
  }
  return {
    connect: connect2,
    send: (name, data, sopt) => {
      if (!onPage) return Promise.reject(notAPage());
      return sendCommand(k, name, data, sopt);
    },
    watchFolder: (path, wopt) => {
      return watchFolder(k, path, wopt);
    },
    get port() {
      return port;
    },
    forgetPort() {
      port = null;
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
export {
  CODES,
  HOST,
  KylocalserveError,
  PORT_FIRST,
  PORT_LAST,
  buildCommand,
  callbackName,
  connect,
  createClient,
  createTaskIds,
  decodeAnswer,
  encodeCommand,
  likelyCauses,
  pageEnv,
  probeOrder,
  requestUrl,
  send,
  version,
  watchFolder2 as watchFolder
};
