#!/usr/bin/env python3
"""The include check: every folder of the code includes only itself and the
folders below it in the order docs/design.md draws.

The order is read from the section "Libraries and their order" of
docs/design.md: each indented line holding arrows is a chain, "a → b → c",
in which every folder may include the folders before it (and, through them,
whatever those may include). Text in parentheses after a chain is a note.
A file belongs to the longest folder of the drawing its path starts with;
tests/, bench/ and fuzz/ may include anything. A source file in a folder
the drawing leaves out fails the check too, so a new folder gets drawn.

Exits 1 listing every include that points up, or sideways into a folder the
drawing does not put below; 0 when there is none.
"""
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
DESIGN = ROOT / "docs" / "design.md"
SECTION = "## Libraries and their order"
FREE = ("tests/", "bench/", "fuzz/")

# Includes that cross the drawing on purpose, each with the reason.
EXCEPTIONS = {
    # The worker's program registers the desktop side's book class, which
    # on the desktop application's machine its installation registers.
    ("app/main.cpp", "desktop/store"),
}


def read_chains():
    text = DESIGN.read_text(encoding="utf-8")
    start = text.find(SECTION)
    if start < 0:
        sys.exit(f"check_includes: no '{SECTION}' in {DESIGN}")
    end = text.find("\n## ", start + len(SECTION))
    chains = []
    for line in text[start:end if end > 0 else None].splitlines():
        if not line.startswith("    ") or "→" not in line:
            continue
        line = re.sub(r"\(.*\)", "", line)
        chains.append([part.strip() for part in line.split("→") if part.strip()])
    if not chains:
        sys.exit(f"check_includes: no chains in '{SECTION}' of {DESIGN}")
    return chains


def allowed_below(chains):
    below = {}
    for chain in chains:
        for i, folder in enumerate(chain):
            below.setdefault(folder, set()).update(chain[:i])
    # Whatever a folder below may include, this one may too.
    changed = True
    while changed:
        changed = False
        for folder, lower in below.items():
            grown = set(lower)
            for other in lower:
                grown |= below.get(other, set())
            if grown != lower:
                below[folder] = grown
                changed = True
    return below


def folder_of(path, folders):
    best = None
    for folder in folders:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def main():
    chains = read_chains()
    below = allowed_below(chains)
    folders = sorted(below)
    files = subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.cc", "*.c"], cwd=ROOT, check=True,
                           capture_output=True, text=True).stdout.split()
    include = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
    faults = []
    for name in files:
        if name.startswith(FREE):
            continue
        own = folder_of(name, folders)
        if own is None:
            faults.append(f"{name}: its folder is not in the order of {DESIGN.relative_to(ROOT)}")
            continue
        for number, line in enumerate((ROOT / name).read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            m = include.match(line)
            if not m:
                continue
            target = folder_of(m.group(1), folders)
            if target is None or target == own or target in below[own] or (name, target) in EXCEPTIONS:
                continue
            faults.append(f"{name}:{number}: {own} includes {m.group(1)}, and {target} is not below {own}")
    for fault in faults:
        print(f"check_includes: {fault}")
    if faults:
        print(f"check_includes: {len(faults)} include(s) against the order of {DESIGN.relative_to(ROOT)}")
        return 1
    print(f"check_includes: {len(files)} files follow the order of {DESIGN.relative_to(ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
