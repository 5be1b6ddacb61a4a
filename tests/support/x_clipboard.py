#!/usr/bin/env python3
"""Prints the text of the X clipboard (the CLIPBOARD selection), as another
program on the same display reads it; prints nothing when it holds no text.

    x_clipboard.py

Needs Debian's python3 with python3-gi (GTK 3) and DISPLAY.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    if not Gtk.init_check(sys.argv)[0]:
        print("x_clipboard: cannot open the display", file=sys.stderr)
        return 2
    text = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()
    sys.stdout.write(text or "")
    return 0


if __name__ == "__main__":
    sys.exit(main())
