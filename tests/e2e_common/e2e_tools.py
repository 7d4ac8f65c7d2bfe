"""What both end-to-end suites (tests/e2e, tests/e2e_windows) run their Linux tools with:
the C locale, for output that parses, and a bound on every run."""

import os
import subprocess

import pytest


def tool_env():
    """The environment for the X and sound tools: C locale, for output that parses."""
    env = dict(os.environ)
    env["LC_ALL"] = "C"
    return env


def run_tool(*argv, timeout, check=True):
    """Runs a helper tool with a bound; returns its standard output as text."""
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout, env=tool_env())
    except subprocess.TimeoutExpired:
        pytest.fail(f"{argv[0]} did not answer within {timeout} s")
    if check and done.returncode != 0:
        pytest.fail(f"{' '.join(map(str, argv))} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")
