#!/usr/bin/env python3
"""Prints, for each library every FILE loads, the package that holds it.

Usage: library_owners.py FILE...
Prints one line per FILE and library: FILE, soname, path, owning package
(empty when no installed package holds it), separated by tabs. ldd finds
the libraries, down to the last; one dpkg-query call finds every owner,
trying each path on both sides of the /usr merge.
"""
import os
import re
import subprocess
import sys


def loaded(path):
    out = subprocess.run(["ldd", path], check=True, capture_output=True, text=True).stdout
    for line in out.splitlines():
        match = re.match(r"\s*(\S+) => (/\S+)", line)
        if match:
            yield match.group(1), match.group(2)
        elif match := re.match(r"\s*(/\S+) \(0x", line):  # the dynamic loader
            yield os.path.basename(match.group(1)), match.group(1)


def variants(path):
    bare = path[4:] if path.startswith("/usr/") else path
    return [path, os.path.realpath(path), bare, "/usr" + bare]


def main():
    rows = [(f, soname, path) for f in sys.argv[1:] for soname, path in loaded(f)]
    paths = sorted({v for _, _, path in rows for v in variants(path)})
    search = subprocess.run(["dpkg-query", "--search", "--", *paths], capture_output=True, text=True).stdout
    owners = {}
    for line in search.splitlines():
        packages, _, path = line.rpartition(": ")
        owners[path] = packages.split(",")[0].split(":")[0].strip()
    for f, soname, path in rows:
        owner = next((owners[v] for v in variants(path) if v in owners), "")
        print(f"{f}\t{soname}\t{path}\t{owner}")


if __name__ == "__main__":
    main()
