"""Checks the include rule of src/: a folder includes only folders on floors below its own
(plus the exceptions in SIDEWAYS). Tests (*_test.cc, *_test_util.h) and the shared test
support in src/testing may also include src/testing. A folder missing from FLOORS fails the
check, so a new folder gets its place in the table first.

Checks the import rule of the page (web/static) the same way: a module imports only modules
on floors below its own (WEB_FLOORS), and a step never imports another step; the modules of
one step's folder import each other freely. A module missing from WEB_FLOORS fails.

Usage: /usr/bin/python3 scripts/check_layers.py   Exits 1 on a disallowed include or import.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SRC = os.path.join(ROOT, "src")
WEB = os.path.join(ROOT, "web", "static")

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
    ["store", "meter_list", "ai_common", "loxone_import", "point_sheet"],
    ["profile_store", "device_catalog", "ai_settings", "write_log", "ha_export", "ai_lookup", "gemini_lookup"],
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


def src_problems():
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
    return problems


# The floors of the page's modules from the bottom, as paths below web/static. "steps/" stands
# for every step: a module steps/<key>.js, or the folder steps/<key>/ of a step with parts.
STEPS = "steps/"
WEB_FLOORS = [
    ["api.js", "constants.js", "dom.js", "topics.js"],
    ["state.js", "decode.js"],
    ["addresses.js", "devices.js", "operation.js", "serialports.js", "shortcuts.js", "theme.js", "view.js", "writelog.js"],
    ["points.js", "functioncheck.js", "faultfinder.js", "timingadvice.js"],
    ["pointsheet.js"],
    [STEPS],
    ["app.js"],
]

# import … from '…' (also over several lines), export … from '…' and import '…'.
IMPORT = re.compile(r"^[ \t]*(?:import|export)\b[^;'\"]*?\bfrom[ \t]*['\"]([^'\"]+)['\"]"
                    r"|^[ \t]*import[ \t]*['\"]([^'\"]+)['\"]", re.MULTILINE)


def step_of(module):
    """The step a module belongs to ("connect" for steps/connect/netscan.js), or None."""
    if not module.startswith(STEPS):
        return None
    return module[len(STEPS):].split("/")[0].removesuffix(".js")


def web_floor(module):
    if step_of(module) is not None:
        return next(i for i, floor in enumerate(WEB_FLOORS) if STEPS in floor)
    for number, floor in enumerate(WEB_FLOORS):
        if module in floor:
            return number
    return None


def web_modules():
    for directory, _, files in os.walk(WEB):
        for name in sorted(files):
            if name.endswith(".js"):
                yield os.path.relpath(os.path.join(directory, name), WEB).replace(os.sep, "/")


def web_problems():
    problems = []
    for module in sorted(web_modules()):
        where = f"web/static/{module}"
        floor = web_floor(module)
        if floor is None:
            problems.append(f"{where}: module missing from WEB_FLOORS in scripts/check_layers.py")
            continue
        with open(os.path.join(WEB, module), encoding="utf-8") as source:
            text = source.read()
        for match in IMPORT.finditer(text):
            specifier = match.group(1) or match.group(2)
            number = text.count("\n", 0, match.start()) + 1
            if not specifier.startswith("."):
                problems.append(f"{where}:{number}: imports {specifier!r}, not a module of the page")
                continue
            imported = os.path.normpath(os.path.join(os.path.dirname(module), specifier)).replace(os.sep, "/")
            if imported.startswith("../") or not os.path.isfile(os.path.join(WEB, imported)):
                problems.append(f"{where}:{number}: imports {specifier!r}, no module of web/static")
                continue
            step, imported_step = step_of(module), step_of(imported)
            if step is not None and step == imported_step:
                continue  # the parts of one step
            if step is not None and imported_step is not None:
                problems.append(f"{where}:{number}: step {step} must not import step {imported_step} ({imported})")
                continue
            imported_floor = web_floor(imported)
            if imported_floor is None or imported_floor >= floor:
                problems.append(f"{where}:{number}: {module} must not import {imported}")
    return problems


def main():
    failed = False
    for problems, what in ((src_problems(), "include(s) against the floor order of src/"),
                           (web_problems(), "import(s) against the floor order of web/static/")):
        for problem in problems:
            print(problem, file=sys.stderr)
        if problems:
            print(f"{len(problems)} {what} (see ARCHITECTURE.md)", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
