#!/usr/bin/python3
"""The real window through the accessibility bus: every field, arrow button, LED, external-input
toggle and trace of the page "Verlauf" is found by its name, and so is every control of the page
"Bus"; with SIMULATOR, a scan started through the bus fills the table, whose cells then tell
their module, their column and their value.

Usage: tst_accessible_names.py PROGRAM [SIMULATOR]
Runs itself again inside a D-Bus session of its own (dbus-run-session), so that it never meets the
desktop's accessibility bus. There it starts the AT-SPI bus, a virtual X server and PROGRAM with Qt's accessibility switched on, then
reads the program's accessible tree with pyatspi. Exits 77 (skipped) when a tool is missing.
"""

import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

SKIP = 77
WAIT_SECONDS = 90  # generous: the suite may run on a loaded machine

FIELDS = ["Varnek Adresse", "Programmiere Byte: Adresse", "Programmiere Byte: Daten",
          "Programmbyte lesen: Adresse", "Zykluszeit (x 10ms)", "Setze Bit: Adresse", "Setze Bit: Wert",
          "Setze Byte: Adresse", "Setze Byte: Wert", "Input Extern: Wert", "Abfrageintervall (ms)"]
ARROWS = [box + direction for box in ("Varnek Adresse", "Zykluszeit (x 10ms)", "Abfrageintervall (ms)")
          for direction in (" erhöhen", " verringern")]
LEDS = ["LED %s%d" % (group, bit) for group in ("OUT", "IN") for bit in range(7, -1, -1)]
TOGGLES = ["Input Extern Bit %d" % bit for bit in range(7, -1, -1)]
TRACES = ["%s%d" % (group, bit) for group in ("OUT", "IN", "Extern") for bit in range(7, -1, -1)] + ["ST"]
BUTTONS = ["Start", "Stop", "Variablen lesen", "Verlauf löschen", "Exportieren…"]
BUS_SPINS = ["Bus absuchen von Adresse", "Bus absuchen bis Adresse"]
BUS = (BUS_SPINS + [box + direction for box in BUS_SPINS for direction in (" erhöhen", " verringern")] +
       ["Bus absuchen", "Abbrechen", "Alle Module zyklisch lesen", "Fortschritt der Suche", "Module am Bus", "Bus"])
# The cells of the modules the simulator puts on the bus, as a screen reader reads them.
CELLS = ["Modul 1, Adresse: 1", "Modul 5, Eingänge: 01010101 (55)", "Modul 9, Status: antwortet",
         "Modul 9, Eingänge: 10011001 (99)"]


def start_virtual_display(scratch):
    """Xvfb on a free display; returns the process and the display name."""
    ready = os.path.join(scratch, "display")
    with open(ready, "w") as out:
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(out.fileno()), "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], pass_fds=(out.fileno(),), stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        with open(ready) as file:
            number = file.read().strip()
        if number:
            return xvfb, ":" + number
        if xvfb.poll() is not None:
            break
        time.sleep(0.1)
    raise RuntimeError("Xvfb did not start")


def find_window(pyatspi):
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for index in range(desktop.childCount):
            application = desktop.getChildAtIndex(index)
            if application is None:
                continue
            for window_index in range(application.childCount):
                window = application.getChildAtIndex(window_index)
                if window is not None and (window.name or "").startswith("Varnek Remote Control"):
                    return window
        time.sleep(0.5)
    return None


def names_below(node, found, depth=0):
    """Every accessible below node as (role name, name, description)."""
    if node is None or depth > 40:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        found.append((child.getRoleName(), child.name or "", child.description or ""))
        names_below(child, found, depth + 1)


def start_simulator(simulator, environment):
    """The simulator with modules 1, 5 and 9; returns it once its adapter listens."""
    process = subprocess.Popen([simulator, "--no-stdin", "--module", "1:inputs=11", "--module", "5:inputs=55",
                                "--module", "9:inputs=99"], stderr=subprocess.PIPE, text=True, env=environment)
    line = process.stderr.readline()
    if not line.startswith("listening "):
        raise RuntimeError("the simulator did not start: " + line)
    return process


def objects_below(node, depth=0):
    if node is None or depth > 40:
        return
    for index in range(node.childCount):
        child = node.getChildAtIndex(index)
        if child is None:
            continue
        yield child
        yield from objects_below(child, depth + 1)


def scan_fills_the_table(window):
    """Presses "Bus absuchen" through the accessibility bus and waits for the table's cells."""
    deadline = time.monotonic() + WAIT_SECONDS
    while time.monotonic() < deadline:
        buttons = [child for child in objects_below(window)
                   if child.getRoleName() == "push button" and child.name == "Bus absuchen"]
        # The link opens about a second after the window appears; a scan before finds nothing.
        if buttons and any((child.name or "").startswith("USB-Modul: Varnek RS485") for child in objects_below(window)):
            buttons[0].queryAction().doAction(0)
            break
        time.sleep(0.5)
    missing = CELLS
    while time.monotonic() < deadline:
        names = {child.name for child in objects_below(window)}
        missing = [cell for cell in CELLS if cell not in names]
        if not missing:
            break
        time.sleep(0.5)
    return missing


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__)
        return 2
    program = sys.argv[1]
    simulator = sys.argv[2] if len(sys.argv) == 3 else None
    if os.environ.get("VARNEK_ACCESSIBILITY_SESSION") != "1":
        if not shutil.which("dbus-run-session"):
            print("SKIP: dbus-run-session is not installed")
            return SKIP
        environment = dict(os.environ, VARNEK_ACCESSIBILITY_SESSION="1")
        return subprocess.run(["dbus-run-session", "--", sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                              env=environment, check=False).returncode
    try:
        import pyatspi
    except ImportError:
        print("SKIP: python3-pyatspi is not installed")
        return SKIP
    launcher = "/usr/libexec/at-spi-bus-launcher"
    if not shutil.which("Xvfb") or not os.path.exists(launcher):
        print("SKIP: needs Xvfb and at-spi2-core")
        return SKIP

    processes = []
    with tempfile.TemporaryDirectory(prefix="varnek-a11y-") as scratch:
        try:
            processes.append(subprocess.Popen([launcher, "--launch-immediately"], stderr=subprocess.DEVNULL))
            xvfb, display = start_virtual_display(scratch)
            processes.append(xvfb)
            environment = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
                               QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_ACCESSIBILITY="1")
            environment.setdefault("XDG_RUNTIME_DIR", scratch)
            if simulator:
                processes.append(start_simulator(simulator, environment))
            processes.append(subprocess.Popen([program], env=environment))

            window = find_window(pyatspi)
            if window is None:
                print("FAIL: the window did not appear on the accessibility bus")
                return 1
            found = []
            names_below(window, found)
            names = {name for _, name, _ in found}
            failures = [name for name in FIELDS + ARROWS + LEDS + TOGGLES + TRACES + BUTTONS + ["Verlauf"] + BUS
                        if name not in names]
            if simulator and not failures:
                failures = ["table cell " + cell for cell in scan_fills_the_table(window)]
            # No field or arrow button stays without a name.
            unnamed = [role for role, name, _ in found if not name and role in ("text", "spin button", "push button")]
            # "ST" also heads a column of the page "Bus": a trace's entry is the one that describes it.
            traces = {}
            for role, name, description in found:
                if (role == "static" or name in TRACES) and "am Cursor" not in traces.get(name, ""):
                    traces[name] = description
            wrong_trace = [name for name in TRACES if "am Cursor" not in traces.get(name, "")]
            for name in failures:
                print("FAIL: no control named %r" % name)
            if unnamed:
                print("FAIL: %d controls without a name: %s" % (len(unnamed), unnamed))
            if wrong_trace:
                print("FAIL: traces that do not tell their value at the cursor: %s" % wrong_trace)
            if failures or unnamed or wrong_trace:
                return 1
            print("PASS: %d accessible objects, every expected name found" % len(found))
            return 0
        finally:
            for process in reversed(processes):
                if process.poll() is None:
                    process.send_signal(signal.SIGTERM)
                    try:
                        process.wait(timeout=20)
                    except subprocess.TimeoutExpired:
                        process.kill()
                        process.wait()


if __name__ == "__main__":
    sys.exit(main())
