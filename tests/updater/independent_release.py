#!/usr/bin/python3
"""Release signatures made and checked apart from the program, with Python's hashlib and the
cryptography package's Ed25519 (python3-cryptography), to hold the program's format to the one
any other Ed25519 tool produces.

  independent_release.py sign <seed-hex> <file>       -> JSON: public_key, sha256, signature_url, signature_std
  independent_release.py verify <public-key-hex> <sha256-hex> <signature-base64>
                                                       -> exit 0 when the signature is over the digest's 32 bytes
"""
import base64
import binascii
import hashlib
import json
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey, Ed25519PublicKey


def sign(seed_hex, path):
    key = Ed25519PrivateKey.from_private_bytes(bytes.fromhex(seed_hex))
    with open(path, "rb") as f:
        digest = hashlib.sha256(f.read()).digest()
    signature = key.sign(digest)
    public = key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    print(json.dumps({
        "public_key": public.hex(),
        "sha256": digest.hex(),
        "signature_url": base64.urlsafe_b64encode(signature).decode().rstrip("="),
        "signature_std": base64.standard_b64encode(signature).decode(),
    }))
    return 0


def decode_signature(text):
    try:
        if "=" in text:
            raise binascii.Error("padding")
        return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))
    except (binascii.Error, ValueError):
        return base64.b64decode(text, validate=True)


def verify(public_hex, sha256_hex, signature_text):
    key = Ed25519PublicKey.from_public_bytes(bytes.fromhex(public_hex))
    try:
        key.verify(decode_signature(signature_text), bytes.fromhex(sha256_hex))
    except (InvalidSignature, binascii.Error, ValueError) as e:
        print("refused: %r" % e)
        return 1
    print("verified")
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "sign":
        return sign(argv[2], argv[3])
    if len(argv) == 5 and argv[1] == "verify":
        return verify(argv[2], argv[3], argv[4])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
