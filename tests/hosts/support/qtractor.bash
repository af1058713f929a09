# qtractor (CLAP) in the checks (sourced through support.bash): its session with TORVEL on the
# master bus, its start, TORVEL's editor opened as a user does, the session saved.

# Builds the empty ALSA sequencer (empty_alsa_sequencer.c) into the private home and prints the
# library's path, for LD_PRELOAD of a host that refuses to start without a sequencer device
# (qtractor, in containers and on CI machines without /dev/snd/seq).
build_empty_alsa_sequencer() {
  local out="$PRIVATE_HOME/libempty_alsa_sequencer.so"
  cc -shared -fPIC -O2 -Wall -o "$out" "$host_checks_dir/empty_alsa_sequencer.c" || return 1
  echo "$out"
}

# qtractor with its GUI on a session whose master output bus holds TORVEL (from ~/.clap) and
# monitors its input, so that audio runs through TORVEL with or without tracks; its settings: no
# autosave, no backups, no questions on removal, plug-ins never deactivated. $1 is the empty ALSA
# sequencer to preload. Sets session (the session file) and qtractor_pid.
start_qtractor_with_torvel_on_master() {
  local sequencer="$1"
  mkdir -p "$XDG_CONFIG_HOME/rncbc.org" "$PRIVATE_HOME/session"
  cat >"$XDG_CONFIG_HOME/rncbc.org/Qtractor.conf" <<'CONF'
[AutoSave]
Enabled=false

[Default]
AutoDeactivate=false
SessionBackup=false

[Options]
Display\ConfirmRemove=false
Display\ConfirmArchive=false
CONF
  session="$PRIVATE_HOME/session/torvel.qtr"
  cat >"$session" <<SESSION
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session version="0.9.31" name="torvel">
 <properties>
  <directory>$PRIVATE_HOME/session</directory>
  <sample-rate>48000</sample-rate>
 </properties>
 <devices>
  <audio-engine>
   <audio-bus name="Master" mode="duplex">
    <monitor>1</monitor>
    <channels>2</channels>
    <auto-connect>0</auto-connect>
    <output-plugins>
     <plugin type="CLAP">
      <filename>$HOME/.clap/TORVEL.clap</filename>
      <index>0</index>
      <label>TORVEL</label>
      <activated>1</activated>
     </plugin>
    </output-plugins>
   </audio-bus>
  </audio-engine>
 </devices>
 <tracks/>
</session>
SESSION
  LD_PRELOAD="$sequencer" qtractor "$session" >"$PRIVATE_HOME/qtractor.log" 2>&1 &
  qtractor_pid=$!
  end_at_exit "$qtractor_pid"
}

# The start of the qtractor checks with TORVEL's editor: the tools, a private home, the CLAP module
# of the build folder $1 in the home's CLAP folder, a display of its own with a window manager, the
# JACK server named $2, qtractor with TORVEL on its master bus (up in JACK) and TORVEL's editor open
# (sets main_window and what open_torvel_in_qtractor sets).
begin_qtractor_editor_check() {
  local build="$1" jack_name="$2" module sequencer
  module=$(find_artefact "$build" "CLAP/TORVEL.clap") || exit 1
  begin_host_check qtractor Xvfb openbox xdotool xwininfo jackd jack_lsp cc python3
  sequencer=$(build_empty_alsa_sequencer) || fail "the empty ALSA sequencer did not build"
  mkdir -p "$HOME/.clap"
  cp "$module" "$HOME/.clap/TORVEL.clap"
  start_display_with_window_manager
  start_jack_server "$jack_name"
  start_qtractor_with_torvel_on_master "$sequencer"
  main_window=$(wait_for_window "torvel\\.qtr" "$qtractor_pid") || fail "qtractor's main window did not appear"
  for _ in $(seq 120); do jack_lsp 2>/dev/null | grep -q '^Qtractor:Master/out_1$' && break; sleep 0.5; done
  sleep 1
  open_torvel_in_qtractor
}

# Has qtractor save its session (it saves on SIGUSR1) and waits until the file is written whole
# (up to 30 s); fails when it is not.
save_qtractor_session() {
  local before
  before=$(stat -c %Y.%s "$session")
  sleep 1.1 # a save now changes the file's time
  signal_own USR1 "$qtractor_pid"
  for _ in $(seq 150); do
    [ "$(stat -c %Y.%s "$session")" != "$before" ] && grep -q '</session>' "$session" && break
    sleep 0.2
  done
  sleep 0.5
  grep -q '</session>' "$session" || fail "qtractor did not save its session"
}

# Opens TORVEL's editor in qtractor as a user does: the mixer (F9), a double click on TORVEL in the
# master output strip; sets mixer, editor_window, and ex, ey (plugin_window_origin).
open_torvel_in_qtractor() {
  local mx my
  xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
  xdotool key F9
  mixer=$(wait_for_window "^Mixer" "$qtractor_pid") || fail "qtractor's mixer did not open"
  sleep 1
  read -r mx my < <(origin "$mixer")
  xdotool mousemove --sync $((mx + 515)) $((my + 45)) click --repeat 2 --delay 80 1
  editor_window=$(wait_for_window "TORVEL - Master Out" "$qtractor_pid") || fail "a double click on TORVEL did not open its editor"
  sleep 2
  plugin_window_origin "$editor_window" || fail "no 1000 x 640 plug-in window inside qtractor's editor window"
}
