#!/usr/bin/env python3
# Clicks a control of the update dialog on an X display through XTest, as a
# user would: the window is found by a part of its title, the control by its
# centre in dialog units (the dialog is 647 x 392 of them).
# usage: xclick.py TITLE_PART X_DLU Y_DLU
#        xclick.py TITLE_PART    (only waits until such a window is shown)
import ctypes, sys, time
x11 = ctypes.CDLL("libX11.so.6"); xt = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XDefaultRootWindow.restype = ctypes.c_ulong
x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
class Attr(ctypes.Structure):  # XWindowAttributes
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int), ("height", ctypes.c_int),
                ("border_width", ctypes.c_int), ("depth", ctypes.c_int), ("visual", ctypes.c_void_p),
                ("root", ctypes.c_ulong), ("class_", ctypes.c_int), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("map_installed", ctypes.c_int), ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]
IS_VIEWABLE = 2
d = x11.XOpenDisplay(None)
if not d: sys.exit("no display")
root = x11.XDefaultRootWindow(d)
def children(w):
    r = ctypes.c_ulong(); p = ctypes.c_ulong(); kids = ctypes.POINTER(ctypes.c_ulong)(); n = ctypes.c_uint()
    x11.XQueryTree(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(r), ctypes.byref(p), ctypes.byref(kids), ctypes.byref(n))
    return [kids[i] for i in range(n.value)]
def name(w):
    s = ctypes.c_char_p()
    if x11.XFetchName(ctypes.c_void_p(d), ctypes.c_ulong(w), ctypes.byref(s)) and s.value:
        return s.value.decode(errors="replace")
    return ""
def find(w, part):
    if part in name(w): return w
    for k in children(w):
        f = find(k, part)
        if f: return f
    return 0
part = sys.argv[1]
xd, yd = (float(sys.argv[2]), float(sys.argv[3])) if len(sys.argv) > 3 else (None, None)
# The window is named before it is shown: a click on a window not yet viewable
# (a slow start on a busy machine) would be lost, so wait for it to be mapped.
win = 0
a = Attr()
for _ in range(300):
    win = find(root, part)
    if win and x11.XGetWindowAttributes(ctypes.c_void_p(d), ctypes.c_ulong(win), ctypes.byref(a)) \
            and a.map_state == IS_VIEWABLE and a.width > 0:
        break
    win = 0
    time.sleep(0.1)
if not win: sys.exit("window not found, or never shown")
if xd is None:
    print("shown"); sys.exit(0)
rx = ctypes.c_int(); ry = ctypes.c_int(); ch = ctypes.c_ulong()
x11.XTranslateCoordinates(ctypes.c_void_p(d), ctypes.c_ulong(win), ctypes.c_ulong(root), 0, 0, ctypes.byref(rx), ctypes.byref(ry), ctypes.byref(ch))
px = rx.value + int(xd * a.width / 647); py = ry.value + int(yd * a.height / 392)
xt.XTestFakeMotionEvent(ctypes.c_void_p(d), -1, px, py, 0); x11.XFlush(ctypes.c_void_p(d)); time.sleep(0.2)
xt.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 1, 0); x11.XFlush(ctypes.c_void_p(d)); time.sleep(0.1)
xt.XTestFakeButtonEvent(ctypes.c_void_p(d), 1, 0, 0); x11.XFlush(ctypes.c_void_p(d))
x11.XCloseDisplay(ctypes.c_void_p(d))
print(f"clicked {px},{py} in {a.width}x{a.height}")
