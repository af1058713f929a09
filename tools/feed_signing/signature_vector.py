#!/usr/bin/env python3
"""Writes the fixed signature test vector of the update feed, computed without the product's code.

It parses one feed text, writes the canonical form of the object without "sig" (see
services/SignedJson.h), takes its SHA-256 digest as an unsigned little-endian number and signs it with
the TEST-ONLY key. The tests compare the product's writer, digest, verifier and signer with these
numbers, so that the byte form and the byte order stay as they are.

    python3 tools/feed_signing/signature_vector.py > tests/services/feeds/signature-vector.json
"""
import hashlib
import json
import math
import pathlib

KEY = pathlib.Path(__file__).resolve().parents[2] / "tests/services/feeds/TEST-ONLY-feed-key.private"

# Strings with quotes, backslashes, control characters, a slash, DEL, non-ASCII text written raw and
# as an escape; nested members, an array, integers, a fraction, true, false and null; a "sig" member
# in the middle that the signed text leaves out.
FEED = (
    '{ "product" : "TORVEL", "latest": "1.2.0",\n'
    '  "released": "M\u00e4rz 2026 \u266b \U0001F3B5",\n'
    '  "sig": "ignored",\n'
    '  "notes": ["quote \\" backslash \\\\ slash / tab \\t line \\n cr \\r", "ctl \\u0001 \\u001f del \x7f", "\\u00e9t\\u00e9"],\n'
    '  "critical": true, "beta": false, "nothing": null, "build": 1234, "offset": -7, "ratio": 0.25,\n'
    '  "download": { "win": "https://downloads.vesk-dsp.example/t.exe", "size": 12345678901 } }'
)


def canonical(value):
    if value is None:
        return "null"
    if value is True:
        return "true"
    if value is False:
        return "false"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        # Only fractions whose shortest text is the same in every writer appear in the vector.
        return repr(value) if math.isfinite(value) else "null"
    if isinstance(value, str):
        out = ['"']
        for ch in value:
            code = ord(ch)
            if ch == '"':
                out.append('\\"')
            elif ch == "\\":
                out.append("\\\\")
            elif ch in "\b\f\n\r\t":
                out.append({"\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r", "\t": "\\t"}[ch])
            elif code < 0x20:
                out.append("\\u%04x" % code)
            else:
                out.append(ch)
        out.append('"')
        return "".join(out)
    if isinstance(value, list):
        return "[" + ",".join(canonical(v) for v in value) + "]"
    if isinstance(value, dict):
        return "{" + ",".join(canonical(k) + ":" + canonical(v) for k, v in value.items()) + "}"
    raise TypeError(type(value))


def main():
    exponent, modulus = (int(part, 16) for part in KEY.read_text().strip().split(","))
    feed = json.loads(FEED)
    unsigned = {k: v for k, v in feed.items() if k != "sig"}
    text = canonical(unsigned).encode("utf-8")
    digest = hashlib.sha256(text).digest()
    number = int.from_bytes(digest, "little")
    signature = pow(number, exponent, modulus)
    print(json.dumps({
        "feed": FEED,
        "canonical_utf8_hex": text.hex(),
        "sha256_hex": digest.hex(),
        "digest_number_hex": "%x" % number,
        "sig": "%x" % signature,
    }, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
