"""The guard of a test process, as tests/support/process_guard.hpp does it for C++ tests: the
process's environment gets BELVORIN_TEST_GUARD=<id>, which every child inherits, and the watchdog
program (BELVORIN_PROCESS_WATCHDOG) runs in a session of its own holding the read end of a pipe
whose write end only this process has. Once this process has ended, however it ended, the
watchdog ends every process carrying the id."""

import os
import secrets
import select
import subprocess

VARIABLE = "BELVORIN_TEST_GUARD"
READY_LIMIT = 30.0
_write_end = None
_watchdog = None


def install():
    """Installs the guard once; gives its id. Fails when the watchdog does not start."""
    global _write_end, _watchdog
    if _write_end is not None:
        return os.environ[VARIABLE]
    guard_id = f"{os.getpid()}-{secrets.token_hex(8)}"
    os.environ[VARIABLE] = guard_id
    guard_read, guard_write = os.pipe()
    ready_read, ready_write = os.pipe()
    watchdog = os.environ["BELVORIN_PROCESS_WATCHDOG"]
    _watchdog = subprocess.Popen(
        [watchdog, guard_id, str(os.getpid())], stdin=guard_read, stdout=ready_write,
        stderr=subprocess.DEVNULL, start_new_session=True, cwd="/")
    os.close(guard_read)
    os.close(ready_write)
    readable, _, _ = select.select([ready_read], [], [], READY_LIMIT)
    answer = os.read(ready_read, 1) if readable else b""
    os.close(ready_read)
    if answer != b"r":
        raise RuntimeError(f"process guard: the watchdog {watchdog} did not start")
    _write_end = guard_write  # not inheritable: only this process holds it
    return guard_id



def entry():
    """The guard's environment entry (bytes "NAME=value"), carried by all this process started."""
    return f"{VARIABLE}={os.environ[VARIABLE]}".encode()


def watchdog_pid():
    return _watchdog.pid
