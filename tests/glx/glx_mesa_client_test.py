"""Mesa's own GL client library, speaking indirect GLX to the server:
an 8x8 texture uploaded in the pixel formats and types of GL 1.2 (BGRA,
BGR, the packed types) and read back as RGBA bytes has the right pixels,
and a texture given no image (as SDL makes its textures) is taken. Skips
when libGL is not installed."""
import ctypes
import ctypes.util
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "harness"))

from xtharness import XtServer  # noqa: E402

GL_TEXTURE_2D, GL_RGBA, GL_UNSIGNED_BYTE = 0x0DE1, 0x1908, 0x1401
GL_BGRA, GL_BGR, GL_RGB, GL_ALPHA, GL_LUMINANCE = 0x80E1, 0x80E0, 0x1907, 0x1906, 0x1909
SIDE = 8

# (format, type, bytes a pixel, how a pixel of RGBA bytes is packed)
CASES = [
    (GL_BGRA, 0x8367, 4, lambda r, g, b, a: (a << 24 | r << 16 | g << 8 | b).to_bytes(4, "little")),
    (GL_BGRA, GL_UNSIGNED_BYTE, 4, lambda r, g, b, a: bytes((b, g, r, a))),
    (GL_RGBA, 0x8035, 4, lambda r, g, b, a: (r << 24 | g << 16 | b << 8 | a).to_bytes(4, "little")),
    (GL_BGR, GL_UNSIGNED_BYTE, 3, lambda r, g, b, a: bytes((b, g, r))),
    (GL_RGB, 0x8363, 2, lambda r, g, b, a: ((r >> 3) << 11 | (g >> 2) << 5 | b >> 3).to_bytes(2, "little")),
    (GL_RGBA, 0x8033, 2, lambda r, g, b, a: ((r >> 4) << 12 | (g >> 4) << 8 | (b >> 4) << 4 | a >> 4)
     .to_bytes(2, "little")),
    (GL_BGRA, 0x8366, 2, lambda r, g, b, a: ((a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3)
     .to_bytes(2, "little")),
    (GL_ALPHA, GL_UNSIGNED_BYTE, 1, lambda r, g, b, a: bytes((a,))),
    (GL_LUMINANCE, GL_UNSIGNED_BYTE, 1, lambda r, g, b, a: bytes((r,))),
]


def pixel(i):
    """Full or empty channels in a pattern that tells them apart."""
    return tuple(0xFF if ((i * 7 + c * 3) % 5) < 2 else 0 for c in range(4))


def expected(fmt, i):
    r, g, b, a = pixel(i)
    if fmt == GL_ALPHA:
        return (0, 0, 0, a)
    if fmt == GL_LUMINANCE:
        return (r, r, r, 0xFF)
    if fmt in (GL_BGR, GL_RGB):
        return (r, g, b, 0xFF)
    return (r, g, b, a)


def main():
    gl_name = ctypes.util.find_library("GL")
    x11_name = ctypes.util.find_library("X11")
    if not gl_name or not x11_name:
        print("mesa client: libGL or libX11 not installed, skipped")
        return
    srv = XtServer(profile={"Extensions": "32", "DisplayMode": "0"}).start()
    try:
        os.environ["LIBGL_ALWAYS_INDIRECT"] = "1"
        x11 = ctypes.CDLL(x11_name)
        gl = ctypes.CDLL(gl_name)
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultScreen.argtypes = [ctypes.c_void_p]
        x11.XRootWindow.restype = ctypes.c_ulong
        x11.XRootWindow.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XCreateSimpleWindow.restype = ctypes.c_ulong
        x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + \
            [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
        x11.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        gl.glXChooseVisual.restype = ctypes.c_void_p
        gl.glXChooseVisual.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_int)]
        gl.glXCreateContext.restype = ctypes.c_void_p
        gl.glXCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int]
        gl.glXMakeCurrent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p]
        gl.glXDestroyContext.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        gl.glGetString.restype = ctypes.c_char_p
        gl.glGetError.restype = ctypes.c_uint
        # An X error ends the program here, as it ends SDL's.
        dpy = x11.XOpenDisplay(srv.display_name.encode())
        assert dpy, "no display"
        screen = x11.XDefaultScreen(dpy)
        attrs = (ctypes.c_int * 3)(4, 5, 0)  # GLX_RGBA, GLX_DOUBLEBUFFER
        vi = gl.glXChooseVisual(dpy, screen, attrs)
        assert vi, "no GLX visual"
        win = x11.XCreateSimpleWindow(dpy, x11.XRootWindow(dpy, screen), 0, 0, SIDE, SIDE, 0, 0, 0)
        x11.XMapWindow(dpy, win)
        ctx = gl.glXCreateContext(dpy, vi, None, 0)
        assert ctx and gl.glXMakeCurrent(dpy, win, ctx), "no context"
        version = gl.glGetString(0x1F02).decode()
        assert version.startswith("1.4"), version

        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, GL_BGRA, 0x8367, None)
        assert gl.glGetError() == 0, "a texture without an image"
        for fmt, typ, size, pack in CASES:
            image = b"".join(pack(*pixel(i)) for i in range(SIDE * SIDE))
            gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, SIDE, SIDE, 0, fmt, typ, image)
            out = ctypes.create_string_buffer(SIDE * SIDE * 4)
            gl.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out)
            err = gl.glGetError()
            assert err == 0, "format %#x type %#x: GL error %#x" % (fmt, typ, err)
            want = b"".join(bytes(expected(fmt, i)) for i in range(SIDE * SIDE))
            assert out.raw == want, "format %#x type %#x: %s, not %s" % (fmt, typ, out.raw[:16].hex(),
                                                                         want[:16].hex())
        gl.glXMakeCurrent(dpy, 0, None)
        gl.glXDestroyContext(dpy, ctx)
        x11.XCloseDisplay(dpy)
        assert srv.alive()
    finally:
        srv.stop()


main()
print("mesa client: ok")
