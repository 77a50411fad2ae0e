"""`cmake --install` puts the package where Debian's python3 finds it, and
the installed copy works on its own."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import qrk

BUILD = os.environ.get("BASEFMT_BUILD_DIR")
CMAKE = os.environ.get("BASEFMT_CMAKE", "cmake")
PREFIX = os.environ.get("BASEFMT_INSTALL_PREFIX", "/usr/local")
PYDIR = os.environ.get("BASEFMT_PYTHON_INSTALL_DIR", "")

pytestmark = pytest.mark.skipif(not BUILD or not PYDIR, reason="run from CTest")


def test_the_installed_package(tmp_path):
    dest = tmp_path / "root"
    subprocess.run([CMAKE, "--install", BUILD, "--component", "python"], check=True,
                   capture_output=True, env={**os.environ, "DESTDIR": str(dest)})
    site = Path(PREFIX) / PYDIR
    pkg = dest / site.relative_to("/") / "basefmt"
    names = sorted(p.name for p in pkg.iterdir())
    assert names[0] == "__init__.py" and names[-1] == "py.typed"
    assert "_basefmt.pyi" in names and "cluster.py" in names
    assert [n for n in names if n.startswith("_basefmt.") and n.endswith(".so")]

    # Debian's interpreter looks there.
    probe = subprocess.run(["/usr/bin/python3", "-c", "import sys; print('\\n'.join(sys.path))"],
                           capture_output=True, text=True, check=True)
    assert str(site) in probe.stdout.splitlines()

    # The copy imports and lists with nothing of the build tree around.
    archive = tmp_path / "a.qrk"
    archive.write_bytes(qrk([(b"INSTALLED.TXT", 3, 3, 0x20)]))
    env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    env["PYTHONPATH"] = str(pkg.parent)
    run = subprocess.run(["/usr/bin/python3", "-c",
                          "import basefmt, sys; a = basefmt.list(sys.argv[1]);"
                          "print(basefmt.__file__); print(a['format'], a['items'][0]['name'])",
                          str(archive)],
                         capture_output=True, text=True, env=env, cwd=tmp_path, check=True)
    assert run.stdout.splitlines() == [str(pkg / "__init__.py"), "QRK INSTALLED.TXT"]
    run = subprocess.run(["/usr/bin/python3", "-m", "basefmt.cluster", "--help"],
                         capture_output=True, text=True, env=env, cwd=tmp_path, check=True)
    assert "--scheduler" in run.stdout
