#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Drives the built application from outside, as a user on an X server would:
starts it on a fresh demo database, finds the window "Form1", clicks the button
where the form resource puts it, checks that rows appear in the grid, asks the
window to close and checks the exit code.

usage: drive.py APP MKDEMO [--screenshot FILE.png | --toolkit-arguments]
Runs under xvfb-run (DISPLAY set). Exits non-zero with a reason on failure.

With --toolkit-arguments it runs the same once without arguments and then
again with each set of arguments the toolkit would otherwise act on
(-platform, -style, -stylesheet FILE, -reverse, -geometry, ...): every run
must show the same window, pixel for pixel, and end the same way.
"""
import os
import select
import struct
import subprocess
import sys
import tempfile
import time
import zlib

from Xlib import X, display, protocol
from Xlib.ext import xtest

# Where Unit1's form resource places things, in the form's client area.
BUTTON_CENTRE = (352 + 75 // 2, 72 + 25 // 2)
GRID = (128, 176, 320, 120)
DEADLINE = 20.0


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def wait_for_events(d, seconds):
    """Returns when the X server has something for us or the time is up."""
    d.flush()
    select.select([d.fileno()], [], [], seconds)
    while d.pending_events():
        d.next_event()


def find_window(d, root, name):
    for child in root.query_tree().children:
        try:
            if child.get_wm_name() == name and child.get_attributes().map_state == X.IsViewable:
                return child
        except Exception:
            continue
        found = find_window(d, child, name)
        if found:
            return found
    return None


def grab(d, root, x, y, w, h):
    image = root.get_image(x, y, w, h, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    return [(data[i + 2], data[i + 1], data[i]) for i in range(0, len(data), 4)], w, h


def dark_bands(pixels, w, h):
    """Horizontal bands of rows holding dark (text) pixels."""
    bands, inside = 0, False
    for row in range(h):
        has_text = any(sum(p) < 200 for p in pixels[row * w:(row + 1) * w])
        if has_text and not inside:
            bands += 1
        inside = has_text
    return bands


def save_png(path, pixels, w, h):
    raw = b"".join(b"\0" + bytes(c for p in pixels[r * w:(r + 1) * w] for c in p) for r in range(h))
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def run(app, mkdemo, arguments=(), screenshot=None):
    """One session; returns the window's size and its pixels after the press."""
    drive = tempfile.mkdtemp(prefix="tolvane-drive-d-")
    # BUTTON_CENTRE and GRID are where a left-to-right language puts them (a
    # right-to-left one mirrors the form): the application runs in one.
    env = dict(os.environ, TOLVANE_DRIVE_D=drive, LC_ALL="C.UTF-8", LANGUAGE="")
    subprocess.run([mkdemo], env=env, check=True, stdout=subprocess.DEVNULL)
    if not os.path.exists(os.path.join(drive, "testdb.mdb")):
        fail("the demo tool made no database in " + drive)

    d = display.Display()
    root = d.screen().root
    root.change_attributes(event_mask=X.SubstructureNotifyMask)
    proc = subprocess.Popen([app] + list(arguments), env=env)
    start = time.monotonic()

    window = None
    while window is None:
        if proc.poll() is not None:
            fail("the application ended early with code %d" % proc.returncode)
        if time.monotonic() - start > DEADLINE:
            fail('no window "Form1" appeared')
        window = find_window(d, root, "Form1")
        if window is None:
            wait_for_events(d, 0.2)

    def client_origin():
        t = window.translate_coords(root, 0, 0)
        return -t.x, -t.y

    ox, oy = client_origin()
    before, w, h = grab(d, root, ox + GRID[0], oy + GRID[1], GRID[2], GRID[3])
    if dark_bands(before, w, h) > 1:
        fail("the grid shows rows before the button was pressed")

    bx, by = ox + BUTTON_CENTRE[0], oy + BUTTON_CENTRE[1]
    xtest.fake_input(d, X.MotionNotify, x=bx, y=by)
    xtest.fake_input(d, X.ButtonPress, 1)
    xtest.fake_input(d, X.ButtonRelease, 1)
    d.sync()

    # Drawing sends no event we can wait for; look again until the deadline.
    bands = 0
    while bands < 4:
        if time.monotonic() - start > DEADLINE:
            fail("no rows were drawn in the grid after the press (%d text bands)" % bands)
        wait_for_events(d, 0.1)
        after, w, h = grab(d, root, ox + GRID[0], oy + GRID[1], GRID[2], GRID[3])
        bands = dark_bands(after, w, h)
    print("grid shows %d bands of text after the press" % bands)

    geometry = window.get_geometry()
    pixels, sw, sh = grab(d, root, ox, oy, geometry.width, geometry.height)
    if screenshot:
        save_png(screenshot, pixels, sw, sh)

    wm_protocols = d.intern_atom("WM_PROTOCOLS")
    wm_delete = d.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=window, client_type=wm_protocols,
                                         data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]))
    window.send_event(event)
    d.flush()
    try:
        code = proc.wait(timeout=DEADLINE)
    except subprocess.TimeoutExpired:
        proc.kill()
        fail("the application did not end after its window was closed")
    if code != 0:
        fail("exit code %d" % code)
    print("exit code 0")
    d.close()
    return (sw, sh), pixels


def main():
    app, mkdemo = sys.argv[1], sys.argv[2]
    option = sys.argv[3] if len(sys.argv) > 3 else None
    if option == "--screenshot":
        run(app, mkdemo, screenshot=sys.argv[4])
        return
    if option != "--toolkit-arguments":
        run(app, mkdemo)
        return
    plain = run(app, mkdemo)
    sheet = tempfile.NamedTemporaryFile("w", suffix=".qss", delete=False)
    sheet.write("* { background: #ff0000; color: #00ff00; font-size: 30px; }\n")
    sheet.close()
    variants = [
        ["-platform", "offscreen"],
        ["-style", "Windows", "-stylesheet", sheet.name, "-reverse"],
        ["-geometry", "300x200+40+40", "-qwindowgeometry", "300x200+40+40",
         "-qwindowtitle", "Other", "-title", "Other", "-fn", "Serif-30"],
        ["--help", "D:\\other.mdb"],
    ]
    for arguments in variants:
        print("with " + " ".join(arguments))
        seen = run(app, mkdemo, arguments)
        if seen[0] != plain[0]:
            fail("with %s the window is %dx%d, without %dx%d" % ((" ".join(arguments),) + seen[0] + plain[0]))
        if seen[1] != plain[1]:
            differ = sum(1 for a, b in zip(seen[1], plain[1]) if a != b)
            fail("with %s the window looks different (%d pixels)" % (" ".join(arguments), differ))
    os.unlink(sheet.name)
    print("every set of arguments left the window as it is without them")


if __name__ == "__main__":
    main()
