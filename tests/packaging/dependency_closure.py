#!/usr/bin/env python3
"""Prints the installed packages a Depends field brings in, itself included.

Usage: dependency_closure.py 'DEPENDS FIELD'

Follows Depends and Pre-Depends of installed packages, every alternative of
an "a | b" that is installed, and virtual packages through Provides: what a
minimal system installing the package would have (at least), as far as
this system can tell.
"""
import re
import subprocess
import sys


def names(field):
    """Package names of a Depends field, versions and architectures dropped."""
    for clause in field.split(","):
        for alternative in clause.split("|"):
            name = re.sub(r"\(.*?\)|\[.*?\]|<.*?>", "", alternative).strip().split(":")[0]
            if name:
                yield name


def installed():
    out = subprocess.run(
        ["dpkg-query", "-W", "-f=${Package}\t${Status}\t${Depends}, ${Pre-Depends}\t${Provides}\n"],
        check=True, capture_output=True, text=True).stdout
    depends, providers = {}, {}
    for line in out.splitlines():
        package, status, needs, provides = line.split("\t")
        if not status.endswith(" installed"):
            continue
        depends[package] = needs
        for virtual in names(provides):
            providers.setdefault(virtual, []).append(package)
    return depends, providers


def main():
    depends, providers = installed()
    seen, todo = set(), list(names(sys.argv[1]))
    while todo:
        name = todo.pop()
        for package in [name] + providers.get(name, []):
            if package in depends and package not in seen:
                seen.add(package)
                todo.extend(names(depends[package]))
    print("\n".join(sorted(seen)))


if __name__ == "__main__":
    main()
