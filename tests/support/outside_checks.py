"""What the scripts that check the real program from outside share: failed
checks gathered and reported at the end, waiting for a condition, and the
walk through an accessibility tree."""

import sys
import time

failures = []


def check(what, ok, detail=""):
    if not ok:
        failures.append(what + (": " + detail if detail else ""))


def wait_for(seconds, probe, every=0.1):
    """The probe's first true result, or its last one after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        result = probe()
        if result or time.monotonic() > deadline:
            return result
        time.sleep(every)


def walk(node, depth=0):
    """Every accessible below node, with its depth, depth first."""
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def report(name):
    """Prints the failures and the verdict; the script's exit status."""
    for failure in failures:
        print("FAIL: " + failure, file=sys.stderr)
    print(f"{name}: {'passed' if not failures else 'failed'}")
    return 1 if failures else 0
