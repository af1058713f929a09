#!/usr/bin/env python3
"""Writes the fixed signature test vector of the update feed, computed without the product's code.

It parses one feed text, writes the object without "sig" the way the maker signs it (the one-line
form of juce::JSON::toString in UTF-8, which is Python's own json.dumps with ensure_ascii=False for
these values: ": " after member names, ", " between members and elements), takes its SHA-256 digest
as an unsigned little-endian number and signs it with the TEST-ONLY key. The tests check that the
product's verifier accepts this signature and that its writer, digest and signer give the same
bytes.

    python3 tools/feed_signing/signature_vector.py > tests/services/feeds/signature-vector.json

With "sign FILE" it signs one feed file with the TEST-ONLY key the same way and prints the signed
feed in the same one-line form (what torvel_sign_feed writes):

    python3 tools/feed_signing/signature_vector.py sign NAME.unsigned.json > NAME.json
"""
import hashlib
import json
import pathlib
import sys

KEY = pathlib.Path(__file__).resolve().parents[2] / "tests/services/feeds/TEST-ONLY-feed-key.private"

# Strings with quotes, backslashes, control characters, a slash, DEL, non-ASCII text written raw and
# as an escape (a note among them); a nested object, an empty array and an empty object; integers, a
# fraction, true, false and null; a "sig" member in the middle that the signed text leaves out.
FEED = (
    '{ "product" : "TORVEL", "latest": "1.2.0",\n'
    '  "released": "M\u00e4rz 2026 \u266b \U0001F3B5",\n'
    '  "sig": "ignored",\n'
    '  "notes": ["Schnellere True-Peak-Stufen f\u00fcr \u00e9t\u00e9 \u2192 \u65e5\u672c",\n'
    '            "quote \\" backslash \\\\ slash / tab \\t line \\n cr \\r", "ctl \\u0001 \\u0007 \\u001f del \x7f",\n'
    '            "\\u00e9t\\u00e9"],\n'
    '  "critical": true, "beta": false, "nothing": null, "build": 1234, "offset": -7, "ratio": 0.25,\n'
    '  "gain": -7.5, "channels": [], "extra": {},\n'
    '  "download": { "win": "https://downloads.vesk-dsp.example/t.exe", "size": 12345678901,\n'
    '                "mirrors": [], "hash": { "sha256": "ab01", "parts": [1, 2.5, "x"] } } }'
)


def sign(unsigned):
    """The canonical bytes, their digest, the digest as a number and its signature."""
    exponent, modulus = (int(part, 16) for part in KEY.read_text().strip().split(","))
    text = json.dumps(unsigned, ensure_ascii=False).encode("utf-8")
    digest = hashlib.sha256(text).digest()
    number = int.from_bytes(digest, "little")
    return text, digest, number, pow(number, exponent, modulus)


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "sign":
        feed = json.loads(pathlib.Path(sys.argv[2]).read_text(encoding="utf-8"))
        unsigned = {k: v for k, v in feed.items() if k != "sig"}
        signature = sign(unsigned)[3]
        print(json.dumps(dict(unsigned, sig="%x" % signature), ensure_ascii=False))
        return
    feed = json.loads(FEED)
    unsigned = {k: v for k, v in feed.items() if k != "sig"}
    text, digest, number, signature = sign(unsigned)
    print(json.dumps({
        "feed": FEED,
        "canonical_utf8_hex": text.hex(),
        "sha256_hex": digest.hex(),
        "digest_number_hex": "%x" % number,
        "sig": "%x" % signature,
    }, indent=2, ensure_ascii=False))


if __name__ == "__main__":
    main()
