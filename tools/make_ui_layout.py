#!/usr/bin/env python3
"""Writes resources/ui_layout.json, the skin layout of the main panel.

Every number of the layout lives in the tables below; the script only lays them out as JSON.
Run it from anywhere: python3 tools/make_ui_layout.py
"""
import json
import os

SIZE = [1000.0, 600.0]
CLOSED_HEIGHT = 600.0
DOOR = [44, 5, 956.0, 225.0]

# name: (type, centre, radius)
KNOBS = [
    ("gain", "knob_big", [250, 340], 31),
    ("target", "knob_small", [356, 340], 21),
    ("input", "knob_small", [250, 448], 21),
    ("drive", "knob_small", [475, 340], 21),
    ("colour", "knob_small", [475, 448], 21),
    ("density", "knob_small", [580, 340], 21),
    ("release", "knob_small", [658, 340], 21),
    ("punch", "knob_small", [736, 340], 21),
    ("lift", "knob_small", [580, 448], 21),
    ("style", "knob_small", [701, 448], 21),
    ("ceiling", "knob_big", [849, 340], 31),
    ("mix", "knob_small", [849, 448], 21),
]

# type: (frames, radius, shadowRel, tightRel)
TYPES = [
    ("knob_big", 128, 31, [-112, -81, 66, 97], [-41, -39, 39, 41]),
    ("knob_small", 128, 21, [-76, -55, 45, 66], [-28, -27, 27, 28]),
]

SCREEN = {
    "rect": [102, 21, 898, 199],
    "history": [140, 592, 120, 62, 0.8],
    "readouts": 606,
}

LAMPS = [
    ("mode0", [93, 426, 129, 446]), ("mode1", [127, 426, 163, 446]),
    ("render0", [93, 468, 129, 488]), ("render1", [127, 468, 163, 488]),
    ("dither0", [91, 529, 117, 549]), ("dither1", [115, 529, 141, 549]),
    ("dither2", [139, 529, 165, 549]), ("active", [117, 349, 139, 371]),
    ("stereo0", [321, 424, 357, 444]), ("stereo1", [355, 424, 391, 444]),
    ("key0", [307, 468, 341, 488]), ("key1", [339, 468, 373, 488]),
    ("key2", [371, 468, 405, 488]), ("unity", [221, 518, 251, 536]),
    ("learn", [288, 518, 318, 536]), ("match", [355, 518, 385, 536]),
    ("link0", [265, 543, 297, 563]), ("link1", [295, 543, 327, 563]),
    ("link2", [325, 543, 357, 563]), ("link3", [355, 543, 387, 563]),
    ("knee0", [434, 517, 476, 537]), ("knee1", [474, 517, 516, 537]),
    ("ctype0", [429, 543, 461, 563]), ("ctype1", [459, 543, 491, 563]),
    ("ctype2", [489, 543, 521, 563]), ("basslock", [565, 518, 595, 536]),
    ("autorel", [643, 518, 673, 536]), ("width", [721, 518, 751, 536]),
    ("infra0", [637, 543, 679, 563]), ("infra1", [677, 543, 719, 563]),
    ("delta", [804, 518, 834, 536]), ("bypass", [864, 518, 894, 536]),
    ("tp0", [802, 543, 850, 563]), ("tp1", [848, 543, 896, 563]),
    ("preview0", [156, 208, 196, 225]), ("preview1", [194, 208, 234, 225]),
    ("preview2", [232, 208, 272, 225]), ("codec0", [326, 208, 362, 225]),
    ("codec1", [360, 208, 396, 225]), ("codec2", [394, 208, 430, 225]),
    ("ref0", [515, 208, 551, 225]), ("ref1", [549, 208, 585, 225]),
    ("snap0", [671, 208, 693, 225]), ("snap1", [691, 208, 713, 225]),
    ("snap2", [711, 208, 733, 225]), ("snap3", [731, 208, 753, 225]),
    ("undo0", [765, 208, 803, 225]), ("undo1", [801, 208, 839, 225]),
]

# Level strips: meter -> x span; LED number -> (dB, y1, y2).
LEVEL_METERS = [("in_l", 786, 796), ("in_r", 794, 804), ("out_l", 836, 846), ("out_r", 844, 854)]
LEVEL_LEDS = [
    (-48, 153, 160), (-42, 148, 156), (-36, 143, 151), (-30, 138, 146), (-27, 133, 141),
    (-24, 129, 136), (-21, 124, 131), (-18, 119, 127), (-16, 114, 122), (-14, 109, 117),
    (-12, 104, 112), (-10, 100, 107), (-9, 95, 102), (-8, 90, 98), (-7, 85, 93),
    (-6, 80, 88), (-5, 75, 83), (-4, 71, 78), (-3, 66, 73), (-2, 61, 69),
    (-1.5, 56, 64), (-1, 51, 59), (-0.5, 46, 54), (0, 42, 49),
]

# Width strip: LED number -> x span, all at y 175..185.
WIDTH_Y = (175, 185)
WIDTH_X = [
    (784, 792), (789, 797), (794, 801), (799, 806), (804, 811), (808, 816), (813, 821), (818, 826),
    (823, 831), (828, 836), (833, 841), (838, 846), (843, 850), (848, 855), (853, 860),
]


def dump(value):
    return json.dumps(value, separators=(", ", ": "))


def build_lines():
    lines = ["{"]
    lines.append(f'  "size": {dump(SIZE)},')
    lines.append(f'  "closedHeight": {dump(CLOSED_HEIGHT)},')
    lines.append(f'  "door": {dump(DOOR)},')

    lines.append('  "knobs": {')
    for n, (name, kind, centre, radius) in enumerate(KNOBS):
        entry = {"type": kind, "centre": centre, "radius": radius}
        comma = "," if n + 1 < len(KNOBS) else ""
        lines.append(f"    {dump(name)}: {dump(entry)}{comma}")
    lines.append("  },")

    lines.append('  "screen": {')
    items = list(SCREEN.items())
    for n, (key, value) in enumerate(items):
        comma = "," if n + 1 < len(items) else ""
        lines.append(f"    {dump(key)}: {dump(value)}{comma}")
    lines.append("  },")

    lines.append('  "types": {')
    for n, (name, frames, radius, shadow, tight) in enumerate(TYPES):
        entry = {"frames": frames, "radius": radius, "shadowRel": shadow, "tightRel": tight}
        comma = "," if n + 1 < len(TYPES) else ""
        lines.append(f"    {dump(name)}: {dump(entry)}{comma}")
    lines.append("  },")

    parts = []
    for name, box in LAMPS:
        parts.append((name, {"box": box, "kind": "lamp"}))
    for meter, x1, x2 in LEVEL_METERS:
        for n, (db, y1, y2) in enumerate(LEVEL_LEDS):
            parts.append((f"{meter}_led{n:02d}", {"box": [x1, y1, x2, y2], "kind": "led", "meter": meter, "db": db}))
    for n, (x1, x2) in enumerate(WIDTH_X):
        parts.append((f"width_led{n:02d}", {"box": [x1, WIDTH_Y[0], x2, WIDTH_Y[1]], "kind": "led", "meter": "width", "i": n}))

    lines.append('  "parts": {')
    for n, (name, entry) in enumerate(parts):
        comma = "," if n + 1 < len(parts) else ""
        lines.append(f"    {dump(name)}: {dump(entry)}{comma}")
    lines.append("  }")
    lines.append("}")
    return lines


def main():
    text = "\n".join(build_lines()) + "\n"
    json.loads(text)  # the layout must stay valid JSON
    here = os.path.dirname(os.path.abspath(__file__))
    target = os.path.join(here, "..", "resources", "ui_layout.json")
    with open(target, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    print(f"wrote {os.path.normpath(target)} ({len(text.encode('utf-8'))} bytes)")


if __name__ == "__main__":
    main()
