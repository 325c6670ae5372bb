"""Which libkorvella the module loads, and that an import runs no other program."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import korvella

BUILT = pathlib.Path(korvella._library()._name)
MODULE = pathlib.Path(korvella.__file__)

pytestmark = pytest.mark.skipif(os.name == "nt" or not BUILT.is_file(),
                                reason="needs the built library as a file (POSIX)")

# What starting another program looks like to Python's audit hooks.
STARTS = ("subprocess.Popen", "os.posix_spawn", "os.exec", "os.system", "os.spawn", "os.fork")


def import_korvella(tmp_path, own, named, system):
    """Imports a copy of the module in a fresh interpreter, with the library beside
    it (own), named by KORVELLA_LIBRARY ("built", a missing file, or None), or
    where the system's loader looks (system); gives (what loaded, programs started)
    or the ImportError's text. The import itself loads nothing of it."""
    package = tmp_path / "site" / "korvella"
    package.mkdir(parents=True)
    shutil.copy(MODULE, package / "__init__.py")
    shutil.copy(MODULE.parent / "_scan.py", package / "_scan.py")
    if own:
        shutil.copy(BUILT, package / "libkorvella.so.1")
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("KORVELLA_LIBRARY", "LD_LIBRARY_PATH", "PYTHONPATH")}
    environment["PYTHONPATH"] = str(tmp_path / "site")
    if named == "built":
        (tmp_path / "named").mkdir()
        environment["KORVELLA_LIBRARY"] = str(shutil.copy(BUILT, tmp_path / "named"))
    elif named:
        environment["KORVELLA_LIBRARY"] = str(tmp_path / named)
    if system:
        (tmp_path / "system").mkdir()
        shutil.copy(BUILT, tmp_path / "system" / "libkorvella.so.1")
        environment["LD_LIBRARY_PATH"] = str(tmp_path / "system")
    code = ("import sys\n"
            "started = []\n"
            f"sys.addaudithook(lambda event, _: started.append(event) if event in {STARTS!r} "
            "else None)\n"
            "import korvella\n"
            "assert korvella._loaded is None and 'korvella._scan' not in sys.modules\n"
            "try:\n"
            "    name = korvella._library()._name\n"
            "except ImportError as error:\n"
            "    print('ImportError', error)\n"
            "else:\n"
            "    print(name, started)\n")
    run = subprocess.run([sys.executable, "-c", code], env=environment, cwd=tmp_path,
                         capture_output=True, text=True, check=True)
    return run.stdout.strip()


@pytest.mark.parametrize("own, named, system, loads", [
    (True, None, True, "own"),
    (True, "built", True, "own"),
    (True, "missing.so", False, "own"),
    (False, "built", True, "named"),
    (False, "missing.so", True, "system"),
    (False, None, True, "system"),
    (False, "missing.so", False, None),
])
def test_the_documented_order(tmp_path, own, named, system, loads):
    said = import_korvella(tmp_path, own, named, system)
    if loads is None:
        assert said.startswith("ImportError libkorvella not found"), said
        assert "missing.so" in said and "libkorvella.so.1" in said, said
        return
    expected = {"own": str(tmp_path / "site" / "korvella" / "libkorvella.so.1"),
                "named": str(tmp_path / "named" / BUILT.name),
                "system": "libkorvella.so.1"}[loads]
    # Whatever loads, no other program was started for it.
    assert said == f"{expected} []", said
