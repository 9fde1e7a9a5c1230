"""Where the package finds its libraries, and the two ways of installing it
without a package index: `cmake --install` and `pip install` in a venv."""

from __future__ import annotations

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from conftest import PYTHON_DIR

PROBE = "import kavrel; print(kavrel._encode._lib._name); print(kavrel.frame('PELCO-D', 'left').hex())"


def run_python(code: str, env: dict, python: str = sys.executable) -> subprocess.CompletedProcess:
    return subprocess.run([python, "-c", code], env=env, capture_output=True, text=True, timeout=120)


def clean_env(**extra: str) -> dict:
    env = {k: v for k, v in os.environ.items() if k not in ("KAVREL_LIBRARY_PATH", "PYTHONPATH")}
    env.update(extra)
    return env


def test_library_path_is_searched_in_order(tmp_path):
    real = os.environ["KAVREL_LIBRARY_PATH"].split(os.pathsep)[0]
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "libkavrel.so").write_bytes(b"not a library")
    path = os.pathsep.join([str(tmp_path / "missing"), str(broken), "", real])
    done = run_python(PROBE, clean_env(PYTHONPATH=str(PYTHON_DIR), KAVREL_LIBRARY_PATH=path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split() == [str(Path(real).resolve() / "libkavrel.so"), "ff01000417001c"]


def test_import_error_says_where_it_looked(tmp_path):
    (tmp_path / "libkavrel.so").write_bytes(b"")
    done = run_python("import kavrel", clean_env(PYTHONPATH=str(PYTHON_DIR), KAVREL_LIBRARY_PATH=str(tmp_path)))
    if done.returncode == 0:
        pytest.skip("a libkavrel is installed on the system library path")
    assert "ImportError: kavrel: cannot load libkavrel.so; looked in" in done.stderr
    for where in (f"{PYTHON_DIR / 'kavrel'}: not there", f"{tmp_path / 'libkavrel.so'}: ",
                  "the system library path: libkavrel.so.1: ", "Set KAVREL_LIBRARY_PATH"):
        assert where in done.stderr


def test_cmake_install_is_found_by_python(build_dir, tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix", str(prefix)], check=True,
                   capture_output=True, timeout=120)
    cache = (build_dir / "CMakeCache.txt").read_text()
    package_parent = prefix / re.search(r"^KAVREL_PYTHON_INSTALL_DIR:\w+=(.*)$", cache, re.M).group(1)
    assert (package_parent / "kavrel" / "py.typed").exists()
    # Moved as a whole, the tree still works: the package's links are relative.
    moved = tmp_path / "moved"
    prefix.rename(moved)
    package_parent = moved / package_parent.relative_to(prefix)
    probe = PROBE + "; kavrel.Decoder(6).close(); print(kavrel._decode._module.lib._name)"
    done = run_python(probe, clean_env(PYTHONPATH=str(package_parent)))
    assert done.returncode == 0, done.stderr
    loaded, frame, decoder = done.stdout.split()
    assert frame == "ff01000417001c"
    assert Path(loaded).parent == Path(decoder).parent == package_parent / "kavrel"
    libdir = re.search(r"^CMAKE_INSTALL_LIBDIR:\w+=(.*)$", cache, re.M).group(1)
    assert Path(decoder).resolve().parent == Path(loaded).resolve().parent == moved / libdir


def test_pip_installs_into_a_venv_without_an_index(tmp_path):
    # A copy, so that the build leaves nothing in the source tree.
    source = tmp_path / "source"
    shutil.copytree(PYTHON_DIR, source, ignore=shutil.ignore_patterns("build", "*.egg-info", "__pycache__"))
    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    pip = subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", str(source)],
                         capture_output=True, text=True, timeout=300)
    assert pip.returncode == 0, pip.stdout + pip.stderr
    env = clean_env(KAVREL_LIBRARY_PATH=os.environ["KAVREL_LIBRARY_PATH"])
    done = run_python(PROBE + "; print(kavrel.__file__)", env, python=python)
    assert done.returncode == 0, done.stderr
    assert done.stdout.split()[1:] == ["ff01000417001c",
                                       str(venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}"
                                           / "site-packages" / "kavrel" / "__init__.py")]
    typed = venv / "lib" / f"python{sys.version_info.major}.{sys.version_info.minor}" / "site-packages" / "kavrel" / "py.typed"
    assert typed.exists()


def test_type_hints_check_strictly():
    mypy = pytest.importorskip("mypy.api")
    out, err, status = mypy.run(["--strict", "--no-incremental", "--cache-dir", os.devnull,
                                 str(PYTHON_DIR / "kavrel"), str(PYTHON_DIR / "examples")])
    assert status == 0, out + err
