#!/usr/bin/env python3
"""Compares the dynamic symbols that libvx-cli.so defines with the lists of
documented exports (tools/exports/*.txt, one per subsystem) and, when the
catalogue has been generated, with the names of its handlers, records and
module functions; with --dynamic-list, also that every writable exported
object (in .data or .bss, which a program may hold a copy of) is listed
there, so that the library's own references to it stay preemptible."""
import argparse
import os
import re
import subprocess
import sys


def read_names(path):
    names = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                names.add(line)
    return names


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--lib", required=True)
    ap.add_argument("--expected", required=True)
    ap.add_argument("--gen-dir")
    ap.add_argument("--nm", default="nm", help="the nm of the library's target")
    ap.add_argument("--dynamic-list", help="the library's linker dynamic list")
    ap.add_argument("--objdump", default="objdump", help="the objdump of the library's target")
    args = ap.parse_args()

    expected = set()
    for name in sorted(os.listdir(args.expected)):
        if name.endswith(".txt"):
            expected |= read_names(os.path.join(args.expected, name))
    if args.gen_dir:
        names = os.path.join(args.gen_dir, "cli_aal_catalogue_names.txt")
        if os.path.exists(names):
            expected |= read_names(names)

    out = subprocess.run([args.nm, "-D", "--defined-only", args.lib], check=True,
                         capture_output=True, text=True).stdout
    exported = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3 or parts[1] not in "TDBRVWiu":
            continue
        name = parts[2].split("@")[0]
        # Sanitizer builds add bookkeeping symbols of their own.
        if name in ("_init", "_fini") or name.startswith(("__odr_asan", "__asan", "__ubsan", "__tsan")):
            continue
        exported.add(name)

    unlisted = []
    if args.dynamic_list:
        with open(args.dynamic_list, encoding="utf-8") as f:
            text = re.sub(r"/\*.*?\*/", "", f.read(), flags=re.S)
        listed = set(re.findall(r"([A-Za-z_][A-Za-z0-9_]*)\s*;", text))
        table = subprocess.run([args.objdump, "-T", args.lib], check=True,
                               capture_output=True, text=True).stdout
        for line in table.splitlines():
            # address, seven flag characters, section, size, version, name
            m = re.match(r"^[0-9a-f]+ (.{7}) (\S+)\s+[0-9a-f]+\s+.*?(\S+)$", line)
            if m is None or "O" not in m.group(1):
                continue
            section, name = m.group(2), m.group(3)
            if section in (".data", ".bss", ".tbss", ".tdata") and name in exported and name not in listed:
                unlisted.append(name)

    missing = sorted(expected - exported)
    extra = sorted(exported - expected)
    for name in missing:
        print("missing export:", name)
    for name in extra:
        print("unexpected export:", name)
    for name in sorted(unlisted):
        print("writable exported object missing from the dynamic list:", name)
    print(f"{len(exported)} exported names, {len(expected)} expected")
    return 1 if missing or extra or unlisted else 0


if __name__ == "__main__":
    sys.exit(main())
