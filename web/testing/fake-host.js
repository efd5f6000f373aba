// SPDX-License-Identifier: MIT
// An in-process stand-in for the browser's script loads, so the client's logic can run in Node.
'use strict';
const { setMaxListeners } = require('node:events');
const { KylocalserveError } = require('../package/dist/kylocalserve.js');

const b64 = (text) => Buffer.from(text, 'utf8').toString('base64');

// behave(port, command) returns one of:
//   an object            -> answered with its JSON
//   {raw: 'BASE64'}      -> answered with exactly that callback argument
//   'refused'            -> the load fails at once, as a closed port does
//   'hang'               -> never answers (a port that accepts and stays silent)
//   a Promise of the above
function fakeLoad(behave, log = []) {
  return function load(url, name, timeoutMs, signal) {
    const u = new URL(url);
    const command = JSON.parse(Buffer.from(u.searchParams.get('params'), 'base64').toString('utf8'));
    const port = Number(u.port);
    log.push({ port, command, callback: u.searchParams.get('callback') });
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(KylocalserveError('timeout', 'timeout')), timeoutMs);
      const onAbort = () => settle(reject, KylocalserveError('stopped', 'stopped'));
      const settle = (fn, v) => {
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        fn(v);
      };
      if (signal) {
        // One signal serves every probe of a search, as in the browser, where nobody counts.
        setMaxListeners(0, signal);
        signal.addEventListener('abort', onAbort);
      }
      Promise.resolve(behave(port, command)).then((r) => {
        if (r === 'hang') return;
        if (r === 'refused') return settle(reject, KylocalserveError('load-failed', 'script load failed'));
        settle(resolve, r && r.raw !== undefined ? r.raw : b64(JSON.stringify(r)));
      });
    });
  };
}

function memoryStorage(init = {}) {
  const m = new Map(Object.entries(init));
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => m.set(k, String(v)),
    removeItem: (k) => m.delete(k),
    map: m,
  };
}

const installed = (t) => ({ client_version: '0.9.8', code: 0, error: 'connect is ok.', task_id: t });

module.exports = { fakeLoad, memoryStorage, installed, b64 };

// The search's first look at a port, as fetchReach does it in a page: `behave(port)` gives
// 'refused', 'hang', or anything else for "answered HTTP". `open` counts probes still in flight,
// so a test can tell that a search which ended left none behind.
function fakeReach(behave, log = []) {
  const state = { open: 0, aborted: 0, maxOpen: 0 };
  function reach(url, timeoutMs, signal) {
    const port = Number(new URL(url).port);
    log.push({ port, reach: true });
    state.open++;
    state.maxOpen = Math.max(state.maxOpen, state.open);
    return new Promise((resolve, reject) => {
      let done = false;
      const settle = (fn, v) => {
        if (done) return;
        done = true;
        state.open--;
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', onAbort);
        fn(v);
      };
      const timer = setTimeout(() => settle(reject, KylocalserveError('timeout', 'timeout')), timeoutMs);
      const onAbort = () => { state.aborted++; settle(reject, KylocalserveError('stopped', 'stopped')); };
      if (signal) { setMaxListeners(0, signal); signal.addEventListener('abort', onAbort); }
      Promise.resolve(behave(port)).then((r) => {
        if (r === 'hang') return;
        if (r === 'refused') return settle(reject, KylocalserveError('load-failed', 'nothing answered'));
        settle(resolve);
      });
    });
  }
  reach.state = state;
  return reach;
}

module.exports.fakeReach = fakeReach;

// A host that serves one command at a time, as the real one does: a command that comes while
// another is being served (for `ms`) is answered busy. `served` lists the commands it carried out.
function oneAtATime(ms = 20) {
  let serving = null;
  const served = [];
  const busyAnswers = [];
  function behave(port, cmd) {
    if (cmd.function === 'is_installed') return installed(cmd.task_id);
    if (serving) {
      const a = { account_name: '', code: -1, cur_root_path: '', error: 'busy, please wait for a moment.',
        recently_task: serving.function, task_id: cmd.task_id };
      busyAnswers.push(cmd);
      return a;
    }
    serving = cmd;
    return new Promise((resolve) => setTimeout(() => {
      serving = null;
      served.push(cmd);
      resolve({ code: 0, error: 'ok', task_id: cmd.task_id });
    }, ms));
  }
  return { behave, served, busyAnswers };
}

module.exports.oneAtATime = oneAtATime;
