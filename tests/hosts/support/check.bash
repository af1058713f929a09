# The frame of every host check (sourced through support.bash): the built artefacts, the private
# home, the check's start and end, and how a check reports what it saw.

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

# The start of every host check: the tools it needs (installed by scripts/setup.sh), a private
# home, an empty list of started processes and of missed checks, and the clean-up at exit
# (stop_all; a script that starts more than the processes list redefines it; a JACK server of the
# check that ended before the check ended it fails the check after the clean-up).
begin_host_check() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup.sh installs it)"
  done
  make_private_home
  processes=()
  jack_server_pids=()
  lost_servers=""
  missed=()
  trap 'stop_all; [ -z "$lost_servers" ] || exit 1' EXIT
}
stop_all() {
  stop_processes
  rm -rf "$PRIVATE_HOME"
}

# A check that failed; the script goes on and fails at its end (see missed).
miss() {
  echo "FAIL: $*" >&2
  missed+=("$*")
}

# Fails unless the text holds the line pattern (an extended regular expression).
expect_line() {
  local text="$1" pattern="$2" what="$3"
  grep -Eq -- "$pattern" <<<"$text" || fail "$what (no line matching: $pattern)"
  echo "ok: $what"
}

# Runs the command (the words after $1) every 0.2 s until it succeeds, up to $1 seconds; false when
# it never does.
wait_until() {
  local seconds="$1" started=$SECONDS
  shift
  until "$@"; do
    [ $((SECONDS - started)) -lt "$seconds" ] || return 1
    sleep 0.2
  done
}

# Checks the preset the Save Preset plate saved under that name: the tag "warm" and the
# description "Typed in turn" typed into their fields (miss when not; Escape closes a plate left open).
expect_plate_preset() {
  local name="$1" preset
  preset=$(find "$HOME" -name "$name.torvel" -print -quit)
  if [ -z "$preset" ]; then
    miss "no preset \"$name\" was saved (presets: $(find "$HOME" -name '*.torvel' | tr '\n' ' '))"
    xdotool key Escape
    return
  fi
  echo "ok: the name typed names the preset \"$name\""
  grep -q 'presetTags="warm"' "$preset" && echo "ok: the tag reached the tag field" || miss "the saved preset holds no tag \"warm\""
  grep -q 'presetDescription="Typed in turn"' "$preset" && echo "ok: the description reached its field" ||
    miss "the saved preset holds no description \"Typed in turn\""
}
