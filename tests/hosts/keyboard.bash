# The keyboard checks of both hosts (sourced after support.bash and choosers.bash, not a test of its
# own): the preset browser, TORVEL's message boxes and questions and the value field hold the
# keyboard while they are open and no longer. They drive TORVEL's editor at 100 % (its plug-in
# window at ex ey, the script's at X Y puts the pointer on the editor's point X Y) and call miss for
# each check that fails. The host script sets plugin_window (the window TORVEL's editor is embedded
# in) and names a command that prints Gain as the host saved it ($read_gain).
source "$(dirname "${BASH_SOURCE[0]}")/alert_focus.bash"

preset_box="280 20"       # the preset name in the top bar: opens the preset browser
save_as_key="554 20"      # SAVE AS in the top bar: the Save Preset plate
gain_knob="248 380"       # Gain
gain_most=24              # Gain's largest value in dB
browser_search="155 192"     # the preset browser's search field
browser_first_row="500 244"  # the first row of its list (its name and category)
browser_close_key="969 161"  # the close key of its card

# The colours of the preset browser's list of presets.
list_colours() { distinct_colours $((ex + 330)) $((ey + 230)) 420 220; }
# The preset browser lists one row: its first row shows a name, the rows below are empty.
only_first_row_listed() {
  [ "$(distinct_colours $((ex + 180)) $((ey + 236)) 240 16)" -ge 30 ] &&
    [ "$(distinct_colours $((ex + 180)) $((ey + 266)) 780 166)" -lt 40 ]
}
# Something covers the loudness screen (dark while nothing is in front of it): the Save Preset
# plate or the preset browser's card.
screen_covered() { [ "$(dark_share $((ex + 280)) $((ey + 216)) 240 10)" -lt 100 ]; }
screen_uncovered() { ! screen_covered; }
# The browser's delete question is on screen (its text and keys over the list's empty rows).
delete_question_shown() { screen_covered && [ "$(distinct_colours $((ex + 340)) $((ey + 300)) 320 90)" -gt 60 ]; }
delete_question_gone() { ! delete_question_shown; }
# The chooser's "File already exists" question is on screen: its warning sign, the one warm colour
# there (the chooser under it has none).
file_exists_question_shown() { [ "$(warm_share $((ex + 180)) $((ey + 215)) 70 70)" -gt 50 ]; }
file_exists_question_gone() { ! file_exists_question_shown; }

# Another program's window for the switches away (a plain X client), at the screen's bottom right,
# clear of the hosts' windows; sets other_window.
start_other_program() {
  command -v xmessage >/dev/null || fail "xmessage is not installed (scripts/setup.sh installs x11-utils)"
  xmessage -geometry 320x120+1560+1040 -name otherprogram -title otherprogram "another program" >/dev/null 2>&1 &
  processes+=($!)
  other_window=$(wait_for_window "^otherprogram$" "$!" 30) || fail "xmessage's window did not appear"
  sleep 0.5
}

# The preset browser takes the keyboard as it opens from a click on the preset box: Escape closes it
# at once, and the first value typed after a Ctrl-click on Gain right afterwards takes; typed letters
# filter its list at once (a name no preset has empties the list), and Escape then closes it; three
# times each.
preset_browser_key_checks() {
  local round closed=0 filtered=0 before after gain
  for round in 1 2 3; do
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    at $preset_box; xdotool click 1; sleep 1.5
    xdotool key Escape; sleep 0.8
    at $gain_knob; xdotool keydown ctrl click 1 keyup ctrl; sleep 1
    xdotool key ctrl+a; xdotool type --delay 80 "$((round + 1))"; sleep 0.3; xdotool key Return; sleep 1
    gain=$($read_gain)
    if gain_is "$gain" "$((round + 1))"; then
      closed=$((closed + 1))
    else
      miss "round $round: after Escape right after the preset browser opened, a Ctrl-click on Gain and $((round + 1)) typed left Gain at $gain"
      xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
      at $gain_knob; xdotool key Escape; sleep 0.5
      # A browser left open takes the first click on the menu key.
      editor_takes_clicks || editor_takes_clicks || true
    fi
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    at $preset_box; xdotool click 1; sleep 1.5
    before=$(list_colours)
    xdotool type --delay 80 "zqxj"; sleep 0.8
    after=$(list_colours)
    echo "round $round: the browser's list shows $before colours, $after after typing \"zqxj\""
    if [ "$after" -lt $((before / 2)) ]; then
      filtered=$((filtered + 1))
    else
      miss "round $round: letters typed right after the preset browser opened did not filter its list"
    fi
    xdotool key Escape; sleep 0.8
    if ! editor_takes_clicks; then
      miss "round $round: Escape after typing into the preset browser did not close it"
      editor_takes_clicks || true
    fi
  done
  echo "preset browser right after opening: Escape closed it and the next typed value took $closed of 3, typing filtered $filtered of 3"
}

# A message box or question of TORVEL's is open and holds the keyboard: the input focus lies in
# TORVEL's window; then Space is typed, which must reach no host and press no key of the box. No
# pause after it proves anything on a busy machine: the key the caller types next is what shows it,
# as it reaches the box and does what it does there (a box that let the keyboard go on Space, or
# that Space answered, would not hear it), and the host's state read at the end of the checks shows
# that Space did not reach it. $1 names the box.
expect_alert_holds_keys() {
  wait_until 30 input_focus_within "$plugin_window" || { miss "$1 does not hold the keyboard (focus $(input_focus))"; return 1; }
  echo "ok: $1 holds the keyboard"
  xdotool key space
}

# TORVEL's window takes clicks again (no dialog left open): the main menu opens.
editor_takes_clicks() { open_main_menu && close_menus; }

# The reference error box (a text file named .wav chosen in the reference chooser): Return, Escape,
# and Tab then Return each close it, with the box holding the keyboard while open.
reference_error_key_checks() {
  local ending text="$PRIVATE_HOME/not audio.wav"
  echo "not audio" >"$text"
  for ending in Return Escape "Tab Return"; do
    at $reference_load_key; xdotool click 1
    if ! wait_for_chooser shown 10; then
      miss "LOAD did not show the reference chooser"
      close_menus
      continue
    fi
    type_into_chooser "$text"
    xdotool key Return; sleep 1.5
    # A chooser that only went to the folder takes a second Return.
    if chooser_shown; then xdotool key Return; sleep 1.5; fi
    if expect_alert_holds_keys "the reference error box"; then
      # shellcheck disable=SC2086
      xdotool key $ending; sleep 1
      if editor_takes_clicks; then
        echo "ok: $ending typed after Space closes the reference error box"
      else
        miss "$ending did not close the reference error box"
      fi
    fi
    editor_takes_clicks || close_leftover_alert
  done
}

# Closes a box left open (on its own window, or inside TORVEL's).
close_leftover_alert() {
  local window
  window=$(xdotool search --onlyvisible --name '^(TORVEL|File already exists)$' 2>/dev/null | head -n1 || true)
  [ -z "$window" ] || xdotool windowactivate --sync "$window" >/dev/null 2>&1 || true
  xdotool key Escape; sleep 0.5
  close_menus
  cancel_chooser
}

# "Save preset file" from the main menu, a name typed and Return; true when its chooser showed.
save_preset_file_named() {
  open_main_menu || return 1
  xdotool mousemove --sync $((menu_x + 50)) $((menu_y + 62)); sleep 0.3; xdotool click 1
  wait_for_chooser shown 30 || { close_menus; return 1; }
  type_into_chooser "$1"
  xdotool key Return
}

# The chooser's "File already exists" question: Escape, and Tab then Return (its Cancel key), go back
# to the chooser and leave the file as it was (also once the chooser is closed with Escape); Return
# (its default key, Overwrite) writes the file and closes the chooser.
file_stamp() { sha1sum "$1" 2>/dev/null || echo none; }
file_changed_from() { [ "$(file_stamp "$1")" != "$2" ]; }
file_exists_key_checks() {
  local ending file="" stamp
  save_preset_file_named "Written Twice" || miss "\"Save preset file\" did not show its chooser"
  wait_until 30 written_preset_file_exists "Written Twice" && file=$(written_preset_file "Written Twice")
  [ -n "$file" ] || { miss "\"Save preset file\" wrote no file \"Written Twice\""; cancel_chooser; return; }
  wait_for_chooser gone 30 || miss "the chooser stayed open after writing \"Written Twice\""
  for ending in Escape "Tab Return" Return; do
    echo "<not written by this preset/>" >"$file"
    stamp=$(file_stamp "$file")
    # The name with its extension names the file that exists, so the chooser itself asks (a name
    # without it is asked about by TORVEL's own question once the chooser has closed).
    if ! save_preset_file_named "Written Twice.torvel"; then
      miss "\"Save preset file\" did not show its chooser"
      continue
    fi
    if ! wait_until 30 file_exists_question_shown; then
      miss "the \"File already exists\" question did not show for \"Written Twice.torvel\""
    elif expect_alert_holds_keys "the \"File already exists\" question"; then
      # shellcheck disable=SC2086
      xdotool key $ending
      if [ "$ending" = Return ]; then
        if wait_until 30 file_changed_from "$file" "$stamp" && wait_for_chooser gone 30; then
          echo "ok: Return typed after Space overwrites the file"
        else
          miss "Return in the \"File already exists\" question did not overwrite the file (file $(file_changed_from "$file" "$stamp" && echo written || echo unchanged), chooser shown: $(chooser_shown && echo yes || echo no))"
        fi
      elif wait_until 30 file_exists_question_gone && chooser_shown && ! file_changed_from "$file" "$stamp"; then
        xdotool key Escape
        if wait_for_chooser gone 30 && ! file_changed_from "$file" "$stamp"; then
          echo "ok: $ending typed after Space goes back to the chooser, the file left as it was"
        else
          miss "after $ending in the \"File already exists\" question, Escape did not close the chooser unwritten"
        fi
      else
        miss "$ending in the \"File already exists\" question did not go back to the chooser unwritten (question shown: $(file_exists_question_shown && echo yes || echo no), chooser shown: $(chooser_shown && echo yes || echo no), file $(file_changed_from "$file" "$stamp" && echo written || echo unchanged), editor takes clicks: $(editor_takes_clicks && echo yes || echo no))"
      fi
    fi
    editor_takes_clicks || close_leftover_alert
  done
}
written_preset_file_exists() { [ -n "$(written_preset_file "$1")" ]; }

# The preset browser's delete question, asked from the row menu of a user preset (saved first with
# the Save Preset plate, and the only row once its name is typed into the browser's search field):
# Escape, and Tab then Return (its Cancel key), close it and keep the preset's file; Return (its
# default key, Delete) moves the file out of the preset folder. It holds the keyboard while open, and
# gives it back to the browser, which Escape then closes.
delete_question_key_checks() {
  local name="Quokka Trial" file="" ending menu
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  at $save_as_key; xdotool click 1
  wait_until 30 screen_covered || { miss "SAVE AS did not show the Save Preset plate"; return; }
  sleep 0.5
  xdotool key ctrl+a; xdotool type --delay 60 "$name"; sleep 0.3; xdotool key Return
  wait_until 30 saved_user_preset_exists "$name" && file=$(saved_user_preset "$name")
  [ -n "$file" ] || { miss "the Save Preset plate wrote no user preset \"$name\""; xdotool key Escape; return; }
  for ending in Escape "Tab Return" Return; do
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    at $preset_box; xdotool click 1
    wait_until 30 screen_covered || { miss "the preset box did not open the preset browser"; continue; }
    at $browser_search; xdotool click 1; sleep 0.3
    xdotool key ctrl+a; xdotool type --delay 60 "quokka"
    if ! wait_until 30 only_first_row_listed; then
      miss "\"quokka\" typed into the browser's search field did not leave one row"
    else
      at $browser_first_row; xdotool click 3
      if ! wait_for_menus "-ge 1" 30; then
        miss "a right click on the user preset's row showed no menu"
      else
        # "Delete...", the sixth line of the row menu.
        menu=$(xdotool search --onlyvisible --name '^menu$' 2>/dev/null | head -n1 || true)
        read -r menu_x menu_y < <(origin "$menu")
        xdotool mousemove --sync $((menu_x + 60)) $((menu_y + 143)); sleep 0.3; xdotool click 1
        if ! wait_until 30 delete_question_shown; then
          miss "\"Delete...\" in the row menu did not show the delete question"
        elif expect_alert_holds_keys "the browser's delete question"; then
          # shellcheck disable=SC2086
          xdotool key $ending
          if ! wait_until 30 delete_question_gone; then
            miss "$ending did not close the browser's delete question"
          elif [ "$ending" = Return ]; then
            wait_until 30 user_preset_gone "$file" && echo "ok: Return typed after Space in the delete question deletes the preset" ||
              miss "Return in the browser's delete question left the preset's file"
          elif [ -e "$file" ]; then
            echo "ok: $ending typed after Space closes the delete question, the preset kept"
          else
            miss "$ending in the browser's delete question deleted the preset"
          fi
          # The browser, still open, has the keyboard back.
          if delete_question_gone; then
            xdotool key Escape
            wait_until 30 screen_uncovered && echo "ok: after $ending in the question, Escape closes the browser" ||
              miss "after $ending in the delete question, Escape did not close the preset browser"
          fi
        fi
      fi
    fi
    close_menus
    delete_question_shown && xdotool key Escape
    if ! screen_uncovered; then
      at $browser_close_key; xdotool click 1
      wait_until 30 screen_uncovered || miss "the preset browser's close key did not close it"
    fi
    editor_takes_clicks || close_leftover_alert
  done
}
saved_user_preset() { find "$HOME" -path "*/Presets/$1.torvel" -print -quit; }
saved_user_preset_exists() { [ -n "$(saved_user_preset "$1")" ]; }
user_preset_gone() { [ ! -e "$1" ]; }

# The value field and a switch to another program with the pointer resting on the editor (Alt held
# while another window is activated, as Alt+Tab does): the other program keeps the keyboard, and
# the field closes without applying ("9" and Space typed afterwards reach the other program, and a
# Return after switching back finds no field). Then Return in fields opened again closes them: blank
# text leaves Gain as it was, "59 " sets the largest Gain, "abc" goes through Gain's parser.
value_field_switch_checks() {
  local before gain text
  start_other_program
  before=$($read_gain)
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
  at $gain_knob; xdotool keydown ctrl click 1 keyup ctrl; sleep 1
  input_focus_within "$plugin_window" || miss "the value field did not take the keyboard (focus $(input_focus))"
  xdotool keydown alt; xdotool windowactivate --sync "$other_window" >/dev/null 2>&1 || true; xdotool keyup alt
  sleep 1.5
  if input_focus_within "$other_window"; then
    echo "ok: the program switched to keeps the keyboard"
  else
    miss "after a switch to another program with the pointer on TORVEL, the focus is on $(input_focus), not on the other program ($other_window)"
  fi
  xdotool type --delay 80 "9 "; sleep 0.3
  xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true; sleep 1
  xdotool key Return; sleep 1
  if input_focus_within "$plugin_window"; then
    miss "after switching away and back, Return left a value field open"
    xdotool key Escape; sleep 0.5
  else
    echo "ok: no value field is left open after switching away and back"
  fi
  gain=$($read_gain)
  [ "$gain" = "$before" ] && echo "ok: the field closed without applying (Gain $gain)" ||
    miss "switching away from the value field changed Gain from $before to $gain"

  for text in "" "abc" "59 "; do
    before=$($read_gain)
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    at $gain_knob; xdotool keydown ctrl click 1 keyup ctrl; sleep 1
    xdotool key ctrl+a BackSpace
    [ -z "$text" ] || xdotool type --delay 80 "$text"
    sleep 0.3; xdotool key Return; sleep 1
    if input_focus_within "$plugin_window"; then
      miss "Return on \"$text\" left the value field open"
      xdotool key Escape; sleep 0.5
    else
      echo "ok: Return on \"$text\" closes the value field"
    fi
    gain=$($read_gain)
    echo "Gain after Return on \"$text\": $gain (before $before)"
    case "$text" in
      "") [ "$gain" = "$before" ] || miss "Return on a blank field changed Gain from $before to $gain" ;;
      "59 ") gain_is "$gain" "$gain_most" || miss "Return on \"59 \" did not set the largest Gain ($gain)" ;;
    esac
  done
}

# True when the Gain read ($1, plain or 0..1) is $2 dB.
gain_is() {
  python3 -c "import sys; v=float(sys.argv[1]); w=float(sys.argv[2]); sys.exit(0 if abs(v - w) < 0.01 or abs(v - w / 24.0) < 0.001 else 1)" "${1:-nan}" "$2"
}

# The value field over Gain (80 x 22 around the knob's centre) is drawn: its light face covers the
# middle of that place, where the knob and the panel around it are dark.
value_field_shown() { [ "$(light_share $((ex + 218)) $((ey + 374)) 60 12)" -gt 600 ]; }
value_field_not_shown() { ! value_field_shown; }

# Alt+Tab from a value field to the host's own main window, three times: the main window is clicked
# (activated), then TORVEL's editor, a Ctrl-click on Gain opens the field and it holds the keyboard;
# Alt+Tab (the window manager's own, which goes back to the main window) gives the main window the
# keyboard. The user's next keys, "7" and Return, reach the host and not the field, which closed
# unapplied: the host answers a key of its own typed after them (the host script's command
# $host_key_answered types it and waits for the answer, which shows that the host has had the
# keyboard since, however busy the machine; $host_key_undone, when set, undoes what it did once the
# focus is read), the main window still has the keyboard then, Gain is as it was, and back in
# TORVEL's window the field is gone.
value_field_alt_tab_checks() {
  local round before gain kept=0
  for round in 1 2 3; do
    before=$($read_gain)
    xdotool windowactivate --sync "$main_window" >/dev/null 2>&1 || true
    sleep 0.5
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    at $gain_knob; xdotool keydown ctrl click 1 keyup ctrl
    if ! wait_until 30 value_field_shown || ! wait_until 30 input_focus_within "$plugin_window"; then
      miss "round $round: a Ctrl-click on Gain did not open a value field with the keyboard (focus $(input_focus))"
      xdotool key Escape
      continue
    fi
    xdotool key alt+Tab
    if ! wait_until 30 input_focus_within "$main_window"; then
      miss "round $round: Alt+Tab from the value field left the keyboard on $(input_focus), not on the host's main window ($main_window)"
      xdotool key Escape
      continue
    fi
    xdotool type --delay 80 "7"; xdotool key Return
    if ! $host_key_answered; then
      miss "round $round: after Alt+Tab from the value field, the host's main window did not answer its own key (focus $(input_focus))"
    elif ! input_focus_within "$main_window"; then
      miss "round $round: after Alt+Tab from the value field and keys typed into the host, the keyboard went to $(input_focus)"
    else
      echo "ok: round $round: Alt+Tab from the value field gives the host's main window the keyboard, and it keeps it"
    fi
    [ -z "${host_key_undone:-}" ] || $host_key_undone
    gain=$($read_gain)
    if [ "$gain" != "$before" ]; then
      miss "round $round: \"7\" and Return typed after Alt+Tab from the value field changed Gain from $before to $gain"
    fi
    xdotool windowactivate --sync "$editor_window" >/dev/null 2>&1 || true
    if wait_until 30 value_field_not_shown && [ "$gain" = "$before" ]; then
      kept=$((kept + 1))
      echo "ok: round $round: the value field closed unapplied (Gain $gain)"
    else
      miss "round $round: after Alt+Tab the value field is still open in TORVEL's window (Gain $gain, before $before)"
      xdotool key Escape
    fi
  done
  echo "Alt+Tab from a value field to the host's main window: the host kept the keyboard and the field closed unapplied $kept of 3"
}
