"""A GTK3 or Qt5 program that owns a selection with a text, or reads the
text of one, for the clipboard tests:
    clipboard_toolkit.py gtk|qt own|read clipboard|primary FILE
The text is UTF-8 in FILE; an owner prints "owned" once it owns the
selection and runs until it is killed; a reader writes what it
got to FILE."""
import sys

toolkit, action, which, path = sys.argv[1:5]

if toolkit == "qt":
    from PyQt5.QtGui import QClipboard
    from PyQt5.QtWidgets import QApplication

    app = QApplication(sys.argv[:1])
    mode = QClipboard.Clipboard if which == "clipboard" else QClipboard.Selection
    board = app.clipboard()
    if action == "own":
        with open(path, encoding="utf-8", newline="") as f:
            board.setText(f.read(), mode)
        print("owned", flush=True)
        app.exec_()
    else:
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(board.text(mode))
else:
    import gi

    gi.require_version("Gtk", "3.0")
    from gi.repository import Gdk, Gtk

    board = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD if which == "clipboard" else Gdk.SELECTION_PRIMARY)
    if action == "own":
        with open(path, encoding="utf-8", newline="") as f:
            board.set_text(f.read(), -1)
        print("owned", flush=True)
        Gtk.main()
    else:
        text = board.wait_for_text()
        with open(path, "w", encoding="utf-8", newline="") as f:
            f.write(text or "")
