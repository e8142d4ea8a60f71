"""Checks the include rule of src/: a folder includes only folders on floors below its own
(plus the exceptions in SIDEWAYS). Tests (*_test.cc, *_test_util.h) and the shared test
support in src/testing may also include src/testing. A folder missing from FLOORS fails the
check, so a new folder gets its place in the table first.

Usage: /usr/bin/python3 scripts/check_layers.py   Exits 1 on a disallowed include.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")

# The floors from the bottom. A folder may include every folder on a lower floor; folders on
# one floor do not include each other.
FLOORS = [
    ["platform"],
    ["util"],
    ["request"],
    ["modbus"],
    ["connection_pool"],
    ["register_data"],
    ["sunspec"],
    ["device", "demo_device", "discovery"],
    ["profile_store", "meter_list", "ai_common", "loxone_import"],
    ["device_catalog", "ai_settings", "ha_export", "ai_lookup", "gemini_lookup"],
    ["app"],
    ["launcher"],
]

# Includes between folders of one floor that are allowed (folder, included folder).
SIDEWAYS = set()

# Shared test support: may include every folder below app.
TESTING = "testing"
TESTING_FLOOR = next(i for i, floor in enumerate(FLOORS) if "app" in floor)

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/')


def floor_of():
    table = {}
    for number, floor in enumerate(FLOORS):
        for folder in floor:
            table[folder] = number
    table[TESTING] = TESTING_FLOOR
    return table


def is_test_file(name):
    return name.endswith("_test.cc") or name.endswith("_test_util.h")


def allowed(folder, included, test_file, floors):
    if included == folder:
        return True
    if included == TESTING:
        return test_file or folder == TESTING
    if included not in floors:
        return False
    if folder == TESTING:
        return floors[included] < TESTING_FLOOR
    if (folder, included) in SIDEWAYS:
        return True
    return floors[included] < floors[folder]


def main():
    floors = floor_of()
    problems = []
    for folder in sorted(os.listdir(SRC)):
        path = os.path.join(SRC, folder)
        if not os.path.isdir(path):
            continue
        if folder not in floors:
            problems.append(f"src/{folder}/: folder missing from FLOORS in scripts/check_layers.py")
            continue
        for directory, _, files in os.walk(path):
            for name in sorted(files):
                if not name.endswith((".cc", ".h")):
                    continue
                file_path = os.path.join(directory, name)
                with open(file_path, encoding="utf-8") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        included = match.group(1)
                        if not os.path.isdir(os.path.join(SRC, included)):
                            continue  # a library header, not one of ours
                        if not allowed(folder, included, is_test_file(name), floors):
                            relative = os.path.relpath(file_path, ROOT)
                            problems.append(f"{relative}:{number}: {folder} must not include {included}/")
    for problem in problems:
        print(problem, file=sys.stderr)
    if problems:
        print(f"{len(problems)} include(s) against the floor order of src/ (see ARCHITECTURE.md)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
