#!/usr/bin/env python3
"""Writes the stand-in hash maps file of creditscan.

The real "data/ecshashes.json" comes from the game's data and replaces this one in a release.
The stand-in names the types and components listed in ecs_names.txt and the reviewed render
schema; each hash is the 32-bit FNV-1a of the name's UTF-8 bytes, written "0x%08x".

usage: gen_ecshashes.py NAMES SCHEMA OUTPUT
"""
import json
import os
import sys


def fnv1a32(text):
    h = 0x811C9DC5
    for b in text.encode("utf-8"):
        h ^= b
        h = (h * 0x01000193) & 0xFFFFFFFF
    return h


def key(text):
    return "0x%08x" % fnv1a32(text)


def main(names_path, schema_path, out_path):
    types = []
    components = []  # (name, type, loader)
    with open(names_path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split()
            if not words or words[0].startswith("#"):
                continue
            if words[0] == "type" and len(words) == 2:
                types.append(words[1])
            elif words[0] == "component" and len(words) in (3, 4) and words[3:] in ([], ["loader"]):
                components.append((words[1], words[2], len(words) == 4))
            else:
                sys.exit("%s:%d: expected 'type NAME' or 'component NAME TYPE [loader]'" % (names_path, number))
    with open(schema_path, encoding="utf-8") as f:
        for line in f:
            name, _, type_name = line.rstrip("\n").partition(":")
            components.append((name, type_name, False))
            types.append(type_name)

    out = {"components": {}, "dataComponents": {}}
    for t in types + [c[1] for c in components]:
        k = key(t)
        if out["components"].get(k, t) != t:
            sys.exit("hash collision: %s and %s" % (out["components"][k], t))
        out["components"][k] = t
    for name, type_name, loader in components:
        k = key(name)
        old = out["dataComponents"].get(k)
        if old and old["name"] != name:
            sys.exit("hash collision: %s and %s" % (old["name"], name))
        out["dataComponents"][k] = {"name": name, "comp": key(type_name), "has_loader": loader}

    os.makedirs(os.path.dirname(out_path) or ".", exist_ok=True)
    tmp = out_path + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        json.dump(out, f, indent=1, sort_keys=True)
        f.write("\n")
    os.replace(tmp, out_path)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    main(*sys.argv[1:])
