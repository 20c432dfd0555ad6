#!/bin/bash
# Updates end to end, with the update test's build of the program (a key pair made at build time,
# a local endpoint) and the real web app's prompt: a release at the running version is not
# offered; a tampered download is refused, deleted and never run; a signed one is verified, its
# installer runs and the program ends with code 0.
set -u
. "$(dirname "$0")/lib.sh"

for f in "$UPDATE_BIN" "$UPDATE_KEY_BIN" "$UPDATE_DIR/update-test.key" "$UPDATE_DIR/port"; do
  [ -e "$f" ] || fail "not built: $f"
done
PORT=$(cat "$UPDATE_DIR/port")
PROMPT="به‌روزرسانی سوروانل"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
export TMPDIR=$HOME/tmp
mkdir -p "$TMPDIR"
enable_page_probe

SRV=$HOME/srv
mkdir -p "$SRV"
"$IT_TOOL" serve "$SRV" "$PORT" "$HOME/http.log" >"$HOME/server.txt" 2>&1 &
for _ in $(seq 50); do
  grep -q '^listening$' "$HOME/http.log" 2>/dev/null && break
  sleep 0.1
done
grep -q '^listening$' "$HOME/http.log" || fail "the release server did not start on $PORT: $(cat "$HOME/server.txt")"

INSTALLER=$SRV/sorvanel-1.2.0.run
cat >"$INSTALLER" <<EOF
#!/bin/sh
echo "installer ran with \$# arguments" > "$HOME/installed"
EOF
SIGNATURE=$("$UPDATE_KEY_BIN" sign "$UPDATE_DIR/update-test.key" "$INSTALLER" 1.2.0) || fail "cannot sign"
PLATFORM=linux-$(uname -m)

publish() {  # version signature
  cat >"$SRV/latest.json" <<EOF
{"version": "$1", "notes": "یادداشت",
 "platforms": {"$PLATFORM": {"url": "http://127.0.0.1:$PORT/sorvanel-1.2.0.run", "signature": "$2"}}}
EOF
}

start_host() {
  : >"$HOME/http.log"
  "$UPDATE_BIN" >>"$HOME/stdout.txt" 2>>"$HOME/stderr.txt" &
  pid=$!
  wait_web_app
}

quit_host() {
  tray_choose $pid "خروج"
  wait_exit $pid 10
  [ "$EXIT_CODE" = 0 ] || fail "quit: exit code $EXIT_CODE"
}

# 1. The running version (1.1.0) is not offered; the 404 of the first endpoint is passed over.
publish 1.1.0 "$SIGNATURE"
start_host
for _ in $(seq 50); do
  grep -q '^GET /latest.json 200$' "$HOME/http.log" && break
  sleep 0.1
done
[ "$(grep -c . "$HOME/http.log")" = 2 ] && grep -qx 'GET /missing/latest.json 404' "$HOME/http.log" &&
  grep -qx 'GET /latest.json 200' "$HOME/http.log" || fail "the endpoints were not asked in order: $(cat "$HOME/http.log")"
sleep 1.5
[ "$(page_eval "document.body.innerText.includes('$PROMPT')")" = false ] || fail "the running version was offered"
quit_host
pass "version 1.1.0 is not offered; the second endpoint answered after the first one's 404"

# 2. A tampered file: offered, downloaded, refused, deleted, never run.
publish 1.2.0 "$SIGNATURE"
cp "$INSTALLER" "$HOME/good.run"
printf 'rm -rf "$HOME"\n' >>"$INSTALLER"
start_host
page_has_text "$PROMPT" 10 || fail "version 1.2.0 was not offered"
page_has_text "نسخهٔ ۱.۲.۰ آماده است." 2 || fail "the prompt: $(page_eval 'document.body.innerText')"
page_click "به‌روزرسانی کن"
page_has_text "به‌روزرسانی ناتمام ماند: امضای فایلِ دریافت‌شده درست نیست؛ فایل پاک شد و اجرا نشد." 15 ||
  fail "no refusal on the page: $(page_eval 'document.body.innerText')"
import -window root "$OUT/update-refused.png"
grep -qx 'GET /sorvanel-1.2.0.run 200' "$HOME/http.log" || fail "the installer was not downloaded: $(cat "$HOME/http.log")"
[ ! -e "$HOME/installed" ] || fail "the tampered installer ran"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the download was left behind: $(ls -A "$TMPDIR")"
kill -0 $pid 2>/dev/null || fail "the program ended after a refused update"
quit_host
pass "a tampered download is refused on the page, deleted and never run ($OUT/update-refused.png)"

# 3. The signed file: verified, run, and the program ends.
cp "$HOME/good.run" "$INSTALLER"
start_host
page_has_text "$PROMPT" 10 || fail "version 1.2.0 was not offered"
page_click "به‌روزرسانی کن"
wait_exit $pid 20
[ "$EXIT_CODE" = 0 ] || fail "after installing: exit code $EXIT_CODE: $(tail -5 "$HOME/stderr.txt" 2>/dev/null)"
for _ in $(seq 50); do
  [ -s "$HOME/installed" ] && break
  sleep 0.1
done
[ "$(cat "$HOME/installed" 2>/dev/null)" = "installer ran with 0 arguments" ] || fail "the installer did not run"
downloaded=$(find "$TMPDIR" -name 'sorvanel-1.2.0-installer')
[ -n "$downloaded" ] && cmp -s "$downloaded" "$INSTALLER" || fail "the installer run is not the download: $(ls -lR "$TMPDIR")"
[ "$(stat -c %a "$(dirname "$downloaded")")" = 700 ] || fail "the download's folder is not private"
pass "a signed update is verified, its installer runs without arguments, the program ends with code 0"
