"""Writes the "OLDEXE" template of the FON writer: 1024 bytes, an MZ header
whose new-header offset is 1024 and a DOS stub that prints a notice."""
import struct
import sys

message = b"This program requires Microsoft Windows.\r\n$"
code = bytes([
    0x0E,              # push cs
    0x1F,              # pop ds
    0xBA, 0x0E, 0x00,  # mov dx, message
    0xB4, 0x09,        # mov ah, 9
    0xCD, 0x21,        # int 21h
    0xB8, 0x01, 0x4C,  # mov ax, 4C01h
    0xCD, 0x21,        # int 21h
]) + message

header = struct.pack(
    "<2sHHHHHHHHHHHHH",
    b"MZ",
    0,       # bytes on the last page: 1024 fills two pages
    2,       # pages
    0,       # relocations
    4,       # header paragraphs (64 bytes)
    0,       # minimum extra paragraphs
    0xFFFF,  # maximum extra paragraphs
    0,       # SS
    0xB8,    # SP
    0,       # checksum
    0,       # IP
    0,       # CS
    0x40,    # relocation table offset
    0,       # overlay
)
header += b"\0" * (0x3C - len(header)) + struct.pack("<I", 1024)
image = header + code
image += b"\0" * (1024 - len(image))
assert len(image) == 1024
with open(sys.argv[1], "wb") as f:
    f.write(image)
