#!/usr/bin/env bash
# End to end: two benches (two history files) and one shop database set up with a bench role
# and a reader role, with an outage in the middle, a restore from a backup, records the
# database cannot take, and a note of what was sent that cannot be read. Every run of both
# benches must appear once in `history --database` and the radios in `fleet`; no fault of the
# shop changes a run's outcome; no command that names no database loads the client library.
# Usage: cli_shop_e2e.sh FIELDKIT_CLI PG_SERVER_SCRIPT EXAMPLES_DIR WORK_DIR
set -euo pipefail
source "$(dirname "$(realpath "$0")")/checks.sh"
cli=$1 pg_server=$2 examples=$3 work=$4

start_shop_server "$pg_server" fieldkit-shop-e2e "$work"
work=$(realpath "$work")
database() { echo "host=127.0.0.1 port=$port user=$1 dbname=shop"; }
unset FIELDKIT_HISTORY_DATABASE

# The administrator sets the database up; each bench and the manager log in with roles of
# their own in the two group roles.
PGPASSWORD=superuser-secret "$cli" history setup --database "$(database postgres)" > "$work/setup.log" 2>&1
check "setup: the tables and the roles are made" grep -q "^The shop database at 127.0.0.1:$port/shop is set up" "$work/setup.log"
"$pg_server" sql "$server" postgres "CREATE ROLE north LOGIN PASSWORD 'bench-secret' IN ROLE fieldkit_bench;
  CREATE ROLE south LOGIN PASSWORD 'bench-secret' IN ROLE fieldkit_bench;
  CREATE ROLE manager LOGIN PASSWORD 'bench-secret' IN ROLE fieldkit_reader"

# North names the database in its AppConfig.ini, south through the environment; the manager
# reads it from a folder of its own.
for bench in north south manager; do
  cp -r "$examples" "$work/$bench"
  printf '\n[History]\nBench=%s\n' "$bench" >> "$work/$bench/AppConfig.ini"
done
printf 'Database=%s\n' "$(database north)" >> "$work/north/AppConfig.ini"
printf 'Database=%s\n' "$(database manager)" >> "$work/manager/AppConfig.ini"
run() { # bench, log, then the arguments of fieldkit-cli; sets $status
  local bench=$1 log=$2; shift 2
  set +e
  (cd "$work/$bench" && FIELDKIT_HISTORY="$work/$bench.jsonl" \
     FIELDKIT_HISTORY_DATABASE=$([ "$bench" = south ] && database south || echo "${FIELDKIT_HISTORY_DATABASE:-}") \
     "$cli" "$@" < /dev/null > "$work/$log" 2>&1)
  status=$?
  set -e
}

run north north-info.log info --simulate --sim-option="--esn 0x101"
check "north: info exits 0" test "$status" -eq 0
run north north-upgrade.log upgrade --simulate --yes --sim-option="--esn 0x101"
check "north: upgrade exits 0" test "$status" -eq 0
check "north: nothing to warn about" bash -c "! grep -q '^Warning' $work/north-upgrade.log"

"$pg_server" pause "$server"
start=$(date +%s)
run south south-upgrade.log upgrade --simulate --yes --sim-option="--esn 0x202"
cat "$work/south-upgrade.log" | grep -v '^Emulated'
check "outage: the upgrade still succeeds" test "$status" -eq 0
check "outage: the upgrade says it is ready" grep -q "^Ready - Took" "$work/south-upgrade.log"
check "outage: then a Warning says the record waits" bash -c "grep -A9 '^Ready - Took' $work/south-upgrade.log |
  grep -q '^Warning: The history was not sent to the shop database: the shop database cannot be reached: .*Its records wait on this bench'"
check "outage: the record is on the bench" grep -q '"result":"success"' "$work/south.jsonl"
"$pg_server" resume "$server"
check "outage: the run took no longer for it" test $(( $(date +%s) - start )) -lt 60

run south south-info.log info --simulate --sim-option="--esn 0x202"
check "after the outage: the next run sends what waited" test "$status" -eq 0
run north north-push.log history push
check "push: nothing waits on north" grep -q "^Nothing waited" "$work/north-push.log"

# A restore from a backup taken before south's last two runs: the next push sends them again.
"$pg_server" dump "$server" shop "$work/shop.backup"
run south south-info2.log info --simulate --sim-option="--esn 0x202"
run south south-info3.log info --simulate --sim-option="--esn 0x202"
"$pg_server" restore "$server" shop "$work/shop.backup"
run south south-restored.log history push
cat "$work/south-restored.log"
check "restore: the push notices what the database lacks" grep -q "^Note: the shop database no longer holds records it had taken" "$work/south-restored.log"
check "restore: and sends it again" grep -q "^Sent 2 records to the shop database" "$work/south-restored.log"

run manager records.json history --database --format json
check "history --database exits 0" test "$status" -eq 0
check "every run stored once" test "$(grep -c '"id"' "$work/records.json")" -eq 6
check "no id twice" test "$(grep -o '"id":"[^"]*"' "$work/records.json" | sort -u | wc -l)" -eq 6
check "both benches, the records as they wrote them" \
  test "$(grep -o '"bench":"[a-z]*"' "$work/records.json" | sort -u | tr '\n' ' ')" = '"bench":"north" "bench":"south" '
run manager records.txt history --database --esn 0x202
cat "$work/records.txt"
check "the table shows the bench" grep -q "^TIME *BENCH *COMMAND" "$work/records.txt"
check "--esn filters the shop's records: radio 0x202's runs" test "$(grep -c '  south  ' "$work/records.txt")" -eq 4
check "--esn leaves out the other radio" test "$(grep -c '  north  ' "$work/records.txt")" -eq 0
run manager since.log history --database --since 2026-02-30
check "--since a day that does not exist: bad usage" test "$status" -eq 2
run north denied.log history --database
check "a bench role cannot read the shop's records" grep -q "^Error: this role may not read the shop database's records (.*permission denied.*): its administrator can give it the readers' role" "$work/denied.log"

# Records the database cannot take: a day that does not exist, a record nested 300,000 deep,
# and a message with terminal control characters; none holds back the runs after them.
printf '%s\n' '{"schema":1,"command":"info","started":"2026-04-31T08:00:00Z","result":"success","esn":1}' >> "$work/north.jsonl"
python3 -c 'print("{\"schema\":1,\"command\":\"info\",\"started\":\"2026-04-01T08:00:00Z\",\"result\":\"success\",\"x\":" + "[" * 300000 + "]" * 300000 + "}")' >> "$work/north.jsonl"
printf '%s\n' '{"schema":1,"command":"info","started":"2026-04-01T08:00:00Z","result":"failure","esn":7,"message":"\u001b[2J\u0007gone"}' >> "$work/north.jsonl"
run north bad-upgrade.log upgrade --simulate --yes --sim-option="--esn 0x101"
check "bad records: the upgrade exits 0" test "$status" -eq 0
check "bad records: and says it is ready" grep -q "^Ready - Took" "$work/bad-upgrade.log"
check "bad records: a Warning says one was set aside" grep -q "^Warning: 1 record of the history cannot be sent to the shop database and was set aside in $work/north.jsonl.refused (its start time is not a real UTC time" "$work/bad-upgrade.log"
run north bad-info.log info --simulate --sim-option="--esn 0x101"
check "bad records: info shows the board and exits 0" bash -c "[ $status -eq 0 ] && grep -q '^Lodestar Board ESN: 257' $work/bad-info.log"
run north bad-push.log history push
check "bad records: nothing waits behind them" grep -q "^Nothing waited" "$work/bad-push.log"
run manager control.csv history --database --format csv
check "CSV from the database: no raw control characters" bash -c "grep -q 'x1b\[2J\\\\x07gone' $work/control.csv && ! grep -qP '[\x00-\x08\x0b\x0c\x0e-\x1f\x7f]' $work/control.csv"

# A note of what was sent that cannot be read costs a warning, never the run.
mv "$work/north.jsonl.sent" "$work/north.sent.kept" && mkdir "$work/north.jsonl.sent"
run north note-upgrade.log upgrade --simulate --yes --sim-option="--esn 0x101"
check "unreadable note: the upgrade exits 0, ready" bash -c "[ $status -eq 0 ] && grep -q '^Ready - Took' $work/note-upgrade.log"
check "unreadable note: a Warning says why" grep -q "^Warning: The history was not sent to the shop database: the note of what was sent cannot be read" "$work/note-upgrade.log"
run north note-info.log info --simulate --sim-option="--esn 0x101"
check "unreadable note: info shows the board and exits 0" bash -c "[ $status -eq 0 ] && grep -q '^Lodestar Board ESN: 257' $work/note-info.log"
rmdir "$work/north.jsonl.sent" && mv "$work/north.sent.kept" "$work/north.jsonl.sent"

# A password in the URI, which libpq would quote back when it cannot parse it, is refused unseen.
FIELDKIT_HISTORY_DATABASE="postgresql://north:bench%zzsecret@127.0.0.1:$port/shop" run north uri-info.log info --simulate --sim-option="--esn 0x101"
check "password in the URI: the run stands" test "$status" -eq 0
check "password in the URI: refused, saying why" grep -q "^Warning: .*URI (user:password@) holds a password" "$work/uri-info.log"
check "password in the URI: never shown" bash -c "! grep -q zzsecret $work/uri-info.log"

# A server that takes the connection and never answers: the run's result is out first, and
# the push after it gives up after its 3 seconds.
exec 3< <(python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(); print(s.getsockname()[1], flush=True); time.sleep(120)')
silent_server=$!
read -r silent <&3
stamped() { while IFS= read -r line; do echo "$(date +%s%N) $line"; done; }
(cd "$work/north" && FIELDKIT_HISTORY="$work/north.jsonl" FIELDKIT_HISTORY_DATABASE="host=127.0.0.1 port=$silent user=north" \
   "$cli" upgrade --simulate --yes --sim-option="--esn 0x101" 2>&1 < /dev/null | stamped > "$work/silent.log"; date +%s%N >> "$work/silent.log")
ready=$(awk '/ Ready - Took/ { print $1 }' "$work/silent.log")
ended=$(tail -n 1 "$work/silent.log")
check "silent server: the result is shown before the push" test $(( (ended - ready) / 1000000 )) -ge 2500
check "silent server: the push gives up after 3 seconds" test $(( (ended - ready) / 1000000 )) -lt 4500
check "silent server: and says so" grep -q " Warning: .*did not answer the connection request within 3 seconds" "$work/silent.log"
kill "$silent_server"; exec 3<&-

# An upgrade that fails after the erase leaves radio 0x303 incomplete.
run south south-failed.log upgrade --simulate --yes --sim-option="--esn 0x303" --sim-option="--fail-page-writes 3@0xA0000"
check "failed upgrade: exits 1" test "$status" -eq 1
run manager fleet.csv fleet --format csv
cat "$work/fleet.csv"
check "fleet: by default the radios not on AppConfig.ini's version" test "$(grep -c '^[0-9]' "$work/fleet.csv")" -eq 1
check "fleet: radio 0x303 incomplete, where and how" grep -q "^771,,incomplete,.*,south,upgrade,failure," "$work/fleet.csv"
run manager fleet-all.csv fleet --all --format csv
check "fleet --all: radio 0x101 read on R07.12.00 at north" grep -q "^257,R07.12.00,read,.*,north,info,success," "$work/fleet-all.csv"
check "fleet --all: radio 0x202 read at south" grep -q "^514,R07.12.00,read,.*,south,info,success," "$work/fleet-all.csv"
run manager fleet-r09.csv fleet --version R09.00.00 --format csv
check "fleet --version R09.00.00: every radio" test "$(grep -c '^[0-9]' "$work/fleet-r09.csv")" -eq 3
run manager failures.txt fleet --failures --since 2026-01-01
cat "$work/failures.txt"
check "fleet --failures: south's failure after the erase" grep -qE "^south +5 +1 +1 +1 " "$work/failures.txt"
run manager fleet-bad.log fleet --format xml
check "fleet: bad usage exits 2" test "$status" -eq 2

"$pg_server" pause "$server"
run manager fleet-down.log fleet
check "fleet: an unreachable database exits 1" test "$status" -eq 1
check "fleet: and says why" grep -q "^Error: the shop database cannot be reached" "$work/fleet-down.log"
"$pg_server" resume "$server"

# The client library is loaded only when a database is named, and its absence is said plainly.
without_libpq() { # folder, then a command
  local folder=$1; shift
  ! (cd "$folder" && LD_DEBUG=files "$@" 2>&1 > /dev/null) | grep 'file=libpq' > /dev/null
}
check "--help does not load libpq" without_libpq "$work" "$cli" --help
check "image does not load libpq" without_libpq "$work/north" "$cli" image --out "$work/image.bin"
check "a run without a database does not load libpq" without_libpq "$work/south" "$cli" info --simulate
if [ "$(id -u)" -eq 0 ] && unshare -m true 2>/dev/null; then
  libpq=$(ldconfig -p | awk '/libpq.so.5 / && !found { print $NF; found = 1 }')
  unshare -m bash -c "mount --bind /dev/null $(realpath "$libpq") && cd $work/north && FIELDKIT_HISTORY=$work/north.jsonl $cli info --simulate" > "$work/nolibpq.log" 2>&1 || true
  check "without libpq: the run stands and says what is missing" grep -q "^Warning: .*needs PostgreSQL's client library libpq.so.5 (Debian package libpq5)" "$work/nolibpq.log"
fi

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed"; exit 1; }
echo "all checks passed"
