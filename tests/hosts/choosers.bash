# The file chooser checks of both hosts (sourced after support.bash, not a test of its own). They
# drive TORVEL's editor at 100 % (its plug-in window at ex ey; the script defines at X Y, which puts
# the pointer on the editor's point X Y) and call miss for each check that fails.
#
# A chooser is the framework's dialog drawn inside TORVEL's window (600 x 500, centred in the
# 1000 x 640 editor), so no window of its own tells that it is open: its light title strip is read
# from the screen where the editor otherwise shows its dark loudness screen.

# Points of the editor at 100 %.
reference_load_key="533 256"   # LOAD, the reference chooser
match_key="370 567"            # MATCH: the reference chooser when no reference is loaded, then the match
menu_key="974 20"              # the main menu
chooser_file_field="510 506"   # the chooser's file name field
chooser_cancel="652 546"       # the chooser's Cancel key

# Writes a 8 s stereo noise file at 48 kHz with that standard deviation (0.1 reads about -14 LUFS).
make_reference_track() {
  python3 - "$1" "$2" <<'PYTHON'
import random, struct, sys, wave
path, deviation = sys.argv[1], float(sys.argv[2])
noise = random.Random(7)
samples = [int(max(-1.0, min(1.0, noise.gauss(0.0, deviation))) * 32767) for _ in range(2 * 48000 * 8)]
out = wave.open(path, "wb")
out.setnchannels(2)
out.setsampwidth(2)
out.setframerate(48000)
out.writeframes(struct.pack("<%dh" % len(samples), *samples))
out.close()
PYTHON
}

# True when the chooser's title strip is on screen: most of the strip is light.
chooser_shown() { [ "$(light_share $((ex + 300)) $((ey + 74)) 400 24)" -gt 875 ]; }

# Waits until the chooser is shown ($1 = shown) or gone ($1 = gone), up to $2 seconds.
wait_for_chooser() {
  local want="$1" seconds="$2" _
  for _ in $(seq $((seconds * 5))); do
    if chooser_shown; then [ "$want" = shown ] && return 0; else [ "$want" = gone ] && return 0; fi
    sleep 0.2
  done
  return 1
}

# A click on the chooser's file name field, Ctrl+A and the text typed. Keys go where the input focus
# is when they are pressed, and a busy machine may take long to answer the click: when the script
# knows TORVEL's window (plugin_window), the keys wait until it has the keyboard.
type_into_chooser() {
  at $chooser_file_field
  xdotool click 1
  if [ -n "${plugin_window:-}" ] && ! wait_until 30 input_focus_within "$plugin_window"; then
    echo "note: TORVEL's window did not take the keyboard within 30 s of the click on the chooser's field (focus $(input_focus))"
  fi
  sleep 0.7
  xdotool key ctrl+a
  xdotool type --delay 60 "$1"
  sleep 0.3
}

# Closes a chooser left open (its Cancel key), so that the next round starts clean.
cancel_chooser() {
  chooser_shown || return 0
  at $chooser_cancel
  xdotool click 1
  wait_for_chooser gone 30 || true
}

# Opens the main menu and waits for it; sets menu_x menu_y (the menu's place). With a chooser still
# open the editor takes no click and no menu opens, so it waits for any chooser to go first. A busy
# machine may take long to answer a click: each click is given 30 s, and a click that brought no menu
# in that time is repeated, at most twice.
open_main_menu() {
  local menu="" click _
  wait_for_chooser gone 30 || return 1
  for click in 1 2 3; do
    at $menu_key
    xdotool click 1
    for _ in $(seq 150); do
      menu=$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -n1 || true)
      [ -n "$menu" ] && break
      sleep 0.2
    done
    [ -n "$menu" ] && break
    echo "note: click $click on the main menu key brought no menu in 30 s"
  done
  [ -n "$menu" ] || return 1
  sleep 0.3
  read -r menu_x menu_y < <(origin "$menu")
}

close_menus() {
  local _
  for _ in 1 2 3; do
    [ "$(menus_shown)" -eq 0 ] && return 0
    xdotool key Escape
    sleep 0.5
  done
}

# False while a chooser is shown; else reads Target with the command $1 (into target) and is true
# when it lies within 2 LU of $2.
chooser_gone_and_target_near() {
  chooser_shown && return 1
  target=$($1)
  target_near "$target" "$2"
}

# True when a Target reading (plain LUFS, or 0..1 over -18..-5) lies within 2 LU of $2.
target_near() {
  python3 -c "import sys; v, want = float(sys.argv[1]), float(sys.argv[2]); sys.exit(0 if abs(v - want) <= 2 or abs(v * 13 - 18 - want) <= 2 else 1)" "${1:-nan}" "$2"
}

# The reference chooser: a full path typed into its file name field (opened by MATCH with no
# reference loaded) and one Return load that track and set Target to its loudness; the next chooser
# (LOAD) opens in that track's folder, so a bare name and one Return load a louder track beside it,
# which MATCH then follows (after a click that stops the first match's gain search). The tracks lie in a folder of their own, neither the home folder nor the
# host's working folder. Then three times LOAD, a typed name and Escape close it, and the main menu
# opens afterwards (the next opening comes after a menu).
# $1: a reference track (about -14 LUFS); $2: a command that prints Target as the host saved it.
reference_chooser_checks() {
  local track="$1" read_target="$2" target closed=0 round
  local folder
  folder="$(dirname "$track")/reference tracks"
  mkdir -p "$folder"
  cp "$track" "$folder/first track.wav"
  make_reference_track "$folder/louder track.wav" 0.2
  at $match_key
  xdotool click 1
  if ! wait_for_chooser shown 30; then
    miss "MATCH with no reference loaded did not show the reference chooser"
  else
    type_into_chooser "$folder/first track.wav"
    xdotool key Return
    # The track loads and MATCH's gain search sets Target: waited for (a busy machine is slow).
    target=""
    wait_until 60 chooser_gone_and_target_near "$read_target" -14 || true
    echo "Target after typing the reference's path and one Return: $target"
    if ! chooser_shown && target_near "$target" -14; then
      echo "ok: a full path typed into the reference chooser and one Return load the track (Target matched to it)"
    else
      miss "a full path typed into the reference chooser and one Return did not load the track (Target reads $target, not about -14)"
    fi
    cancel_chooser
  fi
  at $reference_load_key
  xdotool click 1
  if ! wait_for_chooser shown 30; then
    miss "LOAD did not show the reference chooser"
  else
    type_into_chooser "louder track.wav"
    xdotool key Return
    if wait_for_chooser gone 30; then
      sleep 2
      # MATCH stops the gain search the first match started (it runs while the transport stands),
      # the next click matches Target to the loaded track.
      for round in 1 2 3; do
        at $match_key
        xdotool click 1
        wait_until 20 chooser_gone_and_target_near "$read_target" -8 || true
        echo "Target after a bare name in the second chooser and MATCH ($round): $target"
        target_near "$target" -8 && break
      done
      if target_near "$target" -8; then
        echo "ok: the second reference chooser opens in the first track's folder"
      else
        miss "the track named in the second reference chooser was not matched (Target reads $target, not about -8)"
      fi
    else
      miss "the second reference chooser did not open in the first track's folder (a bare name beside it loaded nothing)"
      cancel_chooser
    fi
  fi
  for round in 1 2 3; do
    at $reference_load_key
    xdotool click 1
    if ! wait_for_chooser shown 30; then
      miss "round $round: LOAD did not show the reference chooser"
      close_menus
      continue
    fi
    type_into_chooser "not chosen $round"
    xdotool key Escape
    if wait_for_chooser gone 30 && open_main_menu; then
      closed=$((closed + 1))
    else
      miss "round $round: Escape in the reference chooser's file name field did not close it"
      cancel_chooser
    fi
    close_menus
  done
  echo "reference chooser: Escape closed it $closed of 3 times"
}

# "Save preset file" from the main menu, three rounds: a typed name and Return write that file;
# opened again, a typed name and Escape close it without writing (the files land in the folder the
# chooser starts in, somewhere in the private home).
written_preset_file() { find "$HOME" -name "$1.torvel" -print -quit; }
preset_file_chooser_checks() {
  local written=0 closed=0 round ending
  for round in 1 2 3; do
    for ending in Return Escape; do
      if ! open_main_menu; then
        miss "round $round: the main menu did not open"
        cancel_chooser
        continue
      fi
      # "Save preset file…", the third item.
      xdotool mousemove --sync $((menu_x + 50)) $((menu_y + 62))
      sleep 0.3
      xdotool click 1
      if ! wait_for_chooser shown 30; then
        miss "round $round: \"Save preset file\" did not show its chooser"
        close_menus
        continue
      fi
      type_into_chooser "Typed $ending $round"
      xdotool key "$ending"
      if [ "$ending" = Return ]; then
        for _ in $(seq 150); do [ -n "$(written_preset_file "Typed Return $round")" ] && break; sleep 0.2; done
        if [ -n "$(written_preset_file "Typed Return $round")" ]; then
          wait_for_chooser gone 30 || miss "round $round: \"Save preset file\" stayed open after writing"
          written=$((written + 1))
        else
          miss "round $round: the name typed into \"Save preset file\" wrote no file (files: $(find "$HOME" -name '*.torvel' | tr '\n' ' '))"
          cancel_chooser
        fi
      elif wait_for_chooser gone 30 && [ -z "$(written_preset_file "Typed Escape $round")" ]; then
        closed=$((closed + 1))
      else
        miss "round $round: Escape did not close \"Save preset file\" unwritten"
        cancel_chooser
      fi
    done
  done
  echo "\"Save preset file\": typed names written $written of 3, Escape closed it $closed of 3 times"
}
