"""The cinema site as the cinema window meets it: pages, downloads, follows, sign-out, sign-in.

server.py answers with it, over HTTPS, when no scenario rule holds and the Host header names one
of the hosts below. See docs/web-standin.md, "Cinema site". Standard library only.
"""

import hashlib
import html
import json
import re
import threading

# The placeholders the program is built with (src/setup/oursites.cpp); harness.py writes the same
# names into the run's hosts.json and the server certificate.
CINEMA_HOSTS = ("quv-cinema.example", "www.quv-cinema.example")
SIGN_IN_HOSTS = ("id.quv.example", "auth.quv-cinema.example")

SESSION_COOKIE = "quv_session"
START_FOLLOWS = [{"titleId": 1}, {"titleId": 42}, {"titleId": 0}, {"titleId": "x"}]

# A valid P-256 point (the curve's generator): the site's made-up push key, test data only.
PUSH_KEY = "BGsX0fLhLEJH-Lzm5WOkQPJ3A32BLeszoPShOUXYmMKWT-NC4v4af5uO5-tKfA-eFivOM1drMV7Oy7ZAaDe_UfU"

# Side-bar sections and the other named pages: path -> (name, line under the heading).
SECTIONS = {
    "/": ("Главная", "Новинки недели и то, что вы смотрели."),
    "/feed": ("Лента", "Новые серии из ваших подписок."),
    "/calendar": ("Календарь", "Когда выйдут следующие серии."),
    "/mine": ("Моё", "Ваши фильмы и сериалы."),
    "/torrents": ("Торренты", "Раздачи в хорошем качестве."),
    "/cabinet": ("Кабинет", "Подписка, устройства и выход."),
}
SIDE = list(SECTIONS)
PAGES = dict(SECTIONS, **{
    "/search": ("Поиск", "Найдите фильм или сериал по названию."),
    "/windows": ("Приложение для Windows", "Кинозал и связь в одном окне."),
    "/slow": ("Загрузка", "Эта страница грузится очень долго."),
    "/hang": ("Зависание", "Эта страница перестаёт отвечать."),
})
NOT_FOUND = ("Нет такой страницы", "Проверьте адрес или начните с главной.")

TITLE_PAGE = re.compile(r"/t/(\d{1,9})")
WATCH_PAGE = re.compile(r"/watch/(\d{1,9})")
DOWNLOAD = re.compile(r"/files/(\d{1,9})\.(torrent|zip)")


def site_of(host):
    """"cinema", "signIn" or None for a bare, lower-case host name."""
    if host in CINEMA_HOSTS:
        return "cinema"
    if host in SIGN_IN_HOSTS:
        return "signIn"
    return None


class Follows:
    """The user's follows for this run: the site's own POSTs change them."""

    def __init__(self):
        self.lock = threading.Lock()
        self.items = [dict(item) for item in START_FOLLOWS]

    def list(self):
        with self.lock:
            return [dict(item) for item in self.items]

    def change(self, title_id, on):
        with self.lock:
            self.items = [item for item in self.items if item.get("titleId") != title_id]
            if on:
                self.items.append({"titleId": title_id})


FOLLOWS = Follows()


def bencode(value):
    if isinstance(value, int):
        return b"i%de" % value
    if isinstance(value, str):
        value = value.encode("utf-8")
    if isinstance(value, bytes):
        return b"%d:%s" % (len(value), value)
    return b"d" + b"".join(bencode(k) + bencode(v) for k, v in sorted(value.items())) + b"e"


def torrent_file(n):
    return bencode({"announce": "https://%s/announce" % CINEMA_HOSTS[0],
                    "info": {"length": 1, "name": "title-%d.mkv" % n, "piece length": 16384,
                             "pieces": hashlib.sha1(b"x").digest()}})


EMPTY_ZIP = b"PK\x05\x06" + b"\x00" * 18  # an archive with no entries


def magnet(n):
    return "magnet:?xt=urn:btih:%s&dn=title-%d" % (hashlib.sha1(b"title-%d" % n).hexdigest(), n)


def page_name(path):
    if path in PAGES:
        return PAGES[path]
    m = TITLE_PAGE.fullmatch(path)
    if m:
        return ("Фильм %s" % m.group(1), "Описание, серии и раздачи.")
    if WATCH_PAGE.fullmatch(path):
        return ("Плеер", "Смотрите без рекламы.")
    return None


def page_title(name):
    return "Кинозал — " + name


CSS = """
:root { color-scheme: dark; }
* { box-sizing: border-box; }
body { margin: 0; min-height: 100vh; display: flex; color: #e8ecf8; background: #0b1530;
  font: 14px/1.45 "Segoe UI", system-ui, sans-serif; }
a { color: #9cc0ff; }
.sky { position: fixed; inset: 0; z-index: -1; overflow: hidden; pointer-events: none;
  background: linear-gradient(#081230, #182b52 55%, #22396f); }
.cloud { position: absolute; top: 12%; left: -40%; width: 40%; height: 50px; border-radius: 25px;
  background: rgba(255,255,255,.05); animation: drift 60s linear infinite; }
.au, .au0, .au1 { position: absolute; top: 0; left: 20%; width: 60%; height: 30%; opacity: .25;
  background: radial-gradient(#3fd6a4, transparent 70%); animation: sway 12s ease-in-out infinite alternate; }
.sky-twinkles i { position: absolute; width: 2px; height: 2px; background: #fff;
  animation: twinkle 3s ease-in-out infinite; }
.sky-twinkles i:nth-child(1) { top: 20%; left: 30%; }
.sky-twinkles i:nth-child(2) { top: 40%; left: 70%; animation-delay: 1s; }
.sky-twinkles i:nth-child(3) { top: 65%; left: 50%; animation-delay: 2s; }
.sky-glow { position: absolute; bottom: -20%; left: 0; right: 0; height: 40%;
  background: radial-gradient(#2a4a9a, transparent 70%); animation: glow 8s ease-in-out infinite alternate; }
.meteor { position: absolute; top: 5%; left: 80%; width: 80px; height: 1px; background: #fff;
  animation: fall 7s linear infinite; }
.sky-grain { position: absolute; inset: 0; opacity: .04;
  background: repeating-linear-gradient(45deg, #fff 0 1px, transparent 1px 3px); }
@keyframes drift { to { transform: translateX(350%); } }
@keyframes sway { to { transform: translateX(10%) scaleY(1.2); } }
@keyframes twinkle { 50% { opacity: .2; } }
@keyframes glow { to { opacity: .5; } }
@keyframes fall { to { transform: translate(-400px, 300px); opacity: 0; } }
.side { flex: 0 0 170px; display: flex; flex-direction: column; gap: 2px; padding: 14px 8px;
  background: rgba(8,18,48,.55); backdrop-filter: blur(12px); }
.side a { color: inherit; text-decoration: none; padding: 6px 10px; border-radius: 8px; }
.side a.on { background: rgba(255,255,255,.12); }
.side-conn { margin-top: 12px; padding: 6px 10px; border-radius: 8px; cursor: pointer;
  background: rgba(255,255,255,.06); }
main { flex: 1; min-width: 0; padding: 14px 20px; }
.glass { margin: 0 0 12px; padding: 10px 14px; border-radius: 12px; background: rgba(255,255,255,.06);
  backdrop-filter: blur(10px); box-shadow: 0 6px 24px rgba(0,0,0,.35); }
h1 { margin: 0 0 4px; font-size: 22px; font-weight: 600; }
p { margin: 4px 0; }
.gbtn, button { color: inherit; font: inherit; padding: 5px 12px; border: 1px solid rgba(255,255,255,.2);
  border-radius: 16px; background: rgba(255,255,255,.08); cursor: pointer; }
.links a { display: inline-block; margin: 2px 10px 2px 0; }
.entry-form { display: flex; gap: 8px; }
.entry-field { flex: 1; min-width: 0; color: inherit; font: inherit; padding: 5px 10px;
  border: 1px solid rgba(255,255,255,.2); border-radius: 16px; background: rgba(0,0,0,.25); }
.tsearch input { width: 100%; color: inherit; font: inherit; padding: 6px 12px; border-radius: 16px;
  border: 1px solid #9cc0ff; background: rgba(0,0,0,.35); }
.player { position: relative; height: 140px; border-radius: 10px; background: #000;
  display: flex; align-items: center; justify-content: center; }
#log { margin: 0; padding-left: 20px; color: #b7c2dc; }
"""

SCRIPT = r"""
(function () {
  "use strict";
  var PAGES = {{pages}}, PUSH_KEY = {{pushKey}}, TITLE = {{titleId}}, LOADED = location.pathname;
  var log = document.getElementById("log");
  function note(text) {
    var li = document.createElement("li");
    li.textContent = text;
    log.appendChild(li);
  }
  function count(storage, key) {
    try {
      var n = Number(storage.getItem(key) || 0) + 1;
      storage.setItem(key, String(n));
      return n;
    } catch (e) {
      return 1;
    }
  }
  window.__loads = count(sessionStorage, "quv.loads");
  count(localStorage, "quv.visits");
  window.__routes = 0;
  window.__siteConnClicks = 0;
  window.__entrySubmits = 0;
  window.__searchOpened = false;
  window.__follow = null;
  window.__push = null;
  window.__pushOff = null;
  window.__fullscreen = false;
  window.__reducedMotion = matchMedia("(prefers-reduced-motion: reduce)").matches;

  function nameOf(path) {
    if (Object.prototype.hasOwnProperty.call(PAGES, path)) return PAGES[path];
    var m = /^\/t\/(\d+)$/.exec(path);
    if (m) return ["Фильм " + m[1], "Описание, серии и раздачи."];
    if (/^\/watch\/\d+$/.test(path)) return ["Плеер", "Смотрите без рекламы."];
    return ["Нет такой страницы", "Проверьте адрес или начните с главной."];
  }
  function render() {
    var path = location.pathname, page = nameOf(path);
    document.getElementById("heading").textContent = page[0];
    document.getElementById("lead").textContent = page[1];
    document.getElementById("route").textContent = path;
    document.getElementById("page").hidden = path !== LOADED;
    document.title = "Кинозал — " + page[0];
    document.querySelectorAll(".side a, .tabbar a").forEach(function (a) {
      a.classList.toggle("on", a.getAttribute("href") === path);
    });
  }
  document.querySelectorAll(".side a, .tabbar a").forEach(function (a) {
    a.addEventListener("click", function (e) {
      if (e.button !== 0 || e.ctrlKey || e.shiftKey || e.metaKey || e.altKey) return;
      e.preventDefault();
      var path = a.getAttribute("href");
      if (path === location.pathname) return;
      history.pushState(null, "", path);
      window.__routes++;
      render();
    });
  });
  window.addEventListener("popstate", function () {
    window.__routes++;
    render();
  });

  document.querySelector(".side-conn").addEventListener("click", function () {
    window.__siteConnClicks++;
    note("сайт: нажата строка связи");
  });

  var theme = document.querySelector('meta[name="theme-color"]');
  document.getElementById("theme").addEventListener("click", function () {
    var next = theme.getAttribute("content") === "#182b52" ? "#5a1e3c" : "#182b52";
    theme.setAttribute("content", next);
    note("тема: " + next);
  });
  document.getElementById("theme-same").addEventListener("click", function () {
    theme.setAttribute("content", theme.getAttribute("content"));
  });

  document.querySelector(".entry-form").addEventListener("submit", function (e) {
    e.preventDefault();
    window.__entrySubmits++;
    note("ссылка принята");
  });

  var box = document.getElementById("searchbox");
  window.addEventListener("keydown", function (e) {
    if (e.key !== "/") return;
    var t = e.target;
    if (t && t.nodeType === 1 && t.closest("input, textarea, [contenteditable]")) return;
    e.preventDefault();
    box.hidden = false;
    document.getElementById("search-input").focus();
    window.__searchOpened = true;
    note("поиск открыт");
  });

  function follow(on) {
    var f = window.__follow = {on: on, done: false};
    fetch("/api/follow", {method: "POST", body: JSON.stringify({titleId: 7, on: on}),
                          headers: {"Content-Type": "application/json"}})
      .then(function (r) { f.status = r.status; }, function (e) { f.error = String(e); })
      .then(function () { f.done = true; note(on ? "вы следите за фильмом 7" : "вы больше не следите"); });
  }
  document.getElementById("follow").addEventListener("click", function () { follow(true); });
  document.getElementById("unfollow").addEventListener("click", function () { follow(false); });

  async function subscribe() {
    var p = window.__push = {step: "permission", done: false};
    try {
      p.permission = await Notification.requestPermission();
      if (p.permission !== "granted") throw new Error("permission " + p.permission);
      p.step = "register";
      var reg = await navigator.serviceWorker.register("/sw.js");
      p.step = "subscribe";
      var sub = await reg.pushManager.subscribe({userVisibleOnly: true, applicationServerKey: PUSH_KEY});
      p.endpoint = sub.endpoint;
      p.step = "send";
      var r = await fetch("/api/push/subscribe", {method: "POST", body: JSON.stringify(sub),
                                                  headers: {"Content-Type": "application/json"}});
      p.status = r.status;
      if (!r.ok) throw new Error("status " + r.status);
      p.step = "done";
    } catch (e) {
      p.error = String(e && e.message || e);
    }
    p.done = true;
    note(p.step === "done" ? "уведомления включены" : "уведомления не включились");
  }
  async function unsubscribe() {
    var p = window.__pushOff = {step: "registration", done: false};
    try {
      var reg = await navigator.serviceWorker.getRegistration();
      if (!reg) throw new Error("no registration");
      p.step = "subscription";
      var sub = await reg.pushManager.getSubscription();
      p.subscribed = !!sub;
      if (sub) {
        p.step = "unsubscribe";
        await sub.unsubscribe();
        p.step = "send";
        var r = await fetch("/api/push/unsubscribe", {method: "POST", body: JSON.stringify({endpoint: sub.endpoint}),
                                                        headers: {"Content-Type": "application/json"}});
        p.status = r.status;
        if (!r.ok) throw new Error("status " + r.status);
      }
      p.step = "done";
    } catch (e) {
      p.error = String(e && e.message || e);
    }
    p.done = true;
    note(p.step === "done" ? "уведомления выключены" : "уведомления не выключились");
  }
  document.getElementById("subscribe").addEventListener("click", subscribe);
  document.getElementById("unsubscribe").addEventListener("click", unsubscribe);

  document.getElementById("open-title").addEventListener("click", function () { window.open("/t/2"); });
  document.getElementById("open-other").addEventListener("click", function () {
    window.open("https://example.org/x");
  });

  function spin() {
    window.__hanging = true;
    for (;;) {}
  }
  var hang = document.getElementById("hang");
  if (hang) {
    hang.addEventListener("click", spin);
    var after = Number(new URLSearchParams(location.search).get("after"));
    if (after > 0) addEventListener("load", function () { setTimeout(spin, after); });
  }
  var player = document.getElementById("player");
  if (player) {
    document.getElementById("fullscreen").addEventListener("click", function () {
      player.requestFullscreen().catch(function (e) { note("на весь экран нельзя: " + e.message); });
    });
    document.addEventListener("fullscreenchange", function () {
      window.__fullscreen = !!document.fullscreenElement;
    });
  }
  render();
})();
"""

PAGE = """<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="theme-color" content="#182b52">
<link rel="icon" href="data:,">
<title>{{title}}</title>
<style>{{css}}</style>
</head>
<body>
<div class="sky" aria-hidden="true"><div class="cloud"></div><div class="au"></div>
<div class="sky-twinkles"><i></i><i></i><i></i></div><div class="sky-glow"></div><div class="meteor"></div>
<div class="sky-grain"></div></div>
<nav class="side">{{links}}
<div class="side-conn">Связь: настроить</div>
</nav>
<nav class="tabbar" style="display:none">{{links}}</nav>
<main>
<header class="glass">
<h1 id="heading">{{name}}</h1>
<p id="lead">{{lead}}</p>
<p>Адрес: <span id="route">{{path}}</span></p>
<button id="theme" class="gbtn">Другая тема</button> <button id="theme-same" class="gbtn">Та же тема</button>
</header>
<!--slow-->
<div id="searchbox" class="tsearch glass"{{searchHidden}}><input id="search-input" type="search" placeholder="Найти фильм или сериал"></div>
<form class="entry-form glass"><input class="entry-field" name="link" placeholder="Ссылка на подписку" autocomplete="off"><button>Добавить</button></form>
<section id="page" class="glass">{{extra}}</section>
<section class="glass links">
<a id="title-link" href="/t/{{next}}">Фильм {{next}}</a>
<a id="watch-link" href="/watch/{{id}}">Смотреть</a>
<a id="dl-torrent" href="/files/{{id}}.torrent">Торрент-файл</a>
<a id="dl-broken" href="/files/{{id}}.torrent?cut=1">Торрент с обрывом</a>
<a id="dl-zip" href="/files/{{id}}.zip">Архив с субтитрами</a>
<a id="magnet" href="{{magnet}}">Magnet-ссылка</a>
<a id="tg" href="tg://resolve?domain=quv_cinema">Наш Telegram</a>
<a id="search-ms" href="search-ms:query=quv">Поиск в Windows</a>
<a id="other-site" href="https://example.org/">Другой сайт</a>
<a id="plain-http" href="http://{{primary}}/">Кинозал без шифрования</a>
<a id="windows-app" href="/windows">Приложение для Windows</a>
<a id="sign-in" href="https://{{signIn}}/login">Войти</a>
</section>
<section class="glass">
<button id="follow">Следить</button>
<button id="unfollow">Не следить</button>
<button id="subscribe">Уведомления о сериях</button>
<button id="unsubscribe">Без уведомлений</button>
<button id="open-title">Фильм 2 в новом окне</button>
<button id="open-other">Другой сайт в новом окне</button>
</section>
<ol id="log"></ol>
</main>
<script>{{script}}</script>
</body>
</html>
"""

SIGN_IN_PAGE = """<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<link rel="icon" href="data:,">
<title>Вход в Quv</title>
</head>
<body>
<h1>{{heading}}</h1>
<form method="post" action="/login">
<input name="email" type="email" placeholder="Почта">
<button>Получить ссылку для входа</button>
</form>
</body>
</html>
"""

SERVICE_WORKER = """self.addEventListener("push", function (e) {
  e.waitUntil(self.registration.showNotification("Кинозал", {body: e.data ? e.data.text() : ""}));
});
"""


def fill(template, values):
    for key, value in values.items():
        template = template.replace("{{%s}}" % key, value)
    return template


def script_json(value):
    return json.dumps(value, ensure_ascii=False).replace("</", "<\\/")


def page_html(path, name, lead, title_id):
    extra = ""
    if WATCH_PAGE.fullmatch(path):
        extra = ('<div id="player" class="player"><div class="pl-g">Фильм %d</div></div>'
                 '<p><button id="fullscreen">На весь экран</button></p>' % title_id)
    elif path == "/hang":
        extra = '<button id="hang">Зависнуть</button>'
    elif path == "/windows":
        extra = "<p>Скачайте Quv: кинозал и связь откроются в одном окне.</p>"
    links = "\n".join('<a href="%s">%s</a>' % (p, html.escape(SECTIONS[p][0])) for p in SIDE)
    script = fill(SCRIPT, {"pages": script_json({p: list(v) for p, v in PAGES.items()}),
                           "pushKey": script_json(PUSH_KEY), "titleId": str(title_id)})
    return fill(PAGE, {
        "title": html.escape(page_title(name)), "css": CSS, "links": links,
        "name": html.escape(name), "lead": html.escape(lead), "path": html.escape(path),
        "searchHidden": "" if path == "/search" else " hidden", "extra": extra,
        "id": str(title_id), "next": str(title_id + 1), "magnet": html.escape(magnet(title_id)),
        "primary": CINEMA_HOSTS[0], "signIn": SIGN_IN_HOSTS[0], "script": script,
    })


def has_session(cookie_header):
    for part in (cookie_header or "").split(";"):
        name, _, value = part.strip().partition("=")
        if name == SESSION_COOKIE and value:
            return True
    return False


HTML = "text/html; charset=utf-8"


def json_answer(value, status=200, headers=None):
    return {"status": status, "json": value, "headers": dict({"Cache-Control": "no-store"}, **(headers or {}))}


def cinema_answer(method, path, query, cookie, body):
    """The site's answer to a request that no scenario rule took (a server.py answer record)."""
    getlike = method in ("GET", "HEAD")
    if path.startswith("/api/"):
        if path == "/api/follow" and getlike:
            return json_answer({"items": FOLLOWS.list()})
        if path == "/api/follow" and method == "POST":
            try:
                change = json.loads((body or b"").decode("utf-8"))
                title_id, on = change["titleId"], change["on"]
                valid = type(title_id) is int and title_id > 0 and isinstance(on, bool)
            except (ValueError, TypeError, KeyError):
                valid = False
            if not valid:
                return json_answer({"ok": False, "msg": "нужны titleId и on"}, 400)
            FOLLOWS.change(title_id, on)
            return json_answer({"ok": True})
        if path in ("/api/push/subscribe", "/api/push/unsubscribe"):
            return json_answer({"ok": True})
        if path == "/api/auth/logout" and method == "POST":
            return json_answer({"ok": True}, headers={"Set-Cookie": SESSION_COOKIE + "=; Max-Age=0; Path=/"})
        return json_answer({"ok": False, "msg": "нет такой страницы"}, 404)
    if not getlike:
        return json_answer({"ok": False, "msg": "нет такой страницы"}, 404)

    m = DOWNLOAD.fullmatch(path)
    if m:
        n, kind = int(m.group(1)), m.group(2)
        data = torrent_file(n) if kind == "torrent" else EMPTY_ZIP
        headers = {"Content-Type": "application/x-bittorrent" if kind == "torrent" else "application/zip",
                   "Content-Disposition": 'attachment; filename="title-%d.%s"' % (n, kind),
                   "Cache-Control": "no-store"}
        if "cut=1" in query.split("&"):
            # Promise more than is sent: the connection closes early and the download breaks off.
            headers["Content-Length"] = str(len(data) + 4096)
        return {"bytes": data, "headers": headers}
    if path == "/sw.js":
        return {"body": SERVICE_WORKER,
                "headers": {"Content-Type": "text/javascript; charset=utf-8", "Cache-Control": "no-store"}}

    named = page_name(path)
    status = 200 if named else 404
    name, lead = named or NOT_FOUND
    m = TITLE_PAGE.fullmatch(path) or WATCH_PAGE.fullmatch(path)
    text = page_html(path, name, lead, int(m.group(1)) if m else 1)
    headers = {"Content-Type": HTML, "Cache-Control": "no-store"}
    if path == "/" and not has_session(cookie):
        headers["Set-Cookie"] = SESSION_COOKIE + "=abc; Path=/; Secure"
    if path == "/slow":
        # Part of the page, then an endless comment: the document never finishes loading.
        return {"body": text[:text.index("<!--slow-->")] + "<!-- ", "headers": headers, "drip": True}
    return {"status": status, "body": text, "headers": headers}


def sign_in_answer(method, path):
    if path == "/login" or path.startswith("/login/"):
        headers = {"Content-Type": HTML, "Cache-Control": "no-store"}
        if method in ("GET", "HEAD"):
            return {"body": fill(SIGN_IN_PAGE, {"heading": "Вход в Quv"}), "headers": headers}
        if method == "POST":
            return {"body": fill(SIGN_IN_PAGE, {"heading": "Ссылка для входа отправлена на почту"}),
                    "headers": headers}
    return None
