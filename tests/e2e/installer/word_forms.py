#!/usr/bin/env python3
"""Looks for a word in a file under every constant byte shift and xor (0..255), in the
word's own letter case, upper case and lower case:
    word_forms.py <word> <file>...
Prints each form found (file, offset, transform) and exits with 1 when any is found."""
import sys


def forms(word):
    for text in sorted({word, word.upper(), word.lower()}):
        plain = text.encode("cp1251")
        for k in range(256):
            yield f"{text!r} + {k}", bytes((b + k) & 0xFF for b in plain)
            if k:
                yield f"{text!r} xor {k}", bytes(b ^ k for b in plain)


def main():
    word, files = sys.argv[1], sys.argv[2:]
    found = 0
    for name in files:
        with open(name, "rb") as f:
            data = f.read()
        for what, pattern in forms(word):
            at = data.find(pattern)
            if at >= 0:
                print(f"{name}: {what} at offset {at:#x}")
                found += 1
    print(f"{found} forms of the word in {len(files)} files")
    sys.exit(1 if found else 0)


main()
