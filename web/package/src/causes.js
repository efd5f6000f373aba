// SPDX-License-Identifier: MIT
// What a page can know about itself, and what a failed load most likely means for it.

/** Whether a host name is this machine's. */
export function isLoopbackName(h) {
  return /^(localhost|\[::1\]|::1|127\.\d+\.\d+\.\d+|.*\.localhost)$/.test(h);
}

/**
 * What the client reads about the page it runs in.
 * @param {object} r the page's global object
 */
export function pageEnv(r) {
  const env = { protocol: '', hostname: '', framed: false, crossOriginFrame: false, secure: true, chromium: false };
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
  env.secure = r.isSecureContext !== false;
  // Chromium's browsers refuse local-network access to every page that is not a secure context.
  env.chromium = typeof r.chrome === 'object' && r.chrome !== null;
  return env;
}

/** Whether the page itself is served from this machine, where no local-network permission applies. */
export function isLocalPage(env) {
  return isLoopbackName(env.hostname || '') || env.protocol === 'file:';
}

/**
 * The likely causes of a failed load for this page, most specific to it first.
 * @param {ReturnType<typeof pageEnv>} env
 * @returns {string[]}
 */
export function likelyCauses(env) {
  const c = [];
  const localPage = isLocalPage(env);
  if (env.protocol === 'http:' && !localPage) {
    c.push('this page is plain http from a non-local address, which Chrome 142+ never lets reach ' +
      '127.0.0.1: serve it over https');
  }
  if (env.crossOriginFrame) {
    c.push('this page is a cross-origin iframe without allow="loopback-network" ' +
      '(older Chrome: "local-network-access")');
  }
  c.push('the kylocalserve host is not running');
  if (!localPage) {
    c.push('the browser\'s local network prompt (Chrome 142+, Firefox 144+) was declined or not yet ' +
      'answered');
  }
  c.push('an extension, proxy or policy blocks requests to 127.0.0.1');
  c.push('the browser holds its six connections to the port (keep one folder watch at most)');
  return c;
}

/** Causes as one numbered sentence. */
export function listCauses(causes) {
  return causes.map((s, i) => '(' + (i + 1) + ') ' + s).join('; ');
}
