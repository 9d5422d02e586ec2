#!/usr/bin/python3
"""An encrypted address-book archive reader and writer made apart from the program, with Python's
zipfile, python3-argon2 and python3-cryptography, to check the program's archives against.

  independent_archive.py read ARCHIVE PASSWORD
      Checks the container (exactly manifest.json then payload.bin, both deflated, dated at the
      start of the ZIP calendar, no file attributes, extra field, comment or folder), that
      manifest.json is the two-space indented manifest with its keys in order and no final line
      break, rebuilds the authenticated data from the parsed manifest, decrypts, and prints the
      payload document.
  independent_archive.py write ARCHIVE PASSWORD DOCUMENT [MEMORY_KIB ITERATIONS PARALLELISM]
      Seals the JSON book document in the file DOCUMENT into a new archive.
  independent_archive.py store ARCHIVE OUT
      Packs the entries of ARCHIVE again, stored instead of deflated, with modification times.
Exit status 0 on success; otherwise the reason on standard error.
"""

import base64
import io
import json
import os
import sys
import zipfile
from collections import OrderedDict

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

KEYS = ["format", "version", "kdf", "argon2", "cipher", "nonce_b64", "exported_at", "source_device_id"]
ARGON2_KEYS = ["memory_kib", "iterations", "parallelism", "salt_b64"]


def html_safe(text):
    # The escapes the format asks for beyond plain JSON.
    return (text.replace("<", "\\u003c").replace(">", "\\u003e").replace("&", "\\u0026")
            .replace("\u2028", "\\u2028").replace("\u2029", "\\u2029"))


def ordered(manifest):
    out = OrderedDict()
    for key in KEYS:
        value = manifest.get(key)
        if key == "argon2":
            value = OrderedDict((k, (value or {}).get(k)) for k in ARGON2_KEYS)
        out[key] = value
    return out


def compact(manifest):
    return html_safe(json.dumps(ordered(manifest), ensure_ascii=False, separators=(",", ":")))


def indented(manifest):
    return html_safe(json.dumps(ordered(manifest), ensure_ascii=False, indent=2))


def derive(password, params):
    return hash_secret_raw(password.encode("utf-8"), base64.b64decode(params["salt_b64"], validate=True),
                           time_cost=params["iterations"], memory_cost=params["memory_kib"],
                           parallelism=params["parallelism"], hash_len=32, type=Type.ID, version=19)


def fail(why):
    sys.stderr.write(why + "\n")
    sys.exit(1)


def read(path, password):
    with open(path, "rb") as f:
        data = f.read()
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        infos = z.infolist()
        if z.comment:
            fail("archive comment: %r" % z.comment)
        names = [i.filename for i in infos]
        if names != ["manifest.json", "payload.bin"]:
            fail("entries: %r" % names)
        for i in infos:
            if i.compress_type != zipfile.ZIP_DEFLATED:
                fail("%s: compression method %d" % (i.filename, i.compress_type))
            if i.extra or i.comment:
                fail("%s: extra %r comment %r" % (i.filename, i.extra, i.comment))
            if i.date_time != (1980, 1, 1, 0, 0, 0):
                fail("%s: modification time %r" % (i.filename, i.date_time))
            if i.external_attr or i.is_dir():
                fail("%s: attributes %x" % (i.filename, i.external_attr))
        manifest_text = z.read("manifest.json").decode("utf-8")
        payload = z.read("payload.bin")
    manifest = json.loads(manifest_text)
    if list(manifest.keys()) != KEYS or list(manifest["argon2"].keys()) != ARGON2_KEYS:
        fail("manifest keys: %r" % list(manifest.keys()))
    if manifest_text != indented(manifest):
        fail("manifest text differs from its indented form:\n%s" % manifest_text)
    if manifest["format"] != "zpq-book-encrypted" or manifest["version"] != 1:
        fail("manifest format %r version %r" % (manifest["format"], manifest["version"]))
    if manifest["kdf"] != "argon2id" or manifest["cipher"] != "aes-256-gcm":
        fail("manifest kdf %r cipher %r" % (manifest["kdf"], manifest["cipher"]))
    nonce = base64.b64decode(manifest["nonce_b64"], validate=True)
    if len(nonce) != 12 or len(base64.b64decode(manifest["argon2"]["salt_b64"])) != 16:
        fail("nonce or salt length")
    aad = dict(manifest, nonce_b64="")
    key = derive(password, manifest["argon2"])
    plain = AESGCM(key).decrypt(nonce, payload, compact(aad).encode("utf-8"))
    doc = json.loads(plain)
    if doc.get("exported_at") != manifest["exported_at"] or doc.get("source_device_id") != manifest["source_device_id"]:
        fail("manifest and payload disagree on exported_at or source_device_id")
    sys.stdout.write(plain.decode("utf-8"))


def write(path, password, document_path, memory_kib=65536, iterations=3, parallelism=4):
    with open(document_path, "rb") as f:
        doc = json.loads(f.read(), object_pairs_hook=OrderedDict)
    doc["format"] = "zpq-book"
    payload = json.dumps(doc, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
    salt = os.urandom(16)
    manifest = {
        "format": "zpq-book-encrypted",
        "version": 1,
        "kdf": "argon2id",
        "argon2": {"memory_kib": memory_kib, "iterations": iterations, "parallelism": parallelism,
                   "salt_b64": base64.b64encode(salt).decode("ascii")},
        "cipher": "aes-256-gcm",
        "nonce_b64": "",
        "exported_at": doc["exported_at"],
        "source_device_id": doc["source_device_id"],
    }
    key = derive(password, manifest["argon2"])
    nonce = os.urandom(12)
    sealed = AESGCM(key).encrypt(nonce, payload, compact(manifest).encode("utf-8"))
    manifest["nonce_b64"] = base64.b64encode(nonce).decode("ascii")
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
        z.writestr("manifest.json", indented(manifest))
        z.writestr("payload.bin", sealed)
    with open(path, "wb") as f:
        f.write(out.getvalue())


def store(path, out_path):
    with zipfile.ZipFile(path) as src, zipfile.ZipFile(out_path, "w", compression=zipfile.ZIP_STORED) as dst:
        for info in src.infolist():
            dst.writestr(info.filename, src.read(info.filename))


def main(argv):
    if len(argv) == 4 and argv[1] == "read":
        read(argv[2], argv[3])
    elif len(argv) in (5, 8) and argv[1] == "write":
        write(argv[2], argv[3], argv[4], *[int(a) for a in argv[5:]])
    elif len(argv) == 4 and argv[1] == "store":
        store(argv[2], argv[3])
    else:
        fail(__doc__)


if __name__ == "__main__":
    main(sys.argv)
