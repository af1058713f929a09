#!/usr/bin/env bash
# Turns an OpenSSL RSA private key (PEM) into the two key texts that the feed signer and the update
# checker read: "exponent,modulus" in hexadecimal, as juce::RSAKey writes them.
#
#   juce_key_from_pem.sh key.pem public    -> the public key text (goes into the product's code)
#   juce_key_from_pem.sh key.pem private   -> the private key text (for torvel_sign_feed; keep it
#                                             out of the repository, except for the marked test key)
#
# Make a new key pair with: openssl genrsa -out key.pem 2048
set -euo pipefail
pem="$1"
which="$2"

field() {
  # Prints one field of `openssl rsa -text` as plain lower-case hexadecimal without leading zeros.
  openssl rsa -in "$pem" -noout -text 2>/dev/null |
    awk -v name="$1:" '
      $1 == name { grab = 1; next }
      grab && /^[a-zA-Z]/ { grab = 0 }
      grab { gsub(/[ :]/, ""); printf "%s", $0 }' |
    tr 'A-F' 'a-f' | sed 's/^0*//'
}

modulus="$(field modulus)"
case "$which" in
  public)
    exponent="$(openssl rsa -in "$pem" -noout -text 2>/dev/null | sed -n 's/^publicExponent: [0-9]* (0x\([0-9a-fA-F]*\)).*/\1/p')"
    ;;
  private)
    exponent="$(field privateExponent)"
    ;;
  *)
    echo "usage: $0 key.pem public|private" >&2
    exit 2
    ;;
esac
[ -n "$modulus" ] && [ -n "$exponent" ] || { echo "$0: could not read $pem" >&2; exit 1; }
echo "${exponent},${modulus}"
