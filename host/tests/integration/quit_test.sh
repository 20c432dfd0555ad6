#!/bin/bash
# The quit handshake with the real web app holding unsent work (seeded into the page's own
# database through the page): "خروج" opens the page's question; with no answer the watchdog ends
# the program with code 0 about six seconds later; "انصراف" keeps it running past that time, and
# "بستنِ برنامه" then ends it at once.
set -u
. "$(dirname "$0")/lib.sh"

fresh_home
export LOCALAPPDATA=$HOME/.local/share
enable_page_probe

# Two queued changes and a photo not yet uploaded (an uploaded one does not count), in the web
# app's database "sorvanel" with the stores it makes itself.
read -r -d '' SEED <<'JS'
(window.__seeded = 'running', (async () => {
  const db = await new Promise((resolve, reject) => {
    const open = indexedDB.open('sorvanel', 1)
    open.onupgradeneeded = () => {
      const d = open.result
      const made = (n) => d.objectStoreNames.contains(n)
      if (!made('records')) d.createObjectStore('records', { keyPath: ['entity', 'id'] }).createIndex('by_scope', ['project_id', 'entity', 'deleted'], { unique: false })
      if (!made('outbox')) {
        const s = d.createObjectStore('outbox', { keyPath: 'seq', autoIncrement: true })
        s.createIndex('by_project', 'project_id', { unique: false })
        s.createIndex('by_ref', ['entity', 'id'], { unique: false })
      }
      if (!made('photo_queue')) d.createObjectStore('photo_queue', { keyPath: 'id' }).createIndex('by_project', 'project_id', { unique: false })
      if (!made('sync_state')) d.createObjectStore('sync_state', { keyPath: 'project_id' })
      if (!made('reference')) d.createObjectStore('reference', { keyPath: ['project_id', 'key'] })
    }
    open.onsuccess = () => resolve(open.result)
    open.onerror = () => reject(open.error)
  })
  await new Promise((resolve, reject) => {
    const tx = db.transaction(['outbox', 'photo_queue'], 'readwrite')
    const outbox = tx.objectStore('outbox')
    outbox.add({ project_id: 'p1', entity: 'daily_report', id: 'r1', op: 'upsert' })
    outbox.add({ project_id: 'p2', entity: 'daily_report', id: 'r2', op: 'upsert' })
    tx.objectStore('photo_queue').put({ id: 'ph1', project_id: 'p1', uploaded: 0 })
    tx.objectStore('photo_queue').put({ id: 'ph2', project_id: 'p1', uploaded: 1 })
    tx.oncomplete = resolve
    tx.onerror = () => reject(tx.error)
  })
  db.close()
})().then(() => { window.__seeded = 'done' }, (e) => { window.__seeded = 'failed: ' + e }), 'started')
JS

start_host() {
  "$HOST_BIN" >>"$HOME/stdout.txt" 2>>"$HOME/stderr.txt" &
  pid=$!
  wait_web_app
  sleep 0.5
}

start_host
[ "$(page_eval "$SEED")" = started ] || fail "the seeding did not start"
wait_page "window.__seeded !== 'running'" 10 || fail "the seeding did not finish"
[ "$(page_eval 'window.__seeded')" = done ] || fail "seeding: $(page_eval 'window.__seeded')"
pass "three unsent items seeded in the page's database"

# No answer: the watchdog ends the run about six seconds after the request.
asked=$(now_ms)
tray_choose $pid "خروج"
page_has_text "خروج از برنامه" 5 || fail "the page did not ask"
page_has_text "۳ مورد روی این دستگاه هنوز به سرور نرفته است." 2 || fail "the question lacks the count: $(page_eval 'document.body.innerText')"
import -window root "$OUT/quit-question.png"
wait_exit $pid 12
elapsed=$(($(now_ms) - asked))
[ "$EXIT_CODE" = 0 ] || fail "no answer: exit code $EXIT_CODE"
[ "$elapsed" -ge 5800 ] && [ "$elapsed" -lt 9000 ] || fail "no answer: ended after $elapsed ms, not about six seconds"
pass "unsent items, no answer: the page asked (with the count), code 0 after $elapsed ms ($OUT/quit-question.png)"

# The items are still there on the next start: cancel keeps the program past the six seconds.
start_host
tray_choose $pid "خروج"
page_has_text "خروج از برنامه" 5 || fail "the page did not ask again"
page_click "انصراف"
sleep 7
kill -0 $pid 2>/dev/null || fail "the program ended although the quit was cancelled"
pass "انصراف keeps the program running past six seconds"

tray_choose $pid "خروج"
page_has_text "خروج از برنامه" 5 || fail "a new request did not ask"
asked=$(now_ms)
page_click "بستنِ برنامه"
wait_exit $pid 5
elapsed=$(($(now_ms) - asked))
[ "$EXIT_CODE" = 0 ] || fail "بستنِ برنامه: exit code $EXIT_CODE"
[ "$elapsed" -lt 2000 ] || fail "بستنِ برنامه took $elapsed ms"
pass "a new request after a cancel asks again; بستنِ برنامه ends the program in $elapsed ms"
