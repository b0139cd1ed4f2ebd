// The site's web-push code talks to the program instead of a push service: the program keeps
// release reminders of its own, and the site's subscribe calls never leave the computer.
(() => {
  "use strict";
  const hosts = __QUV_CINEMA_HOSTS__;
  if (!hosts.includes(location.hostname.toLowerCase()) || window.__quvPush) return;
  window.__quvPush = true;
  const host = window.chrome && window.chrome.webview;
  if (!host) return;

  let next = 1;
  const waiting = new Map();
  host.addEventListener("message", (e) => {
    let m = e.data;
    if (typeof m === "string") {
      try {
        m = JSON.parse(m);
      } catch (err) {
        return;
      }
    }
    if (!m || m.t !== "push" || !waiting.has(m.id)) return;
    const done = waiting.get(m.id);
    waiting.delete(m.id);
    done(String(m.v));
  });
  const ask = (op) => new Promise((resolve) => {
    const id = next++;
    const timer = setTimeout(() => {
      if (!waiting.has(id)) return;
      waiting.delete(id);
      resolve("off");
    }, 15000);
    waiting.set(id, (v) => {
      clearTimeout(timer);
      resolve(v);
    });
    try {
      host.postMessage(JSON.stringify({ t: "push", op, id }));
    } catch (e) {
      waiting.delete(id);
      clearTimeout(timer);
      resolve("off");
    }
  });

  const state = { permission: "default", subscribed: false };
  const take = (v) => {
    state.permission = v === "on" ? "granted" : v === "denied" ? "denied" : "default";
    state.subscribed = v === "on";
    return v;
  };

  const subscription = {
    endpoint: "quv-windows",
    expirationTime: null,
    options: { userVisibleOnly: true },
    getKey: () => null,
    toJSON: () => ({ endpoint: "quv-windows", keys: {} }),
    unsubscribe: () => ask("disable").then(take).then(() => true),
  };
  const pushManager = {
    getSubscription: () => ask("state").then(take).then(() => (state.subscribed ? subscription : null)),
    subscribe: () => ask("enable").then(take).then(() => {
      if (!state.subscribed) throw new DOMException("denied", "NotAllowedError");
      return subscription;
    }),
    permissionState: () => ask("state").then(take).then(() => state.permission === "default" ? "prompt" : state.permission),
  };

  function QuvNotification(title, options) {
    this.title = title;
    this.options = options || {};
    this.close = () => {};
  }
  Object.defineProperty(QuvNotification, "permission", { get: () => state.permission });
  QuvNotification.requestPermission = (callback) => ask("enable").then(take).then(() => {
    if (typeof callback === "function") callback(state.permission);
    return state.permission;
  });
  try {
    Object.defineProperty(window, "Notification", { value: QuvNotification, configurable: true, writable: true });
  } catch (e) {}
  if (!("PushManager" in window)) window.PushManager = function PushManager() {};

  const registration = {
    scope: "/",
    active: null,
    installing: null,
    waiting: null,
    pushManager,
    update: () => Promise.resolve(),
    unregister: () => Promise.resolve(true),
    showNotification: () => Promise.resolve(),
    getNotifications: () => Promise.resolve([]),
    addEventListener: () => {},
    removeEventListener: () => {},
  };
  const container = {
    register: () => Promise.resolve(registration),
    getRegistration: () => Promise.resolve(registration),
    getRegistrations: () => Promise.resolve([registration]),
    ready: Promise.resolve(registration),
    controller: null,
    addEventListener: () => {},
    removeEventListener: () => {},
    startMessages: () => {},
  };
  try {
    Object.defineProperty(Navigator.prototype, "serviceWorker", { get: () => container, configurable: true });
  } catch (e) {}

  const pushPath = /\/api\/push\/(subscribe|unsubscribe)$/;
  const realFetch = window.fetch;
  window.fetch = function (input, init) {
    let url = "", method = "GET", body;
    try {
      if (input instanceof Request) {
        url = input.url;
        method = input.method;
      } else {
        url = String(input);
      }
      if (init && init.method) method = String(init.method);
      if (init) body = init.body;
      const path = new URL(url, location.href).pathname;
      if (pushPath.test(path)) {
        return Promise.resolve(new Response('{"ok":true}', {
          status: 200, headers: { "Content-Type": "application/json" },
        }));
      }
      if (method.toUpperCase() === "POST" && path.endsWith("/api/follow")) {
        let on = false;
        try {
          on = typeof body === "string" && JSON.parse(body).on === true;
        } catch (e) {}
        try {
          host.postMessage(JSON.stringify({ t: on ? "followed" : "unfollowed" }));
        } catch (e) {}
      }
    } catch (e) {}
    return realFetch.apply(this, arguments);
  };
})();
