#!/usr/bin/env python3
"""Three-way merge of JSON object files for git (merge driver).

Usage: json-merge.py BASE OURS THEIRS   (git's %O %A %B); writes the result to OURS.

Objects merge key by key, recursively; a key added on one side is kept; a key changed
on one side only takes that side's value. Two different changes of one value are a
conflict: that value is left as ours, the rest merged, and the driver exits 1, so git
reports it.
Key order follows ours, with keys new in theirs appended in their order.
"""
import json
import sys
from collections import OrderedDict

MISSING = object()


def load(path):
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except FileNotFoundError:
        return OrderedDict(), True
    if not text.strip():
        return OrderedDict(), True
    return json.loads(text, object_pairs_hook=OrderedDict), text.endswith("\n")


def merge(base, ours, theirs, path, conflicts):
    if ours == theirs:
        return ours
    if base == ours:
        return theirs
    if base == theirs:
        return ours
    if isinstance(ours, dict) and isinstance(theirs, dict):
        b = base if isinstance(base, dict) else {}
        out = OrderedDict()
        for key in list(ours.keys()) + [k for k in theirs.keys() if k not in ours]:
            v = merge(b.get(key, MISSING), ours.get(key, MISSING), theirs.get(key, MISSING),
                      path + [key], conflicts)
            if v is not MISSING:
                out[key] = v
        return out
    conflicts.append("/".join(path))
    return ours


def main():
    base_path, ours_path, theirs_path = sys.argv[1:4]
    try:
        base, _ = load(base_path)
        ours, newline = load(ours_path)
        theirs, _ = load(theirs_path)
    except ValueError as e:
        print("json-merge: not JSON (%s); leaving it to a manual merge" % e, file=sys.stderr)
        return 1
    conflicts = []
    result = merge(base, ours, theirs, [], conflicts)
    # Everything that merged is written; a conflicting value stays as ours, and git is
    # told, so only those values are left to decide by hand.
    with open(ours_path, "w", encoding="utf-8") as f:
        f.write(json.dumps(result, indent=2, ensure_ascii=False) + ("\n" if newline else ""))
    if conflicts:
        print("json-merge: conflicting changes at: " + ", ".join(conflicts), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
