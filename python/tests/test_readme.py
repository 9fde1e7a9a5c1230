"""The README's Python program prints what the README says it prints."""

from __future__ import annotations

import os
import re
import subprocess
import sys

import pytest

from conftest import PYTHON_DIR, SOURCE_DIR


@pytest.mark.usefixtures("decoder_module")
def test_readme_program_runs_as_written(tmp_path):
    readme = (SOURCE_DIR / "README.md").read_text()
    section = readme.split("### Using it from a build tree", 1)[1]
    match = re.search(r"```python\n(.*?)```\n\n```text\n(.*?)```", section, re.S)
    assert match, "no python block followed by its output in the README's Python section"
    program, output = match.groups()
    (tmp_path / "demo.py").write_text(program)
    env = dict(os.environ, PYTHONPATH=str(PYTHON_DIR))
    done = subprocess.run([sys.executable, "demo.py"], cwd=tmp_path, env=env, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == output
