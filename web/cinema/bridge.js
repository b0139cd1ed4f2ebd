// The cinema site's bridge to the program: setup links, the connection line, the theme colour and
// the titles the user follows. Runs at the start of every document, only on the cinema's hosts.
(() => {
  "use strict";
  const hosts = __QUV_CINEMA_HOSTS__;
  if (!hosts.includes(location.hostname.toLowerCase()) || window.__quvWin) return;
  window.__quvWin = true;
  const host = window.chrome && window.chrome.webview;
  if (!host) return;
  const post = (message) => {
    try {
      host.postMessage(JSON.stringify(message));
    } catch (e) {}
  };

  // A setup link in the address: "#link=<encoded link>".
  const linkInHash = () => {
    const hash = location.hash;
    if (!hash.startsWith("#link=") || hash.length <= 6) return;
    let v;
    try {
      v = decodeURIComponent(hash.slice(6));
    } catch (e) {
      return;
    }
    post({ t: "link", v });
  };
  linkInHash();
  window.addEventListener("hashchange", linkInHash);

  // A setup link typed into the site's entry form; the form still submits as usual.
  document.addEventListener("submit", (e) => {
    const form = e.target;
    if (!(form instanceof HTMLFormElement) || !form.classList.contains("entry-form")) return;
    const input = form.querySelector("input");
    const v = input ? String(input.value || "") : "";
    if (v) post({ t: "link", v });
  }, true);

  // The connection line opens the program's panel beside it; with a modifier the site keeps it.
  document.addEventListener("click", (e) => {
    if (e.ctrlKey || e.shiftKey || e.metaKey) return;
    const line = e.target instanceof Element ? e.target.closest(".side-conn") : null;
    if (!line) return;
    e.preventDefault();
    e.stopPropagation();
    const r = line.getBoundingClientRect();
    post({ t: "conn", x: r.x, y: r.y, w: r.width, h: r.height });
  }, true);

  // The site's theme colour follows into the window's caption.
  let lastTheme = "";
  const theme = () => {
    const meta = document.querySelector('meta[name="theme-color"]');
    const c = meta ? String(meta.getAttribute("content") || "") : "";
    if (!c || c === lastTheme) return;
    lastTheme = c;
    post({ t: "theme", c });
  };
  const watchTheme = () => {
    theme();
    if (document.head) {
      new MutationObserver(theme).observe(document.head, {
        childList: true, subtree: true, attributes: true, attributeFilter: ["content"],
      });
    }
  };
  if (document.readyState === "loading") {
    document.addEventListener("DOMContentLoaded", watchTheme, { once: true });
  } else {
    watchTheme();
  }

  // The titles the user follows, for the program's release reminders.
  window.__quvFollows = () => {
    fetch("/api/follow", { credentials: "include", cache: "no-store" })
      .then((r) => (r.ok ? r.json() : Promise.reject(r.status)))
      .then((body) => {
        const items = body && Array.isArray(body.items) ? body.items : [];
        const ids = items
          .map((item) => item && item.titleId)
          .filter((id) => typeof id === "number" && id > 0);
        post({ t: "follows", ids });
      })
      .catch(() => post({ t: "follows", ids: null }));
  };
})();
