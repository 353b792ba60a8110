#!/usr/bin/env python3
# Writes the keymaps in the server's keymap format: keycode = set-1 scan code
# + 8 for the main keys, codes of their own for the extended ones.
#   QNUS.MAP     a US PC keyboard (101/104 keys)
#   QNJP106.MAP  a Japanese PC keyboard (106/109 keys): the US keys with the
#                Japanese layout's punctuation, plus Zenkaku_Hankaku (Kanji),
#                Henkan, Muhenkan, Hiragana_Katakana, Eisu on the Caps Lock
#                key, yen and the backslash (ro) key
# Run from this directory: python3 make_keymaps.py
import struct

MIN, MAX, WIDTH = 8, 254, 2
ALT, ALTGR = 64, 108

# keycode: (unshifted keysym, shifted keysym)
US = {
    9: (0xff1b, 0), 10: (0x31, 0x21), 11: (0x32, 0x40), 12: (0x33, 0x23), 13: (0x34, 0x24),
    14: (0x35, 0x25), 15: (0x36, 0x5e), 16: (0x37, 0x26), 17: (0x38, 0x2a), 18: (0x39, 0x28),
    19: (0x30, 0x29), 20: (0x2d, 0x5f), 21: (0x3d, 0x2b), 22: (0xff08, 0), 23: (0xff09, 0xfe20),
    24: (0x71, 0x51), 25: (0x77, 0x57), 26: (0x65, 0x45), 27: (0x72, 0x52), 28: (0x74, 0x54),
    29: (0x79, 0x59), 30: (0x75, 0x55), 31: (0x69, 0x49), 32: (0x6f, 0x4f), 33: (0x70, 0x50),
    34: (0x5b, 0x7b), 35: (0x5d, 0x7d), 36: (0xff0d, 0), 37: (0xffe3, 0), 38: (0x61, 0x41),
    39: (0x73, 0x53), 40: (0x64, 0x44), 41: (0x66, 0x46), 42: (0x67, 0x47), 43: (0x68, 0x48),
    44: (0x6a, 0x4a), 45: (0x6b, 0x4b), 46: (0x6c, 0x4c), 47: (0x3b, 0x3a), 48: (0x27, 0x22),
    49: (0x60, 0x7e), 50: (0xffe1, 0), 51: (0x5c, 0x7c), 52: (0x7a, 0x5a), 53: (0x78, 0x58),
    54: (0x63, 0x43), 55: (0x76, 0x56), 56: (0x62, 0x42), 57: (0x6e, 0x4e), 58: (0x6d, 0x4d),
    59: (0x2c, 0x3c), 60: (0x2e, 0x3e), 61: (0x2f, 0x3f), 62: (0xffe2, 0), 63: (0xffaa, 0),
    64: (0xffe9, 0xffe7), 65: (0x20, 0), 66: (0xffe5, 0), 67: (0xffbe, 0), 68: (0xffbf, 0),
    69: (0xffc0, 0), 70: (0xffc1, 0), 71: (0xffc2, 0), 72: (0xffc3, 0), 73: (0xffc4, 0),
    74: (0xffc5, 0), 75: (0xffc6, 0), 76: (0xffc7, 0), 77: (0xff7f, 0), 78: (0xff14, 0),
    79: (0xff95, 0xffb7), 80: (0xff97, 0xffb8), 81: (0xff9a, 0xffb9), 82: (0xffad, 0),
    83: (0xff96, 0xffb4), 84: (0xff9d, 0xffb5), 85: (0xff98, 0xffb6), 86: (0xffab, 0),
    87: (0xff9c, 0xffb1), 88: (0xff99, 0xffb2), 89: (0xff9b, 0xffb3), 90: (0xff9e, 0xffb0),
    91: (0xff9f, 0xffae), 95: (0xffc8, 0), 96: (0xffc9, 0), 104: (0xff8d, 0), 105: (0xffe4, 0),
    106: (0xffaf, 0), 107: (0xff61, 0), 108: (0xffea, 0xffe8), 110: (0xff50, 0), 111: (0xff52, 0),
    112: (0xff55, 0), 113: (0xff51, 0), 114: (0xff53, 0), 115: (0xff57, 0), 116: (0xff54, 0),
    117: (0xff56, 0), 118: (0xff63, 0), 119: (0xffff, 0), 127: (0xff13, 0), 133: (0xffeb, 0),
    134: (0xffec, 0), 135: (0xff67, 0),
}


def us_vk():
    """(virtual key, extended) -> keycode of the US layout."""
    VK = {}

    def vk(v, code, ext=0):
        VK[(v, ext)] = code
    for i, c in enumerate("1234567890"):
        vk(ord(c), 10 + i)
    for c, code in zip("QWERTYUIOP", range(24, 34)): vk(ord(c), code)
    for c, code in zip("ASDFGHJKL", range(38, 47)): vk(ord(c), code)
    for c, code in zip("ZXCVBNM", range(52, 59)): vk(ord(c), code)
    for v, code in [(0x1B, 9), (0xBD, 20), (0xBB, 21), (0x08, 22), (0x09, 23), (0xDB, 34), (0xDD, 35),
                    (0x0D, 36), (0xBA, 47), (0xDE, 48), (0xC0, 49), (0xDC, 51), (0xBC, 59), (0xBE, 60),
                    (0xBF, 61), (0x6A, 63), (0x20, 65), (0x14, 66), (0x91, 78), (0x6D, 82), (0x6B, 86),
                    (0x13, 127)]:
        vk(v, code)
    vk(0x10, 50); vk(0xA0, 50); vk(0xA1, 62)                      # Shift, left, right
    vk(0x11, 37); vk(0x11, 105, 1); vk(0xA2, 37); vk(0xA3, 105)   # Control
    vk(0x12, 64); vk(0x12, 108, 1); vk(0xA4, 64); vk(0xA5, 108)   # Alt
    vk(0x90, 77); vk(0x90, 77, 1)                                 # Num Lock
    for i in range(10): vk(0x70 + i, 67 + i)                       # F1-F10
    vk(0x7A, 95); vk(0x7B, 96)
    # Keypad digits (Num Lock on) and the same keys as cursor keys (off).
    pad = {0x60: 90, 0x61: 87, 0x62: 88, 0x63: 89, 0x64: 83, 0x65: 84, 0x66: 85, 0x67: 79, 0x68: 80, 0x69: 81}
    for v, code in pad.items(): vk(v, code)
    vk(0x6E, 91)                                                  # decimal
    nav = {0x24: (79, 110), 0x26: (80, 111), 0x21: (81, 112), 0x25: (83, 113), 0x0C: (84, None),
           0x27: (85, 114), 0x23: (87, 115), 0x28: (88, 116), 0x22: (89, 117), 0x2D: (90, 118), 0x2E: (91, 119)}
    for v, (padcode, navcode) in nav.items():
        vk(v, padcode)
        if navcode: vk(v, navcode, 1)
    vk(0x0D, 104, 1)   # keypad Enter
    vk(0x6F, 106, 1)   # keypad divide
    vk(0x2C, 107, 1)   # Print
    vk(0x5B, 133, 1); vk(0x5C, 134, 1); vk(0x5D, 135, 1)
    return VK


def us_attributes():
    attr = [0] * 256
    for code in (23, 9, 70, 65):            # Tab, Escape, F4, Space: Alt shortcuts of Windows
        attr[code] |= 0x01
    for code in (66, 77, 78):               # Caps Lock, Num Lock, Scroll Lock follow the toggles
        attr[code] |= 0x02
    for code in (50, 62, 37, 105, 64, 108, 66, 77):
        attr[code] |= 0x04
    return attr


def us_modifiers():
    mods = [0] * 256
    for code, bits in ((50, 0x01), (62, 0x01), (66, 0x02), (37, 0x04), (105, 0x04), (64, 0x08), (108, 0x08),
                       (77, 0x10), (133, 0x40), (134, 0x40)):
        mods[code] = bits
    return mods


def japanese():
    syms, vks, attr, mods = dict(US), us_vk(), us_attributes(), us_modifiers()
    # The Windows keys move off 133-135: the yen key's scan code (0x7D) takes 133.
    for old, new in ((133, 136), (134, 137), (135, 138)):
        syms[new] = syms.pop(old)
        mods[new], mods[old] = mods[old], 0
    for key in [k for k, v in vks.items() if v in (133, 134, 135)]:
        vks[key] = {133: 136, 134: 137, 135: 138}[vks[key]]
    syms.update({
        # The number row's shifted symbols and the punctuation of the layout.
        11: (0x32, 0x22), 15: (0x36, 0x26), 16: (0x37, 0x27), 17: (0x38, 0x28), 18: (0x39, 0x29),
        19: (0x30, 0), 20: (0x2d, 0x3d), 21: (0x5e, 0x7e), 34: (0x40, 0x60), 35: (0x5b, 0x7b),
        47: (0x3b, 0x2b), 48: (0x3a, 0x2a), 51: (0x5d, 0x7d),
        49: (0xff2a, 0xff21),   # Zenkaku_Hankaku, Kanji
        66: (0xff30, 0xffe5),   # Eisu_toggle, Caps_Lock (with Shift)
        120: (0xff27, 0),       # Hiragana_Katakana (scan 0x70)
        123: (0x5c, 0x5f),      # backslash, underscore: the ro key (scan 0x73)
        129: (0xff23, 0),       # Henkan_Mode (scan 0x79)
        131: (0xff22, 0),       # Muhenkan (scan 0x7B)
        133: (0xa5, 0x7c),      # yen, bar (scan 0x7D)
    })
    # The virtual keys of the Japanese layout: its OEM keys sit elsewhere,
    # and the Japanese keys have virtual keys of their own.
    for v, code in [(0xBD, 20), (0xDE, 21), (0xC0, 34), (0xDB, 35), (0xBB, 47), (0xBA, 48), (0xDD, 51),
                    (0xDC, 133), (0xE2, 123),
                    (0xF3, 49), (0xF4, 49), (0x19, 49),     # Zenkaku/Hankaku (and Alt with it: Kanji)
                    (0xF0, 66), (0x14, 66),                 # Eisu alone, Caps Lock with Shift
                    (0xF2, 120), (0x15, 120),               # Hiragana/Katakana (and Kana)
                    (0x1C, 129), (0x1D, 131)]:              # Henkan, Muhenkan
        vks[(v, 0)] = code
    return syms, vks, attr, mods


def write(path, syms, vks, attr, mods):
    out = bytearray()
    out += bytes([2, 1]) + bytes(140)
    out += bytes([MIN, MAX, WIDTH]) + struct.pack("<HH", ALT, ALTGR) + bytes(8)
    table = bytearray(512)
    for (v, ext), code in vks.items():
        table[v * 2 + ext] = code
    out += table
    for code in range(MIN, MAX + 1):
        out += struct.pack("<" + "I" * WIDTH, *syms.get(code, (0, 0)))
    identity = bytes(range(256))
    out += identity              # Num Lock off: every key stays
    out += identity + identity   # Shift and Control substitutions: none
    out += bytes(attr) + bytes(mods)
    assert len(out) == 157 + 512 + (MAX - MIN + 1) * WIDTH * 4 + 256 + 512 + 512
    open(path, "wb").write(out)


write("QNUS.MAP", US, us_vk(), us_attributes(), us_modifiers())
write("QNJP106.MAP", *japanese())
