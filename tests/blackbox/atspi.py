#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Reads the built application as a screen reader does, through AT-SPI:
starts it on a fresh demo database with accessibility on, presses Button1
through its accessible action, finds the grid's table and checks its name,
that it has a row for every record of test1, that a cell far down reads what
the file holds there, that the indicator column and its cells are named, and
that giving that cell the focus makes its record the current one and tells
the reader so.

usage: atspi.py APP MKDEMO
Runs under xvfb-run and dbus-run-session (DISPLAY and the session bus set).
Exits non-zero with a reason on failure.
"""
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

DEADLINE = 20.0
# A record off the window of a few rows, the count of the demo table.
FAR_ROW = 29
RECORDS = 36


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def find(node, test, depth=0):
    """The first node under `node` (itself included) that passes `test`.
    Tables are not entered: their children are their cells."""
    if node is None or depth > 30:
        return None
    try:
        if test(node):
            return node
        if node.getRole() == pyatspi.ROLE_TABLE:
            return None
    except Exception:
        return None
    for child in children(node):
        found = find(child, test, depth + 1)
        if found is not None:
            return found
    return None


class Session:
    def __init__(self, app, mkdemo):
        self.drive = tempfile.mkdtemp(prefix="tolvane-atspi-d-")
        env = dict(os.environ, TOLVANE_DRIVE_D=self.drive, QT_QPA_PLATFORM="xcb",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        subprocess.run([mkdemo], env=env, check=True, stdout=subprocess.DEVNULL)
        self.database = os.path.join(self.drive, "testdb.mdb")
        self.proc = subprocess.Popen([app], env=env)
        self.start = time.monotonic()

    def wait(self, what, look):
        """Asks `look` until it answers; between asks waits on the
        application, which ends the wait early if it ends."""
        while True:
            answer = look()
            if answer:
                return answer
            if time.monotonic() - self.start > DEADLINE:
                fail(what)
            try:
                self.proc.wait(timeout=0.1)
            except subprocess.TimeoutExpired:
                continue
            fail("the application ended early with code %d while waiting: %s"
                 % (self.proc.returncode, what))

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(timeout=DEADLINE)
        except subprocess.TimeoutExpired:
            self.proc.kill()


def main():
    app, mkdemo = sys.argv[1], sys.argv[2]
    session = Session(app, mkdemo)
    try:
        run(session)
    finally:
        session.close()
    print("the grid reads as a table of every record")


def run(session):
    desktop = pyatspi.Registry.getDesktop(0)

    def form():
        for application in children(desktop):
            found = find(application, lambda n: n.name == "Form1")
            if found is not None:
                return found
        return None

    window = session.wait('no window "Form1" in the accessibility tree', form)
    button = session.wait("no button Button1", lambda: find(
        window, lambda n: n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Button1"))
    action = button.queryAction()
    press = [i for i in range(action.nActions) if action.getName(i) == "Press"]
    if not press:
        fail("Button1 offers no Press action")
    action.doAction(press[0])

    table = session.wait("no table in the window", lambda: find(
        window, lambda n: n.getRole() == pyatspi.ROLE_TABLE))
    cells = table.queryTable()
    rows = session.wait("the table never had %d rows" % RECORDS,
                        lambda: cells.nRows if cells.nRows == RECORDS else None)
    print("table %r: %d rows, %d columns" % (table.name, rows, cells.nColumns))
    if table.name != "test1":
        fail("the table is named %r, not after the table test1" % table.name)
    grid = table.parent
    if grid is None or grid.name != "DBGrid1":
        fail("the grid around the table is named %r, not DBGrid1" % (grid and grid.name))

    titles = [cells.getColumnDescription(c) for c in range(cells.nColumns)]
    if "name" not in titles:
        fail("no column 'name' among %r" % titles)
    column = titles.index("name")
    with sqlite3.connect(session.database) as db:
        (expected,) = db.execute("SELECT name FROM test1 ORDER BY id LIMIT 1 OFFSET ?",
                                 (FAR_ROW,)).fetchone()
    cell = cells.getAccessibleAt(FAR_ROW, column)
    if cell is None or cell.name != expected:
        fail("record %d reads %r, the file holds %r"
             % (FAR_ROW + 1, cell and cell.name, expected))
    print("record %d, name: %r" % (FAR_ROW + 1, cell.name))

    corner = table.getChildAtIndex(0)
    if corner is None or corner.getRole() != pyatspi.ROLE_TABLE_COLUMN_HEADER or corner.name != "Record":
        fail("the indicator column's title is %r (%s), not Record"
             % (corner and corner.name, corner and corner.getRoleName()))
    header = cells.getRowHeader(FAR_ROW)
    if header is None or header.name != str(FAR_ROW + 1):
        fail("the indicator cell of record %d is named %r" % (FAR_ROW + 1, header and header.name))
    if cells.getRowHeader(0).description != "Current record":
        fail("the first record's indicator says %r" % cells.getRowHeader(0).description)

    # Giving the far cell the focus moves the grid there, and the reader
    # hears of the cell at its place among all the records.
    focused = []

    def heard(event):
        if event.detail1 == 1 and event.source.getRole() == pyatspi.ROLE_TABLE_CELL:
            focused.append((event.source.name, event.source.getIndexInParent()))

    pyatspi.Registry.registerEventListener(heard, "object:state-changed:focused")
    if not cell.queryComponent().grabFocus():
        fail("the cell of record %d refused the focus" % (FAR_ROW + 1))
    session.wait("record %d did not become the current one" % (FAR_ROW + 1),
                 lambda: cells.getRowHeader(FAR_ROW).description == "Current record")
    print("record %d is current" % (FAR_ROW + 1))
    place = (FAR_ROW + 1) * (cells.nColumns + 1) + column + 1
    context = GLib.MainContext.default()

    def told():
        while context.pending():
            context.iteration(False)
        return (expected, place) in focused

    session.wait("no focus event for the cell of record %d (heard %r)" % (FAR_ROW + 1, focused),
                 told)
    print("the focus event names the cell of record %d" % (FAR_ROW + 1))


if __name__ == "__main__":
    main()
