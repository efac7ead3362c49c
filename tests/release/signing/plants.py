"""Faults planted in a copy of the release, one for each claim that the
signing tests check, so that a twin in the test command shows, in every
run, that the check fails on the fault it exists for. A plant that no
longer applies (its text is gone from the release) fails loudly: the twin
would otherwise pass on a check it never ran.

plant | file of the checkout | the text | what it becomes"""
import os

PLANTS = {
    # The two renames of a file system that cannot swap, on every one: for
    # a moment build/release/ is not there.
    "swap-without-exchange": ("scripts/release/run.py", "RENAME_EXCHANGE = 2\n",
                              "RENAME_EXCHANGE = 3\n"),
    # The relay gives each server 30 s, whatever --timestamp-timeout says.
    "fixed-relay-timeout": ("scripts/release/stamp_relay.py",
                            "url, seconds, folder = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n",
                            "url, seconds, folder = sys.argv[1], 30, sys.argv[3]\n"),
    # SIGHUP is not one of the signals that stop the run.
    "sighup-unhandled": ("scripts/release/main.py", "    signals = processes.Signals()\n",
                         "    signals = processes.Signals(stop=(signal.SIGINT, signal.SIGTERM))\n"),
    # The check of the detached signature compares the program with itself.
    "reattach-compares-itself": ("scripts/release/main.py",
                                 "        if not same_bytes(program, reattached):\n",
                                 "        if not same_bytes(program, program):\n"),
}


# Faults planted in the tests' own library, in the test's process.
IN_PROCESS = {
    # A time-stamp server lives a fixed 4 s, not as long as its test.
    "fixed-server-lifetime": ("signing", "server_lifetime", lambda: 4.0),
}


def plant_in_process(name):
    import importlib
    module, attribute, fault = IN_PROCESS[name]
    setattr(importlib.import_module(module), attribute, fault)
    print(f"planted {name}: {module}.{attribute} replaced", flush=True)


def plant(checkout, name):
    """Plants the fault NAME in the copy of the checkout CHECKOUT."""
    file, text, fault = PLANTS[name]
    path = os.path.join(checkout, file)
    with open(path, encoding="utf-8") as source:
        content = source.read()
    if content.count(text) != 1:
        raise SystemExit(f"plants.py: the plant {name} no longer applies: {file} does not hold "
                         f"{text.strip()!r} once")
    with open(path, "w", encoding="utf-8") as source:
        source.write(content.replace(text, fault))
    print(f"planted {name} in {file}: {fault.strip()}", flush=True)
