# The keyboard focus in TORVEL's questions (sourced by keyboard.bash, not a test of its own): the
# key of an open question that has the keyboard focus, the one Return presses, is ringed in the
# accent colour, and the ring moves to the other key with Tab and back with Shift+Tab. It drives
# TORVEL's editor at 100 % as keyboard.bash does (at, ex ey, plugin_window, miss, and the Save Preset
# plate's helpers there); accent_share (support/display.bash) reads the ring's colour off the screen.

# Where the keys of the Save Preset plate's question before it replaces a preset lie on the editor
# at 100 % (the question is centred on it): REPLACE at the left, CANCEL at the right.
replace_key_area="393 347 102 40"
cancel_key_area="511 347 96 40"

# The accent share of a key's area ($1: "X Y W H" on the editor).
key_accent() {
  local x y w h
  read -r x y w h <<<"$1"
  accent_share $((ex + x)) $((ey + y)) "$w" "$h"
}
# The ring is on the key $1 and not on the key $2 (areas as above): a ring two pixels wide round a
# key of about 100 x 40 covers about an eighth of its area, and nothing else there has its colour.
ring_on() { [ "$(key_accent "$1")" -ge 60 ] && [ "$(key_accent "$2")" -lt 10 ]; }
ring_on_replace() { ring_on "$replace_key_area" "$cancel_key_area"; }
ring_on_cancel() { ring_on "$cancel_key_area" "$replace_key_area"; }
no_ring() { [ "$(key_accent "$replace_key_area")" -lt 10 ] && [ "$(key_accent "$cancel_key_area")" -lt 10 ]; }
ring_readings() { echo "REPLACE $(key_accent "$replace_key_area"), CANCEL $(key_accent "$cancel_key_area") of 1000 in the accent colour"; }

# The Save Preset plate (SAVE AS in the top bar) saves the name $1; true when it showed.
save_as_named() {
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  at $save_as_key; xdotool click 1
  wait_until 30 screen_covered || return 1
  sleep 0.5
  xdotool key ctrl+a; xdotool type --delay 60 "$1"; sleep 0.3; xdotool key Return
}

# A user preset is saved, then saved again under its name: the question whether to replace it
# opens with the keyboard focus on REPLACE, its default key, drawn ringed; Tab moves the ring to
# CANCEL, Shift+Tab back to REPLACE, and Escape closes the question, the preset kept as it was.
# Twice.
alert_focus_checks() {
  local name="Ringed Focus" file="" stamp round
  save_as_named "$name" || { miss "SAVE AS did not show the Save Preset plate"; return; }
  wait_until 30 saved_user_preset_exists "$name" && file=$(saved_user_preset "$name")
  [ -n "$file" ] || { miss "the Save Preset plate wrote no user preset \"$name\""; xdotool key Escape; return; }
  wait_until 30 screen_uncovered || true
  for round in 1 2; do
    stamp=$(sha1sum "$file")
    if ! save_as_named "$name"; then
      miss "round $round: SAVE AS did not show the Save Preset plate"
      continue
    fi
    if ! wait_until 30 ring_on_replace; then
      miss "round $round: the replace question shows no ring on REPLACE, the key with the keyboard focus ($(ring_readings); keyboard in TORVEL's window: $(input_focus_within "$plugin_window" && echo yes || echo no))"
    else
      echo "ok: round $round: the replace question opens with REPLACE ringed ($(ring_readings))"
      xdotool key Tab
      if wait_until 30 ring_on_cancel; then
        echo "ok: round $round: Tab moves the ring to CANCEL ($(ring_readings))"
      else
        miss "round $round: after Tab the ring is not on CANCEL alone ($(ring_readings))"
      fi
      xdotool key shift+Tab
      if wait_until 30 ring_on_replace; then
        echo "ok: round $round: Shift+Tab moves the ring back to REPLACE ($(ring_readings))"
      else
        miss "round $round: after Shift+Tab the ring is not on REPLACE alone ($(ring_readings))"
      fi
    fi
    xdotool key Escape
    if wait_until 30 no_ring && [ "$(sha1sum "$file")" = "$stamp" ]; then
      echo "ok: round $round: Escape closes the question, the preset kept"
    else
      miss "round $round: Escape did not close the replace question with the preset kept ($(ring_readings))"
    fi
    editor_takes_clicks || close_leftover_alert
  done
}
