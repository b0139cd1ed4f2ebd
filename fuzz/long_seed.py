#!/usr/bin/env python3
"""The long seeds of the readers whose input may be MiB-sized: a path quadratic in the input shows
on them as a time-out (the callback form of the JSON parser took half an hour on the first one).

  long_seed.py            the targets that have a long seed, one a line
  long_seed.py TARGET     writes TARGET's seed to standard output
  long_seed.py --out DIR  writes every seed to DIR/TARGET
"""
import os
import sys

# A JSON object whose member is a 4 MiB list of empty objects, after these heads.
HEADS = {
    "server_profile": '{"ok":true,"state":"active","games":',
    "settings": '{"keepOn":true,"follows":',
    "epic_item": '{"AppName":"Sugar","CatalogNamespace":"ns","CatalogItemId":"i","Pad":',
}


def seed(target):
    if target == "vdf":
        # A MiB each of library entries, of objects nested as deep as the text allows, and of
        # stray braces.
        q = 1 << 20
        return ('"libraryfolders" {' + '"1" { "path" "D:\\\\x" "apps" { "7" "1" } } ' * (q // 48)
                + '"k"{' * (q // 4) + "}" * (q // 2) + "{" * (q // 2))
    head = HEADS[target]
    n = ((4 << 20) - len(head) - 4) // 3
    return head + "[" + "{}," * n + "{}]}"


def main(args):
    targets = sorted([*HEADS, "vdf"])
    if not args:
        print("\n".join(targets))
    elif args[0] == "--out" and len(args) == 2:
        os.makedirs(args[1], exist_ok=True)
        for target in targets:
            with open(os.path.join(args[1], target), "w", newline="") as out:
                out.write(seed(target))
    elif len(args) == 1 and args[0] in targets:
        sys.stdout.write(seed(args[0]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
