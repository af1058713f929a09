# Shared by the real-host checks (sourced, not a test of its own).

# The newest built artefact matching a pattern below the build folder, e.g. "VST3/TORVEL.vst3".
find_artefact() {
  local build="$1" pattern="$2" found="" newest=0 candidate stamp
  for candidate in "$build"/TORVEL_artefacts/*/"$pattern"; do
    [ -e "$candidate" ] || continue
    stamp=$(stat -c %Y "$candidate")
    if [ "$stamp" -gt "$newest" ]; then newest=$stamp; found=$candidate; fi
  done
  [ -n "$found" ] || { echo "FAIL: no $pattern below $build/TORVEL_artefacts" >&2; return 1; }
  echo "$found"
}

# A private home for the host (its caches and settings, and the plug-in's own settings file), so a
# check never reads or writes the user's. Removed on exit.
make_private_home() {
  PRIVATE_HOME=$(mktemp -d "${TMPDIR:-/tmp}/torvel-host.XXXXXX")
  trap 'rm -rf "$PRIVATE_HOME"' EXIT
  export HOME="$PRIVATE_HOME/home"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_DATA_HOME="$HOME/.local/share"
  mkdir -p "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
}

fail() { echo "FAIL: $*" >&2; exit 1; }

# Sets ardour_lib (Ardour's library folder) and scanner (its VST3 scanner there), or fails.
find_ardour_vst3_scanner() {
  ardour_lib=$(dirname "$(dpkg -L ardour 2>/dev/null | grep -E '/ardour-vst3-scanner$' | head -n1 || true)")
  scanner="$ardour_lib/ardour-vst3-scanner"
  [ -x "$scanner" ] || fail "Ardour's VST3 scanner is not installed (scripts/setup.sh installs ardour)"
}

# Fails unless the text holds the line pattern (an extended regular expression).
expect_line() {
  local text="$1" pattern="$2" what="$3"
  grep -Eq -- "$pattern" <<<"$text" || fail "$what (no line matching: $pattern)"
  echo "ok: $what"
}

# Builds the empty ALSA sequencer (empty_alsa_sequencer.c) into the private home and prints the
# library's path, for LD_PRELOAD of a host that refuses to start without a sequencer device
# (qtractor, in containers and on CI machines without /dev/snd/seq).
build_empty_alsa_sequencer() {
  local out="$PRIVATE_HOME/libempty_alsa_sequencer.so"
  cc -shared -fPIC -O2 -Wall -o "$out" "$(dirname "${BASH_SOURCE[0]}")/empty_alsa_sequencer.c" || return 1
  echo "$out"
}

# Starts JACK's dummy driver at 48 kHz as the server named $1 (exported as JACK_DEFAULT_SERVER for
# the host), its log in the private home, and waits until clients can connect. The name is fixed per
# check: JACK keeps a few server slots, and only a slot of the same name is taken back from a
# server that did not end cleanly. Appends the server to the processes array.
start_jack_server() {
  export JACK_DEFAULT_SERVER="$1"
  jackd -d dummy -r 48000 -p 1024 >"$PRIVATE_HOME/jackd.log" 2>&1 &
  processes+=($!)
  for _ in $(seq 150); do
    jack_lsp >/dev/null 2>&1 && return 0
    sleep 0.2
  done
  fail "the JACK server did not start: $(tail -n 3 "$PRIVATE_HOME/jackd.log")"
}

# Ends the processes array: asks each to end, gives them ten seconds (a JACK server gives its slot
# back only when it ends by itself), then kills what is left.
stop_processes() {
  local pid
  for pid in "${processes[@]}"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local left=0
    for pid in "${processes[@]}"; do kill -0 "$pid" 2>/dev/null && left=1; done
    [ "$left" -eq 0 ] && return 0
    sleep 0.2
  done
  for pid in "${processes[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
}
