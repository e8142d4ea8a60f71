"""Checks that /usr/bin/python3 can import every module that the test peers and the
end-to-end tests import, and names the Debian package of each one that is missing.

Usage: /usr/bin/python3 scripts/check_python_modules.py [FOLDER ...]
(default: tests/peers tests/e2e). Exits 1 when a module is missing.
"""
import ast
import importlib
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
FOLDERS = ["tests/peers", "tests/e2e"]

# Debian packages of the modules the tests use, by top-level module name. A module that is
# missing from a package's dependencies (pymodbus only recommends serial_asyncio) shows
# up under its own name.
PACKAGES = {
    "pymodbus": "python3-pymodbus",
    "serial": "python3-serial",
    "serial_asyncio": "python3-serial-asyncio",
    "yaml": "python3-yaml",
}


def imported_modules(path):
    """The modules one file imports: `import a.b` gives a.b, `from a.b import c` gives a.b."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), filename=path)
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            for alias in node.names:
                yield alias.name
        elif isinstance(node, ast.ImportFrom) and node.level == 0 and node.module:
            yield node.module


def package_of(module):
    top = module.split(".")[0]
    return PACKAGES.get(top, "python3-" + top.replace("_", "-") + " (vermutlich)")


def main(folders):
    users = {}
    local = set()
    for folder in folders:
        folder = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(folder)):
            if name.endswith(".py"):
                local.add(name[:-3])
                path = os.path.join(folder, name)
                for module in imported_modules(path):
                    users.setdefault(module, []).append(os.path.relpath(path, ROOT))
    missing = []
    for module in sorted(users):
        if module.split(".")[0] in local:
            continue
        try:
            importlib.import_module(module)
        except ImportError as e:
            # The innermost missing module: pymodbus.server fails on serial_asyncio.
            absent = getattr(e, "name", None) or module
            missing.append((absent, module, users[module]))
    for absent, module, files in missing:
        print("Python-Modul «%s» fehlt für %s (gebraucht von %s beim Import von «%s»): Paket %s "
              "installieren, z. B. mit scripts/install_deps.sh --test."
              % (absent, sys.executable, ", ".join(sorted(set(files))), module, package_of(absent)),
              file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:] or FOLDERS))
