#!/usr/bin/env python3
"""Fails when a lambda is written inside a co_await expression.

GCC 12 destroys such a temporary (and what it captured) while the coroutine is still
suspended on it, which crashes later. Bind the lambda to a named variable, then co_await.
"""
import pathlib
import re
import sys

LAMBDA = re.compile(r"(?<![\w\)\]])\[[^\[\]]*\]\s*(\(|\{|mutable)")


def strip(text):
    # Blank comments and string literals, keeping line breaks so line numbers hold.
    def blank(m):
        return re.sub(r"[^\n]", " ", m.group(0))

    return re.sub(r'//[^\n]*|/\*.*?\*/|"(?:\\.|[^"\\\n])*"', blank, text, flags=re.S)


def statement_end(text, start):
    depth = 0
    for i in range(start, len(text)):
        c = text[i]
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        elif c == ";" and depth <= 0:
            return i
    return len(text)


def main(root):
    found = []
    for path in sorted(pathlib.Path(root, "app").rglob("*")):
        if path.suffix not in (".cpp", ".h"):
            continue
        text = strip(path.read_text(encoding="utf-8"))
        for m in re.finditer(r"\bco_await\b", text):
            if LAMBDA.search(text[m.end() : statement_end(text, m.end())]):
                found.append(f"{path}:{text.count(chr(10), 0, m.start()) + 1}")
    for place in found:
        print(f"{place}: lambda inside a co_await expression; bind it to a variable first")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
