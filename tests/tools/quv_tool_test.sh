#!/usr/bin/env bash
# End-to-end checks of quv-tool: exact output lines and exit codes. The first argument is the
# tool, the rest a prefix to run it with (Wine for the Windows build).
set -uo pipefail
tool=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Run by hand (no display), every wine-run call would boot a session of its own and end it, and
# with it a program that an earlier call started: the whole script gets one session instead.
if [[ ${tool[0]} == */wine-run && -z ${DISPLAY:-} ]]; then
  export QUV_WINEPREFIX="${WINEPREFIX:-${QUV_WINEPREFIX:-${TMPDIR:-/tmp}/quv-wineprefix-$(id -u)}}"
  # shellcheck source=../../scripts/wine-session
  . "$(dirname "${tool[0]}")/wine-session"
  quv_wine_session
  keeper="$(dirname "${tool[1]}")/session-keeper.exe"
  if [ -f "$keeper" ]; then quv_wine_keep "$keeper"; fi
  trap 'rm -rf "$work"; quv_wine_session_end' EXIT
fi
passed=0 failed=0

# check MATCH NAME CODE EXPECTED ARGS...: MATCH is "whole" (the output equals EXPECTED) or
# "prefix" (the output begins with it). Standard input is $stdin (empty unless set).
stdin=""
check() {
  local match=$1 name=$2 code=$3 want=$4
  shift 4
  local got rc ok=0
  got=$(printf '%s' "$stdin" | "${tool[@]}" "$@" 2>/dev/null | tr -d '\r')
  rc=${PIPESTATUS[0]}
  if [ "$match" = prefix ]; then [ "${got#"$want"}" != "$got" ] && ok=1; else [ "$got" = "$want" ] && ok=1; fi
  if [ "$rc" = "$code" ] && [ $ok = 1 ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s\n  exit %s (want %s)\n  got:  %s\n  want: %s (%s)\n' "$name" "$rc" "$code" "$got" "$want" "$match"
  fi
}
expect() { check whole "$@"; }
expect_prefix() { check prefix "$@"; }

id_of() { printf 'k-%s' "$(printf '%s' "$1" | sha256sum | cut -c1-12)"; }

printf 'Ключ:\nvless://uuid@a.example:443?type=ws&security=tls#%%D0%%9C%%D0%%BE%%D0%%B9)\n' >"$work/keys.txt"
id=$(id_of 'vless|a.example|443|uuid|Мой')
expect "parse keys" 0 \
  "{\"keys\":[{\"id\":\"$id\",\"kind\":\"vless\",\"name\":\"Мой\",\"host\":\"a.example\",\"port\":443,\"detail\":\"VLESS · WS · TLS\",\"link\":\"vless://***@a.example:443\"}],\"skipped\":0}" \
  parse "$work/keys.txt"
expect "keys-text" 0 "vless://***@a.example:443#%D0%9C%D0%BE%D0%B9" keys-text "$work/keys.txt"

printf 'Вот: https://sub.quv.example:8443/sub/T0ken.\n' >"$work/link.txt"
expect "parse our link" 0 \
  '{"link":{"url":"https://sub.quv.example:8443/sub/***","host":"sub.quv.example","ours":true,"bearer":"***","cabinet":"https://sub.quv.example:8443/lk/***"}}' \
  parse "$work/link.txt"

printf 'просто текст' >"$work/prose.txt"
expect "parse prose" 1 '{"error":"Это не похоже на ссылку с настройкой."}' parse "$work/prose.txt"
expect "keys of prose" 1 '{"error":"Здесь нет ключей, которые понимает приложение."}' keys "$work/prose.txt"

tid=$(id_of 'trojan|b.example|443|pw|b.example:443')
# Keys come from a file or standard input, never from the command line.
stdin=$'trojan://pw@b.example:443\n'
expect "one key" 0 \
  "{\"key\":{\"id\":\"$tid\",\"kind\":\"trojan\",\"name\":\"b.example:443\",\"host\":\"b.example\",\"port\":443,\"detail\":\"Trojan · TLS\",\"link\":\"trojan://***@b.example:443\"}}" \
  key -
stdin='hysteria2://x@b.example:1'
expect "refused key" 1 '{"error":"Ключи вида hysteria2 приложение пока не понимает."}' key
stdin=""
expect "key on the command line" 2 '' key 'trojan://pw@b.example:443'

printf 'https://sub.quv.example/sub/T' >"$work/clip.txt"
expect "clipboard link" 0 \
  '{"link":{"url":"https://sub.quv.example/sub/***","host":"sub.quv.example","ours":true,"bearer":"***","cabinet":"https://sub.quv.example/lk/***"}}' \
  clipboard "$work/clip.txt"
printf 'https://sub.quv.example/sub/T?x' >"$work/clip2.txt"
expect "clipboard refuses" 1 '{"ok":false}' clipboard "$work/clip2.txt"

printf '{"serviceDomains":["mine.test","b.test","c.test","d.test"],"subscriptionHosts":["s.mine.test","b","c","d"]}' >"$work/hosts.json"
printf 'https://s.mine.test/sub/T' >"$work/mine.txt"
expect "hosts file" 0 \
  '{"link":{"url":"https://s.mine.test/sub/***","host":"s.mine.test","ours":true,"bearer":"***","cabinet":"https://s.mine.test/lk/***"}}' \
  --hosts "$work/hosts.json" clipboard "$work/mine.txt"
printf '{"serviceDomains":["one"]}' >"$work/bad-hosts.json"
expect "bad hosts file" 2 '' --hosts "$work/bad-hosts.json" parse "$work/mine.txt"
# A test stand's hosts file beside the program is used without --hosts; a bad one is refused.
mkdir "$work/stand"
exe=${tool[${#tool[@]}-1]}
cp "$exe" "$work/stand/"
cp "$work/hosts.json" "$work/stand/hosts.json"
plain=("${tool[@]}")
tool=("${tool[@]:0:${#tool[@]}-1}" "$work/stand/$(basename "$exe")")
expect "hosts file beside the program" 0 \
  '{"link":{"url":"https://s.mine.test/sub/***","host":"s.mine.test","ours":true,"bearer":"***","cabinet":"https://s.mine.test/lk/***"}}' \
  clipboard "$work/mine.txt"
cp "$work/bad-hosts.json" "$work/stand/hosts.json"
expect "bad hosts file beside the program" 2 '' clipboard "$work/mine.txt"
tool=("${plain[@]}")
expect "unknown command" 2 '' frobnicate
# The connection commands refuse bad usage before they touch a data folder or the service.
expect "status with a stray argument" 2 '' status now
expect "a link on the command line is a missing file" 2 '' add 'https://sub.quv.example/sub/T'
expect "connect with a bad wait" 2 '' connect --wait soon
expect "connect with no wait" 2 '' connect --wait
expect "pin of two entrances" 2 '' pin a b
expect "dir without a folder" 2 '' status --dir
expect "missing file" 2 '' parse "$work/none.txt"

printf '{"ok":true,"state":"gold","title":"","refresh_h":"3","xray": {"a":1.50} }' >"$work/profile.json"
expect "profile" 0 \
  "{\"profile\":{\"state\":\"unknown\",\"title\":\"Моя настройка\",\"refresh_h\":3,\"entrances\":null},\"xray\":{\"bytes\":10,\"sha256\":\"$(printf '{"a":1.50}' | sha256sum | cut -c1-64)\"}}" \
  profile "$work/profile.json"
printf '{"ok":false,"msg":"Доступ закрыт"}' >"$work/closed.json"
expect "profile refused" 1 '{"error":"Доступ закрыт"}' profile "$work/closed.json"
printf 'trojan://pw@b.example:443#Два' >"$work/sub.txt"
expect_prefix "subscription" 0 \
  "{\"profile\":{\"state\":\"active\",\"title\":\"Моя\",\"until\":1790000000,\"refresh_h\":12,\"entrances\":[{\"id\":\"$(id_of 'trojan|b.example|443|pw|Два')\",\"tag\":\"Два\",\"node\":\"b.example\",\"path\":\"unknown\",\"up\":true,\"detail\":\"Trojan · TLS\"}],\"foreign\":{\"kind\":\"subscription\",\"used\":3}},\"xray\":{\"bytes\":" \
  subscription --host f.example --header 'Profile-Title: %D0%9C%D0%BE%D1%8F' --header 'subscription-userinfo: upload=1; download=2; expire=1790000000' "$work/sub.txt"
printf '{"outbounds":[{"tag":"de","protocol":"vless","settings":{"vnext":[{"address":"de.example","port":443}]},"streamSettings":{"security":"reality","realitySettings":{"serverName":"cdn.example"}}},{"tag":"direct","protocol":"freedom","settings":{}}]}' >"$work/api.json"
expect "targets" 0 '{"de":{"host":"de.example","port":443,"tlsName":"cdn.example"}}' targets "$work/api.json"
expect "targets of junk" 0 'null' targets "$work/prose.txt"
printf '{"routing":{"rules":[{"ruleTag":"mervo-games-x","balancerTag":"games"}],"balancers":[{"tag":"games","selector":["b","a"],"fallbackTag":"de"},{"tag":"games-asia","selector":["c"]}]}}' >"$work/route.json"
expect "games-route" 0 '{"route":{"balancer":"games","entrances":["b","a"],"fallback":"de"},"gamesOnly":["a","b","c"],"regions":["asia","auto","ru"]}' \
  games-route "$work/route.json"

# The cinema window's readings (hosts of the built-in deployment).
printf 'https://QUV-cinema.example/Watch/7#t=1\r\n\nquv://t/42\nhttps://auth.quv-cinema.example/login?x\nhttps://quv-cinema.example/windows\n' >"$work/urls.txt"
expect "cinema" 0 '{"prefix":"https://QUV-cinema.example","segment":"watch","remember":"","login":false,"page":"https://QUV-cinema.example/Watch/7"}
{"prefix":"","segment":"","remember":"","login":false,"page":"https://quv-cinema.example/t/42"}
{"prefix":"","segment":"","remember":"","login":true,"page":""}
{"prefix":"https://quv-cinema.example","segment":"windows","remember":"","login":false,"page":""}' cinema "$work/urls.txt"
stdin='#182B52ff
rgb(24 43 300)'
expect "color" 0 '{"ok":true,"rgb":[24,43,82]}
{"ok":false}' color
stdin=""
expect_prefix "error page" 0 '<!doctype html>' page error --offline
expect "page of nothing" 2 '' page error --online

# Release reminders at 2027-01-15 08:00 UTC: an episode due in 10 min 17 s (its minute), one of a
# title not followed, one in the past, and a film dated the next day.
printf '{"ok":true,"items":[{"id":1,"title_id":10,"name":"","kind":"anime","num":12.5,"at":1800000617,"precision":"instant"},{"id":3,"title_id":30,"at":1800000700},{"id":4,"title_id":10,"at":1799990000,"precision":"instant"},{"id":2,"title_id":20,"name":"Фильм","kind":"movie","at":1800109800,"precision":"date"}]}' >"$work/upcoming.json"
episode='{"id":"rel-1","fireAt":1800000600,"title":"аниме","body":"Вышла 12,5 серия","titleId":10}'
if [ ${#tool[@]} -eq 1 ]; then
  # The film fires at 09:00 local time on its Moscow date, 16 January, whatever the local zone.
  TZ='<+05>-5' expect "reminders east of Moscow" 0 \
    "{\"ok\":true,\"planned\":[$episode,{\"id\":\"rel-2\",\"fireAt\":1800072000,\"title\":\"Фильм\",\"body\":\"Выходит сегодня\",\"titleId\":20}]}" \
    reminders --follows 10,20 --now 1800000000 "$work/upcoming.json"
  TZ='CET-1CEST,M3.5.0,M10.5.0/3' expect "reminders west of Moscow" 0 \
    "{\"ok\":true,\"planned\":[$episode,{\"id\":\"rel-2\",\"fireAt\":1800086400,\"title\":\"Фильм\",\"body\":\"Выходит сегодня\",\"titleId\":20}]}" \
    reminders --follows 10,20 --now 1800000000 "$work/upcoming.json"
fi
expect "reminders of one title" 0 "{\"ok\":true,\"planned\":[$episode]}" \
  reminders --follows 10 --now 1800000000 "$work/upcoming.json"
stdin='{"ok":false,"items":[]}'
expect "reminders of a refused answer" 1 '{"ok":false}' reminders --follows 10
stdin=""
expect "reminders without follows" 2 '' reminders "$work/upcoming.json"

printf '"LibraryFolders"\n{\n "0" { "Path" "C:\\\\Steam" "apps" { "730" "1" } } // a note\n "x" }' >"$work/lf.vdf"
expect "vdf" 0 '{"libraryfolders":{"0":{"apps":{"730":"1"},"path":"C:\\Steam"}}}' vdf "$work/lf.vdf"
stdin='"a" "1" } "b" "2"'
expect "vdf from standard input" 0 '{"a":"1"}' vdf
stdin=""

# games: detection on this computer, Windows only (natively an unknown command). A catalog file
# with a Steam game this prefix does not have and a program of the test's own: only the program
# is found, started with no arguments. With QUV_GAME_STUB (a stand-in game that waits until it is
# ended) the program also runs, under its catalog process name, while the tool looks.
if [[ $exe == *.exe ]]; then
  winpath() { local p=${1//\//\\}; printf 'Z:%s' "$p"; }
  game="$work/QuvToolGame.exe"
  if [ -n "${QUV_GAME_STUB:-}" ]; then cp "$QUV_GAME_STUB" "$game"; else printf 'x' >"$game"; fi
  game_json=$(winpath "$game" | sed 's/\\/\\\\/g')
  printf '[{"id":"cs","name":"CS","process":["cs2"],"steam":730},{"id":"mine","name":"Моя","process":["other"],"exe":"%s"}]' \
    "$game_json" >"$work/catalog.json"
  mine="{\"id\":\"mine\",\"source\":\"custom\",\"launch\":{\"exe\":\"$game_json\",\"args\":[]}}"
  expect "games over a catalog file" 0 "{\"found\":[$mine],\"playing\":\"\"}" \
    games --catalog "$work/catalog.json"
  printf '[{"id":"mine","name":"Моя","exe":"%s"}]' "$(winpath "$work/none.exe" | sed 's/\\/\\\\/g')" >"$work/gone.json"
  expect "games of a program that is not there" 0 '{"found":[],"playing":""}' games --catalog "$work/gone.json"
  expect "games of a missing catalog" 1 '{"error":"файл со списком игр не прочитался"}' \
    games --catalog "$work/none.json"
  for bad in '{"games":[]}' '[{"id":"a"},"b"]' '[{"id":"a"}'; do
    printf '%s' "$bad" >"$work/bad.json"
    expect "games of a catalog $bad" 1 '{"error":"это не список игр: нужен JSON-массив записей игр"}' \
      games --catalog "$work/bad.json"
  done
  expect "games with a stray argument" 2 '' games now
  expect "games with no catalog named" 2 '' games --catalog
  # The stored setup's games, then the user's own from the settings; a foreign setup has none of
  # the user's own.
  mkdir "$work/data"
  printf '{"profile":{"state":"active","title":"T","games":[{"id":"cs","name":"CS","process":["cs2"],"steam":730}]}}' \
    >"$work/data/profile.json"
  printf '{"customGames":[{"id":"mine","name":"Моя","exe":"%s"}]}' "$game_json" >"$work/data/settings.json"
  expect "games of a data folder" 0 "{\"found\":[$mine],\"playing\":\"\"}" games --dir "$work/data"
  printf '{"profile":{"state":"active","title":"T","foreign":{"kind":"keys"}}}' >"$work/data/profile.json"
  expect "games of a foreign setup" 0 '{"found":[],"playing":""}' games --dir "$work/data"
  if [ -n "${QUV_GAME_STUB:-}" ]; then
    run=("${tool[@]:0:${#tool[@]}-1}")
    # start hands the program over once it has been created, so it is in the process list.
    "${run[@]}" start /b "$(winpath "$game")" --wait >/dev/null 2>&1
    expect "games while the program runs" 0 "{\"found\":[$mine],\"playing\":\"mine\"}" \
      games --catalog "$work/catalog.json"
    "${run[@]}" taskkill /f /im QuvToolGame.exe >/dev/null 2>&1
  fi
else
  expect "games is Windows only" 2 '' games --catalog "$work/catalog.json"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
