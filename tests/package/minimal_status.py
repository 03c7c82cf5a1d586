#!/usr/bin/env python3
# Writes to standard output a dpkg status for a minimal root, as debootstrap's
# minbase makes one: the packages of Priority required, apt, and what they
# depend on, taken from `apt-cache dumpavail` output (the file named).
# SPDX-License-Identifier: MIT
import re
import sys

stanzas = {}
provided = {}
with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
    for stanza in f.read().split("\n\n"):
        name = re.search(r"^Package: (.+)$", stanza, re.M)
        arch = re.search(r"^Architecture: (.+)$", stanza, re.M)
        if not name or not arch or arch.group(1) not in ("amd64", "all"):
            continue
        if name.group(1) in stanzas:
            continue
        stanzas[name.group(1)] = stanza.strip()
        provides = re.search(r"^Provides: (.+)$", stanza, re.M)
        for virtual in provides.group(1).split(",") if provides else []:
            provided.setdefault(virtual.strip().split(" ")[0], name.group(1))


def field(stanza, name):
    found = re.search(r"^" + name + r": (.+)$", stanza, re.M)
    return found.group(1) if found else ""


wanted = [n for n, s in stanzas.items() if field(s, "Priority") == "required" or n == "apt"]
installed = set()
while wanted:
    name = wanted.pop()
    name = name if name in stanzas else provided.get(name, "")
    if not name or name in installed:
        continue
    installed.add(name)
    for relation in ("Pre-Depends", "Depends"):
        for alternatives in field(stanzas[name], relation).split(","):
            first = alternatives.split("|")[0].strip().split(" ")[0].split(":")[0]
            if first:
                wanted.append(first)
for name in sorted(installed):
    print(stanzas[name] + "\nStatus: install ok installed\n")
