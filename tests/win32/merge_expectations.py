#!/usr/bin/env python3
"""Makes the Windows build's list of expected URL data failures.

  merge_expectations.py SHARED WINDOWS OUT

SHARED is tests/data/wpt-url/expectations.txt; WINDOWS is this folder's
url-expectations.txt: lines "- file | input | base" drop that case from the
shared list, every other entry is added. A dropped case that the shared list
does not have is an error, so the two lists cannot drift apart silently.
"""
import sys


def key(line):
    return "|".join(field.strip() for field in line.split("|")[:3])


def entries(lines):
    return [l for l in lines if l.strip() and not l.lstrip().startswith("#")]


def main():
    shared_path, windows_path, out_path = sys.argv[1:]
    with open(shared_path, encoding="utf-8") as f:
        shared = f.read().splitlines()
    with open(windows_path, encoding="utf-8") as f:
        windows = entries(f.read().splitlines())
    drops = {key(l.lstrip()[1:]) for l in windows if l.lstrip().startswith("-")}
    additions = [l for l in windows if not l.lstrip().startswith("-")]
    kept = [l for l in entries(shared) if key(l) not in drops]
    missing = drops - {key(l) for l in entries(shared)}
    if missing:
        sys.exit(f"{windows_path}: drops cases the shared list does not have: {sorted(missing)}")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("# Made by merge_expectations.py; do not edit.\n")
        f.write("\n".join(kept + additions) + "\n")


if __name__ == "__main__":
    main()
