# The check's own virtual display and what the checks read from it and do on it (sourced through
# support.bash): windows, the input focus, the screen's pixels, menus.

# A virtual display of the check's own (the server picks a free number; exported as DISPLAY) with
# openbox as its window manager. Appends both to the processes array.
start_display_with_window_manager() {
  Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp 3>"$PRIVATE_HOME/display" 2>/dev/null &
  end_at_exit $!
  for _ in $(seq 100); do [ -s "$PRIVATE_HOME/display" ] && break; sleep 0.1; done
  [ -s "$PRIVATE_HOME/display" ] || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$PRIVATE_HOME/display")"
  openbox >/dev/null 2>&1 &
  end_at_exit $!
}

# Prints the id of the first window whose name matches $1 (xdotool's pattern), waiting up to $3
# seconds (default 120) while the host process $2 runs; fails when none appears.
wait_for_window() {
  local name="$1" host_pid="$2" seconds="${3:-120}" id=""
  for _ in $(seq "$seconds"); do
    id=$(xdotool search ${ONLY_VISIBLE:+--onlyvisible} --name "$name" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    own_running "$host_pid" || break
    sleep 1
  done
  return 1
}
# The same for a window that is shown.
wait_for_visible_window() { ONLY_VISIBLE=1 wait_for_window "$@"; }

# Asks the window manager to close the window (what its close key and wmctrl -c send), without a
# click: the application decides what closing means (Ardour hides a plug-in's window).
ask_window_manager_to_close() {
  python3 - "$1" <<'PYTHON'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
class Event(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Event)]
d = x.XOpenDisplay(None)
event = Event(type=33, window=int(sys.argv[1], 0), format=32)
event.message_type = x.XInternAtom(d, b"_NET_CLOSE_WINDOW", 0)
event.l[1] = 2  # a request from a pager or tool
x.XSendEvent(d, x.XDefaultRootWindow(d), 0, (1 << 20) | (1 << 19), ctypes.byref(event))
x.XSync(d, 0)
PYTHON
}

# A window's upper-left corner on the screen: "x y".
origin() { xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} END {print x, y}'; }

# Sets ex ey: the absolute place of the plug-in's own window, the 1000 x 640 child of the host's
# editor window $1; returns 1 when there is none.
plugin_window_origin() {
  read -r ex ey < <(xwininfo -tree -id "$1" | sed -nE 's/.* 1000x640\+[-0-9]+\+[-0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2/p' | head -n1)
  [ -n "${ex:-}" ]
}

# Sets plugin_window (a number): TORVEL's 1000 x 640 window inside the host's editor window
# $editor_window; $1 names the host for the failure.
find_plugin_window() {
  plugin_window=$(xwininfo -tree -id "$editor_window" | sed -nE 's/^ +(0x[0-9a-f]+) .* 1000x640\+.*/\1/p' | head -n1)
  [ -n "$plugin_window" ] || fail "no 1000 x 640 plug-in window inside $1's editor window"
  plugin_window=$((plugin_window))
}

# The window holding the input focus ("none" when none).
input_focus() { xdotool getwindowfocus -f 2>/dev/null || echo none; }
# True when the input focus lies on the window $1 or inside it.
input_focus_within() {
  local focus
  focus=$(input_focus)
  [ "$focus" != none ] || return 1
  [ "$focus" -eq "$1" ] && return 0
  xwininfo -tree -id "$1" | grep -Eqi "^ +0x0*$(printf '%x' "$focus") "
}

# Reads the screen's rectangle X Y W H (every second pixel of every second row; the display's 24-bit
# colours, four bytes a pixel) and prints four numbers: how many distinct colours it shows, and how
# many of a thousand of its pixels are light (red, green and blue adding up to more than 600), dark
# (adding up to less than 150), warm (red above blue by more than 80) and in the kit's accent colour
# (0x00a3a1, each channel within 40: the ring of a focused key).
screen_area() {
  "$screen_python" - "$@" <<'PYTHON'
import ctypes, sys
class XImage(ctypes.Structure):
    _fields_ = [(name, ctypes.c_int) for name in ("width", "height", "xoffset", "format")] + [("data", ctypes.c_void_p)] + \
               [(name, ctypes.c_int) for name in ("byte_order", "bitmap_unit", "bitmap_bit_order", "bitmap_pad", "depth",
                                                  "bytes_per_line", "bits_per_pixel")]
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.POINTER(XImage)
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                        ctypes.c_ulong, ctypes.c_int]
d = x.XOpenDisplay(None)
left, top, width, height = map(int, sys.argv[1:5])
image = x.XGetImage(d, x.XDefaultRootWindow(d), left, top, width, height, 0xFFFFFFFF, 2).contents
if image.bits_per_pixel != 32:
    sys.exit("the display does not keep four bytes a pixel")
words = memoryview(ctypes.string_at(image.data, image.bytes_per_line * height)).cast("I")
pixels = [p for r in range(0, height, 2) for p in words[r * image.bytes_per_line // 4:][:width:2]]
sums = [((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255) for p in pixels]
warm = sum(((p >> 16) & 255) > (p & 255) + 80 for p in pixels)
accent = sum(abs(((p >> 16) & 255) - 0x00) < 40 and abs(((p >> 8) & 255) - 0xa3) < 40 and abs((p & 255) - 0xa1) < 40
             for p in pixels)
print(len(set(pixels)), *(n * 1000 // max(1, len(pixels))
                          for n in (sum(v > 600 for v in sums), sum(v < 150 for v in sums), warm, accent)))
PYTHON
}
# The checks read the screen often: the interpreter is looked up once (a version manager's python3
# wrapper costs most of a second each time).
screen_python=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || echo python3)
# How many distinct colours the screen shows in the rectangle X Y W H.
distinct_colours() { screen_area "$@" | cut -d' ' -f1; }
# How many of a thousand pixels of the rectangle X Y W H are light, dark, warm.
light_share() { screen_area "$@" | cut -d' ' -f2; }
dark_share() { screen_area "$@" | cut -d' ' -f3; }
warm_share() { screen_area "$@" | cut -d' ' -f4; }
accent_share() { screen_area "$@" | cut -d' ' -f5; }

# How many menu windows are on screen (the framework names its menu windows "menu").
# How many shown windows have a name that matches (xdotool exits with 1 when it finds none).
visible_windows() { { xdotool search --onlyvisible --name "$1" 2>/dev/null || true; } | wc -l; }
menus_shown() { visible_windows '^menu$'; }

# Waits until the count of menu windows on screen satisfies the test $1 (e.g. "-ge 1"), up to $2
# seconds; false when it never does.
wait_for_menus() {
  local test="$1" seconds="$2" started=$SECONDS
  until [ "$(menus_shown)" $test ]; do
    [ $((SECONDS - started)) -lt "$seconds" ] || return 1
    sleep 0.1
  done
}

# Opens a menu five times ($2: the command that opens it, with the pointer where the check put it),
# each time dismissed with Escape. A menu counts when it appears within MENU_OPEN_SECONDS (30 unless
# set: far above a slow opening on a busy machine) and is still on screen a second later (a menu
# taken down again at once goes within 0.3 s). Prints the count; below five it calls the check's
# miss.
menu_rounds() {
  local what="$1" open="$2" opened=0 round
  for round in 1 2 3 4 5; do
    eval "$open"
    if ! wait_for_menus "-ge 1" "${MENU_OPEN_SECONDS:-30}"; then
      echo "$what: round $round: no menu within ${MENU_OPEN_SECONDS:-30} s"
    else
      sleep 1
      if [ "$(menus_shown)" -ge 1 ]; then opened=$((opened + 1)); else echo "$what: round $round: the menu went again at once"; fi
    fi
    xdotool key Escape
    wait_for_menus "-eq 0" 10 || { xdotool key Escape; wait_for_menus "-eq 0" 10 || true; }
    sleep 0.3 # a user's pace between two openings
  done
  echo "$what: opened $opened of 5"
  if [ "$opened" -eq 5 ]; then echo "ok: $what opens every time"; else miss "$what opened $opened of 5 times"; fi
}
