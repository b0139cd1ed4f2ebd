// Plain effects: the site behaves as if the system asked for reduced motion, and its sky layers,
// blurs and heavy shadows give way to still, solid surfaces.
(() => {
  "use strict";
  const hosts = __QUV_CINEMA_HOSTS__;
  if (!hosts.includes(location.hostname.toLowerCase()) || window.__quvLite) return;
  window.__quvLite = true;

  const realMatch = window.matchMedia.bind(window);
  const reduce = /prefers-reduced-motion\s*:\s*reduce/i;
  window.matchMedia = (query) => {
    const result = realMatch(query);
    if (!reduce.test(String(query))) return result;
    // Every member but "matches" is the real result's, read and written on the real object
    // (its accessors refuse any other "this").
    return new Proxy(result, {
      get(target, name) {
        if (name === "matches") return true;
        const value = Reflect.get(target, name, target);
        if (typeof value !== "function") return value;
        // A method is called on the real object; a handler the page set (an accessor's value)
        // comes back as it was given.
        let proto = Object.getPrototypeOf(target);
        let found;
        while (proto && !(found = Object.getOwnPropertyDescriptor(proto, name))) {
          proto = Object.getPrototypeOf(proto);
        }
        return found && "value" in found ? value.bind(target) : value;
      },
      set(target, name, value) {
        return Reflect.set(target, name, value, target);
      },
    });
  };

  const css = `
.cloud, .au, .au0, .au1, .sky-twinkles > *, .sky-glow { animation: none !important; }
.meteor, .sky-grain { display: none !important; }
* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }
.glass, .gchip, .gbtn.quiet, .gicon, .ep, .fbtn, .lb-nav, .tabbar, .tsearch, .side, .entry-field,
.pl-g, .pl-ripple, .seek-tip, .pl-toast, .pl-note, .pl-panel { background: rgba(16, 30, 66, .94) !important; }
.poster, .hero, .show, .glass { box-shadow: 0 4px 14px rgba(0, 0, 0, .35) !important; }
.show-bg, .show .bg { animation: none !important; transform: none !important; transition: opacity 1s !important; }
.show:not(.on) .show-bg, .show:not(.on) .bg { visibility: hidden !important; }
`;
  let placed = false;
  const place = () => {
    if (placed) return true;
    const parent = document.head || document.documentElement;
    if (!parent) return false;
    if (!document.getElementById("quv-lite")) {
      const style = document.createElement("style");
      style.id = "quv-lite";
      style.textContent = css;
      parent.appendChild(style);
    }
    placed = true;
    const host = window.chrome && window.chrome.webview;
    if (host) {
      try {
        host.postMessage(JSON.stringify({ t: "lite" }));
      } catch (e) {}
    }
    return true;
  };
  if (!place()) {
    const watcher = new MutationObserver(() => {
      if (place()) watcher.disconnect();
    });
    watcher.observe(document, { childList: true, subtree: true });
    document.addEventListener("DOMContentLoaded", () => {
      if (place()) watcher.disconnect();
    }, { once: true });
  }
})();
