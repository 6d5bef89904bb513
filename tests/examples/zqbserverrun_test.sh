#!/usr/bin/env bash
# The README's server walk-through as a test: run as
# zqbserverrun_test.sh <zqbserver> <zqbrunsql> <shop.sql>. The server
# answers --help, makes its configuration folder (and its parents) when
# missing, listens on a free port of 127.0.0.1; the example program runs
# the script against it with the administrator's password from a file and
# then from the environment (the second run finds the database the first
# made); a wrong password and no password are refused; SIGTERM stops the
# server with status 0. Everything it makes is in one scratch folder,
# removed at the end, also when the test is stopped.
set -euo pipefail
server=${1:?usage: zqbserverrun_test.sh <zqbserver> <zqbrunsql> <shop.sql>}
example=${2:?}
shop=${3:?}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zqbserverrun.XXXXXX")
pid=
stop_server() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  fi
  pid=
}
trap 'stop_server; rm -rf "$scratch"' EXIT
trap 'exit 1' INT TERM HUP
die() {
  echo "FAILED: $*" >&2
  [ -f "$scratch/server.log" ] && sed 's/^/server: /' "$scratch/server.log" >&2
  exit 1
}
cd "$scratch"

help=$("$server" --help) || die "zqbserver --help: status $?"
[[ $help == usage:\ zqbserver* ]] || die "zqbserver --help: $help"

printf 'server admin pw\n' >admin.pw
chmod 600 admin.pw
# A free port: the server retries on another one when it was taken since.
for attempt in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  rm -rf srv server.log
  "$server" --config srv/config --port "$port" --admin-password-file admin.pw 2>server.log &
  pid=$!
  for _ in $(seq 600); do
    grep -q "Start Server" server.log && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q "Start Server" server.log && break
  stop_server
  [ "$attempt" = 5 ] && die "the server did not start"
done
[ -d srv/config ] || die "the server did not make its configuration folder"

out=$("$example" --address 127.0.0.1 --port "$port" --password-file admin.pw "$shop" 2>&1) ||
  die "first run: status $?: $out"
[[ $out == *"the database \"example\" on the server 127.0.0.1:$port was created now"* ]] || die "first run: $out"
[[ $out == *$'Name | Item | Amount\nAnn | tea | 7.00\nAnn | cups | 12.00\n'* ]] || die "first run: $out"
[ -d srv/config/example ] || die "no database folder in the server's configuration"

status=0
out=$(ZQB_ADMIN_PASSWORD='server admin pw' "$example" --port "$port" "$shop" 2>&1) || status=$?
[ "$status" = 1 ] || die "second run: status $status: $out"
[[ $out == *"was found and opened"* && $out == *"error: ZorbricDB Error #400 The table Customers already exists"* ]] ||
  die "second run: $out"

status=0
out=$(ZQB_ADMIN_PASSWORD=wrong "$example" --port "$port" "$shop" 2>&1) || status=$?
[ "$status" = 2 ] && [[ $out == *"Login failed"* ]] || die "a wrong password: status $status: $out"
status=0
out=$(env -u ZQB_ADMIN_PASSWORD "$example" --port "$port" "$shop" 2>&1) || status=$?
[ "$status" = 2 ] && [[ $out == *"password is needed"* ]] || die "no password: status $status: $out"

kill -TERM "$pid"
status=0
for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || die "the server ended with status $status on SIGTERM"
grep -q "Stop Server" server.log || die "no stop event"
echo "the server ran the script and stopped"
