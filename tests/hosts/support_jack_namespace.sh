#!/usr/bin/env bash
# The host checks' JACK servers and clients live in a /dev/shm of each check's own: two checks run at
# once, each starting a JACK server of the same name and then opening JACK clients of the same name
# (jack_lsp's "lsp") over and over at the same moments. Every client reaches its own check's server,
# no server log tells of a client it could not open, and neither server ends before its check does.
# On a shared /dev/shm the second server would find the first one's name taken, and with names of
# their own the clients would take each other's sockets.
# Usage: support_jack_namespace.sh [build folder] (the build folder is not used). Exits 77 (skipped)
# where no mount namespace can be made.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
rounds="${ROUNDS:-200}"

if [ "${1:-}" != --check ]; then
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "skipped: no mount namespace can be made here"; exit 77; }
  meeting=$(mktemp -d "${TMPDIR:-/tmp}/torvel-jack-namespace.XXXXXX")
  trap 'rm -rf "$meeting"' EXIT
  bash "$0" --check one "$meeting" &
  one=$!
  bash "$0" --check two "$meeting" &
  two=$!
  status=0
  wait "$one" || status=1
  wait "$two" || status=1
  [ "$status" -eq 0 ] || { echo "FAIL: a check's JACK server or clients were disturbed by the other's" >&2; exit 1; }
  echo "ok: two checks with JACK servers and clients of the same names ran at once without touching each other"
  exit 0
fi

name="$2" meeting="$3"
source "$here/support.bash"
begin_host_check jackd jack_lsp jack_wait
[ "$TORVEL_SHM" = private ] || fail "check $name: not in a /dev/shm of its own ($TORVEL_SHM)"
start_jack_server torvel-namespace

# Both servers run before either check opens its clients (up to 240 s: far above a start on a busy
# machine).
touch "$meeting/$name"
wait_until 240 test -e "$meeting/one" -a -e "$meeting/two" || fail "check $name: the other check's server did not start"

failures=0
for ((i = 0; i < rounds; i++)); do
  timeout 30 jack_lsp >"$PRIVATE_HOME/ports" 2>>"$PRIVATE_HOME/clients.log" &&
    grep -q '^system:playback_1$' "$PRIVATE_HOME/ports" || failures=$((failures + 1))
done
echo "check $name: $((rounds - failures)) of $rounds clients listed their own server's ports"
[ "$failures" -eq 0 ] || miss "check $name: $failures of $rounds clients failed: $(sort -u "$PRIVATE_HOME/clients.log" | head -n 5)"
log="${server_log[${jack_server_pids[0]}]}"
if grep -Eq 'Cannot open|No such file or directory' "$log"; then
  miss "check $name: its JACK server could not reach a client: $(grep -Em3 'Cannot open|No such file or directory' "$log")"
fi
[ ${#missed[@]} -eq 0 ] || fail "${#missed[@]} checks failed: ${missed[*]}"
echo "ok: check $name: every client reached its own server"
