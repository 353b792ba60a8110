"""Text between the Windows clipboard and the linked X selection or cut
buffer, both ways: Japanese text through EUC and COMPOUND_TEXT, every
other letter through UTF8_STRING, COMPOUND_TEXT's Latin-1 and UTF-8
segments and CF_UNICODETEXT."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from Xlib import X, Xatom  # noqa: E402
from Xlib.protocol import event as xevent  # noqa: E402

from clipboard_common import Bridge, euc, wait_for  # noqa: E402

JA = "日本語のテキスト ｶﾀｶﾅ"
CT_JA = (b"\x1b$)B" + euc("日本語のテキスト") + b"\x1b(B \x1b)I" + "ｶﾀｶﾅ".encode("cp932"))

# ---- Windows to X: the server owns PRIMARY and serves the clipboard ----
compound = {}  # Unicode text: its COMPOUND_TEXT
b = Bridge()
try:
    b.put_text("line one\r\n" + JA)
    assert b.d.get_selection_owner(Xatom.PRIMARY) == b.d.screen().root
    # STRING is EUC with LF line ends (ClipboardTarget STRING).
    assert b.convert("STRING") == ("STRING", 8, b"line one\n" + euc("日本語のテキスト ") +
                                   b"".join(b"\x8e" + bytes([c]) for c in "ｶﾀｶﾅ".encode("cp932")))
    # COMPOUND_TEXT is the ISO 2022 form, whatever ClipboardTarget says.
    assert b.convert("COMPOUND_TEXT") == ("COMPOUND_TEXT", 8, b"line one\n" + CT_JA)
    # TEXT is served as COMPOUND_TEXT.
    assert b.convert("TEXT") == ("COMPOUND_TEXT", 8, b"line one\n" + CT_JA)
    # TARGETS, as ATOM, in the converters' order; TARGETS itself is not listed.
    kind, fmt, atoms = b.convert("TARGETS")
    assert (kind, fmt) == ("ATOM", 32)
    assert [b.name(a) for a in atoms] == ["TIMESTAMP", "UTF8_STRING", "COMPOUND_TEXT", "STRING", "MULTIPLE"], atoms
    # UTF8_STRING is the Unicode text with LF line ends.
    assert b.convert("UTF8_STRING") == ("UTF8_STRING", 8, ("line one\n" + JA).encode())
    kind, fmt, stamp = b.convert("TIMESTAMP")
    assert (kind, fmt, len(stamp)) == ("INTEGER", 32, 1)
    assert b.convert("LENGTH") == ("INTEGER", 32, [len(b"line one\n" + CT_JA)])
    # What the bridge cannot give is refused.
    for target in ("PIXMAP", "BITMAP", "COLORMAP", "_XT_NO_SUCH_TARGET"):
        assert b.convert(target) is None, target
    # A request without a property (an old client) is answered in WIN_CLIPBOARD.
    b.win.convert_selection(Xatom.PRIMARY, Xatom.STRING, X.NONE, X.CurrentTime)
    e = b.events(X.SelectionNotify)[0]
    assert b.name(e.property) == "WIN_CLIPBOARD"
    assert bytes(b.win.get_full_property(e.property, Xatom.STRING).value).startswith(b"line one\n")
    # MULTIPLE: each pair converted, failures and nested MULTIPLE get None.
    pairs = [Xatom.STRING, b.atom("M1"), b.atom("COMPOUND_TEXT"), b.atom("M2"), b.atom("MULTIPLE"), b.atom("M3"),
             b.atom("_XT_NO_SUCH_TARGET"), b.atom("M4")]
    b.win.change_property(b.atom("XT_PAIRS"), b.atom("ATOM_PAIR"), 32, pairs)
    kind, fmt, reply = b.convert("MULTIPLE", prop="XT_PAIRS")
    assert (kind, fmt) == ("ATOM_PAIR", 32)
    assert reply == pairs[:5] + [X.NONE, pairs[6], X.NONE], reply
    assert bytes(b.win.get_full_property(b.atom("M2"), X.AnyPropertyType).value) == b"line one\n" + CT_JA
    assert b.win.get_full_property(b.atom("M3"), X.AnyPropertyType) is None
    # The selections the server holds for other purposes never carry the clipboard.
    assert b.convert("STRING", selection=b.atom("WM_S0")) is None
    # A text put as CF_UNICODETEXT alone is offered all the same.
    b.ctl("clipput unicode " + JA)
    assert b.convert("COMPOUND_TEXT") == ("COMPOUND_TEXT", 8, CT_JA)
    # Text that Shift-JIS cannot hold keeps every letter: UTF8_STRING as it
    # is, STRING as Latin-1 where Latin-1 holds it, COMPOUND_TEXT with
    # Latin-1 and UTF-8 segments (read back through an X owner below).
    for text, string in (("Größe Äpfel\r\nçà", "Größe Äpfel\nçà".encode("latin-1")),
                         ("Grüße € 日本語 😀", "Grüße ? ??? ?".encode("latin-1"))):
        b.put_unicode(text)
        assert b.convert("UTF8_STRING") == ("UTF8_STRING", 8, text.replace("\r\n", "\n").encode())
        assert b.convert("STRING") == ("STRING", 8, string), b.convert("STRING")
        kind, fmt, ct = b.convert("COMPOUND_TEXT")
        assert (kind, fmt) == ("COMPOUND_TEXT", 8), kind
        compound[text] = ct
    # An empty clipboard offers no text.
    b.ctl("clipempty")
    assert b.convert("STRING") is None
    kind, fmt, atoms = b.convert("TARGETS")
    assert [b.name(a) for a in atoms] == ["TIMESTAMP"], atoms
finally:
    b.close()

# ---- X to Windows: an X client owns PRIMARY; deactivating the server
# brings its text to the clipboard; coming back leaves the selection alone
# unless Windows has newer data ----
b = Bridge()
try:
    b.own()
    b.deactivate()
    # The owner's TARGETS first; an owner that has none is asked for
    # COMPOUND_TEXT and then STRING (Latin-1, which loses most text).
    for target in ("TARGETS", "COMPOUND_TEXT"):
        e = b.request()
        assert e and b.name(e.target) == target and b.name(e.property) == "WIN_CLIPBOARD", e
        assert e.requestor == b.d.screen().root
        b.answer(e, None, 8, None)
    e = b.request()
    assert e and b.name(e.target) == "STRING" and b.name(e.property) == "WIN_CLIPBOARD", e
    b.answer(e, "STRING", 8, b"from X\n" + euc("日本語"))
    assert wait_for(lambda: b.clip_text() == "from X\r\n日本語"), b.clip_text()
    # The server deleted the property it was answered in.
    assert wait_for(lambda: b.d.screen().root.get_full_property(b.atom("WIN_CLIPBOARD"), 0) is None)
    # Back in the server: the clipboard holds X's own data, nothing changes.
    b.activate()
    b.d.sync()
    assert b.d.get_selection_owner(Xatom.PRIMARY) == b.win
    # Away again: asked again (X still has the newer data).
    b.deactivate()
    e = b.request()
    assert e is not None and b.name(e.target) == "TARGETS"
    b.answer(e, "ATOM", 32, [b.atom("TARGETS"), Xatom.STRING, b.atom("COMPOUND_TEXT")])
    e = b.request()
    assert e is not None and b.name(e.target) == "COMPOUND_TEXT", e
    b.answer(e, "COMPOUND_TEXT", 8, b"ct \x1b$)B" + euc("漢字") + b"\x1b(B!")
    assert wait_for(lambda: b.clip_text() == "ct 漢字!"), b.clip_text()
    # Another program copies: coming back, the server takes PRIMARY and the
    # X client hears that it lost it.
    b.put_text("newer in Windows")
    b.activate()
    assert b.events(X.SelectionClear), "no SelectionClear"
    assert b.d.get_selection_owner(Xatom.PRIMARY) == b.d.screen().root
    assert b.convert("STRING") == ("STRING", 8, b"newer in Windows")
    # The server owns the selection: leaving asks nobody.
    b.deactivate()
    assert b.request(timeout=0.5) is None
finally:
    b.close()

# ---- X to Windows: what the owner offers decides what is asked; whatever
# text it answers with arrives whole, in one piece or in pieces ----
UTF8, CT, TEXT = "UTF8_STRING", "COMPOUND_TEXT", "TEXT"
LARGE = ("Größe 日本語 " * 30000).encode()
# (what TARGETS lists, or None for a refusal; the targets then asked, each
# with its answer: (type, value), None for a refusal, "unwritten" for an
# answer naming a property that was never written; the clipboard after)
CASES = [
    ([UTF8, CT, "STRING"], [(UTF8, (UTF8, "Grüße — 日本語 😀".encode()))], "Grüße — 日本語 😀"),
    (["STRING"], [("STRING", ("STRING", "Größe çà".encode("latin-1")))], "Größe çà"),
    (["STRING"], [("STRING", ("STRING", euc("日本語") + b"\nEUC"))], "日本語\r\nEUC"),
    ([CT, "STRING"], [(CT, (CT, b"Gr\xf6\xdfe \x1b$(BF|K\\8l"))], "Größe 日本語"),
    ([TEXT], [(TEXT, (CT, b"text \x1b$)B" + euc("漢字")))], "text 漢字"),
    ([TEXT], [(TEXT, (TEXT, b"typed TEXT \x1b$)B" + euc("漢字")))], "typed TEXT 漢字"),
    # An answer of another text type than asked is taken as it is.
    ([UTF8, CT], [(UTF8, (CT, b"as CT \x1b%G\xe2\x82\xac\x1b%@"))], "as CT €"),
    # A better form refused, or named but never written: the next one.
    ([UTF8, CT, "STRING"], [(UTF8, None), (CT, "unwritten"), ("STRING", ("STRING", b"last"))], "last"),
    # The TARGETS request answered with the text itself.
    (None, [("TARGETS", (UTF8, "straight 日本".encode()))], "straight 日本"),
    (None, [("TARGETS", None), (CT, None), ("STRING", ("STRING", b"old owner"))], "old owner"),
    # No text offered: nothing more is asked; the clipboard keeps its text.
    (["PIXMAP", "TARGETS"], [], "kept"),
    # Converted COMPOUND_TEXT of the server's own comes back whole.
] + [([CT], [(CT, (CT, ct))], text.replace("\r\n", "\n").replace("\n", "\r\n"))
     for text, ct in compound.items()]
b = Bridge()
try:
    root = b.d.screen().root
    for listed, steps, after in CASES:
        b.put_unicode("kept")
        b.activate()
        b.own()
        b.deactivate()
        e = b.request()
        assert e is not None and b.name(e.target) == "TARGETS", (listed, e)
        if listed is not None:
            b.answer(e, "ATOM", 32, [b.atom(t) for t in listed])
            e = b.request() if steps else None
        for i, (target, answer) in enumerate(steps):
            assert e is not None and b.name(e.target) == target, (listed, target, e and b.name(e.target))
            if answer == "unwritten":
                n = xevent.SelectionNotify(time=e.time, requestor=e.requestor, selection=e.selection,
                                           target=e.target, property=e.property)
                e.requestor.send_event(n)
                b.d.sync()
            elif answer is None:
                b.answer(e, None, 8, None)
            else:
                b.answer(e, answer[0], 8, answer[1])
            e = b.request() if i + 1 < len(steps) else None
        assert wait_for(lambda: b.clip_unicode() == after), (listed, steps, b.clip_unicode())
        assert b.request(timeout=0.2) is None, listed
        assert root.get_full_property(b.atom("WIN_CLIPBOARD"), 0) is None, listed

    # An incremental answer (INCR): the pieces come as the server deletes
    # each one; the empty piece ends it.
    root.change_attributes(event_mask=X.PropertyChangeMask)
    b.activate()
    b.own()
    b.deactivate()
    e = b.request()
    b.answer(e, "ATOM", 32, [b.atom(UTF8)])
    e = b.request()
    assert b.name(e.target) == UTF8
    wc = b.atom("WIN_CLIPBOARD")

    def deleted():
        for ev in b.events(X.PropertyNotify):
            if ev.atom == wc and ev.state == X.PropertyDelete:
                return True
        return False
    b.answer(e, "INCR", 32, [len(LARGE)])
    pieces = [LARGE[i:i + 100000] for i in range(0, len(LARGE), 100000)] + [b""]
    for piece in pieces:
        assert wait_for(deleted), "no deletion asks for the next piece"
        root.change_property(wc, b.atom(UTF8), 8, piece)
        b.d.sync()
    assert wait_for(lambda: b.clip_unicode() == LARGE.decode(), timeout=10), "the pieces did not arrive"
    assert root.get_full_property(wc, 0) is None
    root.change_attributes(event_mask=0)
finally:
    b.close()

# ---- ClipboardTarget COMPOUND_TEXT-less settings: MULTIPLE asks for the
# listed pairs; CLIPBOARD as the linked selection ----
b = Bridge({"ClipboardTarget": "MULTIPLE", "ClipboardSelection": "CLIPBOARD"})
try:
    clip = b.atom("CLIPBOARD")
    assert b.d.get_selection_owner(Xatom.PRIMARY) != b.d.screen().root
    assert b.d.get_selection_owner(clip) == b.d.screen().root
    b.own(clip)
    b.deactivate()
    e = b.request()
    assert b.name(e.target) == "MULTIPLE", b.name(e.target)
    root = b.d.screen().root
    pairs = list(root.get_full_property(e.property, X.AnyPropertyType).value)
    assert [b.name(a) for a in pairs] == ["COMPOUND_TEXT"] * 2 + ["STRING"] * 2 + ["PIXMAP"] * 2 + \
        ["BITMAP"] * 2 + ["COLORMAP"] * 2
    # The owner converts COMPOUND_TEXT and STRING (its Latin-1 form, which
    # lost the Japanese), the others None: the better text stays.
    root.change_property(b.atom("COMPOUND_TEXT"), b.atom("COMPOUND_TEXT"), 8, b"\x1b$)B" + euc("複数"))
    root.change_property(b.atom("STRING"), b.atom("STRING"), 8, b"??")
    answer = pairs[:4] + [pairs[4], X.NONE, pairs[6], X.NONE, pairs[8], X.NONE]
    b.answer(e, "ATOM_PAIR", 32, answer)
    assert wait_for(lambda: b.clip_text() == "複数"), b.clip_text()
    assert wait_for(lambda: root.get_full_property(b.atom("STRING"), 0) is None)
    b.d.sync()
    assert b.clip_text() == "複数", b.clip_text()
    # What it read is taken away again.
    assert wait_for(lambda: root.get_full_property(b.atom("COMPOUND_TEXT"), 0) is None)
    # STRING toward X is COMPOUND_TEXT with this setting only when asked so:
    # EUC it stays (MULTIPLE counts as STRING).
    b.put_text("日")
    b.activate()
    assert b.convert("STRING", selection=clip) == ("STRING", 8, euc("日"))
finally:
    b.close()

# ---- cut buffer: writing CUT_BUFFER0 reaches the clipboard at once; reading
# it brings a newer clipboard in ----
b = Bridge({"ClipboardSelection": "CUT_BUFFER0"})
try:
    root = b.d.screen().root
    assert b.d.get_selection_owner(Xatom.PRIMARY) != root
    root.change_property(Xatom.CUT_BUFFER0, Xatom.STRING, 8, b"cut " + euc("バッファ") + b"\n")
    assert wait_for(lambda: b.clip_text() == "cut バッファ\r\n"), b.clip_text()
    # Read back unchanged: the clipboard's copy is X's own.
    assert bytes(root.get_full_property(Xatom.CUT_BUFFER0, 0).value) == b"cut " + euc("バッファ") + b"\n"
    b.deactivate()
    b.put_text("from Windows")
    b.activate()
    assert bytes(root.get_full_property(Xatom.CUT_BUFFER0, 0).value) == b"from Windows"
    # Rewritten by an X client after that: the clipboard follows.
    root.change_property(Xatom.CUT_BUFFER0, Xatom.STRING, 8, b"again")
    assert wait_for(lambda: b.clip_text() == "again"), b.clip_text()
    # Other cut buffers are no one's business.
    root.change_property(Xatom.CUT_BUFFER1, Xatom.STRING, 8, b"other")
    b.d.sync()
    assert b.clip_text() == "again"
finally:
    b.close()

# ---- manual mode: nothing moves until the edit commands are used ----
b = Bridge({"ManualCutAndPaste": "1"})
try:
    b.own()
    b.deactivate()
    assert b.request(timeout=0.5) is None
    b.put_text("manual")
    b.activate()
    b.d.sync()
    assert b.d.get_selection_owner(Xatom.PRIMARY) == b.win
    # "Paste to X selection" takes PRIMARY for the clipboard.
    b.ctl("sysmenu %s 4336" % b.main)
    assert b.events(X.SelectionClear)
    assert b.convert("STRING") == ("STRING", 8, b"manual")
    # "Copy from X selection" asks the owner; refusing TARGETS,
    # COMPOUND_TEXT and then STRING too shows message 1510.
    b.own()
    b.ctl("sysmenu %s 4320" % b.main)
    for target in ("TARGETS", "COMPOUND_TEXT", "STRING"):
        e = b.request()
        assert e is not None and b.name(e.target) == target, e
        assert not any("選択したPRIMARYは要求された" in m for m in b.ctl("msgboxes"))
        b.answer(e, None, 8, b"")
    assert wait_for(lambda: any("選択したPRIMARYは要求された" in m for m in b.ctl("msgboxes"))), b.ctl("msgboxes")
    b.ctl("sysmenu %s 4320" % b.main)
    e = b.request()
    b.answer(e, "STRING", 8, b"copied")
    assert wait_for(lambda: b.clip_text() == "copied"), b.clip_text()
finally:
    b.close()

# ---- "(None)": no link at all ----
b = Bridge({"ClipboardSelection": "(None)"})
try:
    b.put_text("unlinked")
    assert b.d.get_selection_owner(Xatom.PRIMARY) == 0 or b.d.get_selection_owner(Xatom.PRIMARY).id == 0
    b.own()
    b.deactivate()
    assert b.request(timeout=0.5) is None
    assert b.clip_text() == "unlinked"
finally:
    b.close()
print("clipboard text: ok")
