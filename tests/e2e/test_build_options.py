"""The build's switches as packagers use them: CMake's usual BUILD_TESTING turns the tests
off as KELVORIX_TESTS does."""

import os
import subprocess
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]

# Each case: the options given, whether the tests are configured.
CASES = [
    ("default", [], True),
    ("build-testing-off", ["-DBUILD_TESTING=OFF"], False),
    ("kelvorix-tests-off", ["-DKELVORIX_TESTS=OFF"], False),
    ("build-testing-on-kelvorix-tests-off", ["-DBUILD_TESTING=ON", "-DKELVORIX_TESTS=OFF"], False),
]


@pytest.mark.parametrize("options,tests", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_the_tests_are_configured_only_when_both_switches_allow(tmp_path, options, tests):
    cmake = os.environ.get("KELVORIX_CMAKE", "cmake")
    build = tmp_path / "build"
    proc = subprocess.run([cmake, "-S", str(SOURCE), "-B", str(build), *options], capture_output=True, timeout=300)
    assert proc.returncode == 0, proc.stderr.decode(errors="replace")
    assert (build / "tests" / "CTestTestfile.cmake").exists() == tests
    assert (build / "Makefile").exists() or (build / "build.ninja").exists()
