#!/usr/bin/env python3
"""Fails on a Markdown table row longer than the house limit (scripts/check-style runs it on docs/).

usage: markdown_tables.py [--limit N] FILE...

A table row is a line that starts with "|" outside a fenced code block. Its length is counted in
characters, not bytes. A map whose rows list every function of an area cannot be read or kept
true; the detail goes beside its code (the folder's README.md, its headers, its tests).
"""
import sys


def main(argv):
    limit = 400
    files = argv[1:]
    if files[:1] == ["--limit"]:
        limit = int(files[1])
        files = files[2:]
    failed = False
    for name in files:
        fenced = False
        with open(name, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                line = line.rstrip("\n")
                if line.lstrip().startswith(("```", "~~~")):
                    fenced = not fenced
                    continue
                if not fenced and line.lstrip().startswith("|") and len(line) > limit:
                    print(f"{name}:{number}: a table row of {len(line)} characters (at most {limit}: "
                          "the detail goes beside its code)")
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
