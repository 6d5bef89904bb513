// The X display driver of the process tests (see zqbxdriver.h).
#include "tests/support/zqbxdriver.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <bit>
#include <chrono>
#include <thread>

namespace zqbtest {

namespace {

Display* Dpy(void* aDisplay) { return static_cast<Display*>(aDisplay); }

// A window may go while it is looked at (a dialog closing): its errors are
// expected and ignored instead of ending the process, Xlib's default.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// A display that goes away (its server stopped) would end the process in
// Xlib's default handler: the driver is marked lost instead, and its
// calls do nothing from then on.
int NoteLostDisplay(Display*) { return 0; }
void LostDisplay(Display*, void* aLost) { *static_cast<bool*>(aLost) = true; }

std::string PropertyText(Display* aDisplay, Window aWindow, Atom aProperty) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(aDisplay, aWindow, aProperty, 0, 4096, False, AnyPropertyType, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    if (format == 8) out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

// A channel's value (0..255) of a pixel under its mask.
uint32_t Channel(unsigned long aPixel, unsigned long aMask) {
  if (aMask == 0) return 0;
  const int shift = std::countr_zero(aMask);
  const unsigned long bits = aMask >> shift;
  return uint32_t(((aPixel & aMask) >> shift) * 255 / bits);
}

}  // namespace

TXDriver::~TXDriver() {
  if (FDisplay != nullptr && !FLost) {
    if (FRequestor != 0) XDestroyWindow(Dpy(FDisplay), FRequestor);
    XCloseDisplay(Dpy(FDisplay));
  }
}

bool TXDriver::Open(const std::string& aDisplay, std::string& Why) {
  XSetErrorHandler(IgnoreErrors);
  Display* d = XOpenDisplay(aDisplay.c_str());
  if (d == nullptr) {
    Why = "cannot open the X display " + aDisplay;
    return false;
  }
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(d, &event, &error, &major, &minor)) {
    XCloseDisplay(d);
    Why = "the X display " + aDisplay + " has no XTEST extension";
    return false;
  }
  XSetIOErrorHandler(NoteLostDisplay);
  XSetIOErrorExitHandler(d, LostDisplay, &FLost);
  FDisplay = d;
  return true;
}

std::string TXDriver::Caption(unsigned long aWindow) {
  if (FLost) return {};
  Display* d = Dpy(FDisplay);
  std::string name = PropertyText(d, aWindow, XInternAtom(d, "_NET_WM_NAME", False));
  if (name.empty()) name = PropertyText(d, aWindow, XA_WM_NAME);
  return name;
}

std::vector<std::string> TXDriver::AtomNames(unsigned long aWindow, const std::string& Property) {
  std::vector<std::string> out;
  if (FLost) return out;
  Display* d = Dpy(FDisplay);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, aWindow, XInternAtom(d, Property.c_str(), False), 0, 1024, False, XA_ATOM, &type,
                         &format, &count, &after, &data) != Success ||
      data == nullptr)
    return out;
  if (format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i)
      if (char* name = XGetAtomName(d, atoms[i])) {
        out.emplace_back(name);
        XFree(name);
      }
  }
  XFree(data);
  return out;
}

std::vector<TXDriver::TWindow> TXDriver::WindowsNamed(const std::string& aText) {
  std::vector<TWindow> out;
  for (TWindow& w : AllWindows())
    if (!w.Caption.empty() && w.Caption.find(aText) != std::string::npos) out.push_back(std::move(w));
  return out;
}

bool TXDriver::RootHasProperty(const std::string& Property) {
  if (FLost) return false;
  Display* d = Dpy(FDisplay);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool has = XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, Property.c_str(), False), 0, 1, False,
                                      AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
                   type != None;
  if (data != nullptr) XFree(data);
  return has;
}

std::vector<TXDriver::TWindow> TXDriver::AllWindows() {
  std::vector<TWindow> out;
  if (FLost) return out;
  Display* d = Dpy(FDisplay);
  const Window root = DefaultRootWindow(d);
  std::vector<Window> pending{root};
  // A bounded walk: a display of a test holds a few hundred windows.
  for (size_t visited = 0; !pending.empty() && visited < 20000; ++visited) {
    const Window w = pending.back();
    pending.pop_back();
    Window rootOut = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(d, w, &rootOut, &parent, &children, &count) != 0 && children != nullptr) {
      for (unsigned int i = 0; i < count; ++i) pending.push_back(children[i]);
      XFree(children);
    }
    if (w == root) continue;
    XWindowAttributes a;
    if (XGetWindowAttributes(d, w, &a) == 0 || a.map_state != IsViewable) continue;
    const std::string caption = Caption(w);
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, root, 0, 0, &x, &y, &child);
    out.push_back({w, caption, {x, y, a.width, a.height}});
  }
  return out;
}

std::vector<TXDriver::TWindow> TXDriver::TopLevels() {
  std::vector<TWindow> out;
  if (FLost) return out;
  Display* d = Dpy(FDisplay);
  const Window root = DefaultRootWindow(d);
  Window rootOut = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, root, &rootOut, &parent, &children, &count) == 0 || children == nullptr) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) == 0 || a.map_state != IsViewable) continue;
    out.push_back({children[i], Caption(children[i]), {a.x, a.y, a.width, a.height}});
  }
  XFree(children);
  return out;
}

void TXDriver::MoveTo(int X, int Y) {
  if (FLost) return;
  XTestFakeMotionEvent(Dpy(FDisplay), -1, X, Y, CurrentTime);
  XSync(Dpy(FDisplay), False);
}

// A window manager that focuses on click holds a synchronous grab on the
// buttons of the windows it manages: the server freezes the pointer at a
// press until the manager lets the press through, and a release still
// held then goes out where the pointer is by that time. A pointer moved on
// at once (a person's hand never is) would take the click's release away
// from where it was pressed, and the click would be lost. So a click waits
// (up to 2 s) until the server shows every button up again: the release
// has gone out at the place of the press.
void TXDriver::WaitButtonsUp() {
  Display* d = Dpy(FDisplay);
  constexpr unsigned kButtons = Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (;;) {
    Window root = 0, child = 0;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rootX, &rootY, &x, &y, &mask)) return;
    if ((mask & kButtons) == 0 || std::chrono::steady_clock::now() > deadline) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void TXDriver::Click(int X, int Y, int Button) {
  if (FLost) return;
  MoveTo(X, Y);
  XTestFakeButtonEvent(Dpy(FDisplay), unsigned(Button), True, CurrentTime);
  XTestFakeButtonEvent(Dpy(FDisplay), unsigned(Button), False, CurrentTime);
  XSync(Dpy(FDisplay), False);
  WaitButtonsUp();
}

void TXDriver::DoubleClick(int X, int Y) {
  if (FLost) return;
  MoveTo(X, Y);
  for (int i = 0; i < 2; ++i) {
    XTestFakeButtonEvent(Dpy(FDisplay), 1, True, CurrentTime);
    XTestFakeButtonEvent(Dpy(FDisplay), 1, False, CurrentTime);
  }
  XSync(Dpy(FDisplay), False);
  WaitButtonsUp();
}

void TXDriver::SendKey(unsigned aCode, bool Press) {
  XTestFakeKeyEvent(Dpy(FDisplay), aCode, Press ? True : False, CurrentTime);
}

void TXDriver::Key(const std::string& Name, const std::vector<std::string>& Modifiers) {
  if (FLost) return;
  Display* d = Dpy(FDisplay);
  std::vector<unsigned> held;
  for (const std::string& m : Modifiers)
    if (const KeySym s = XStringToKeysym(m.c_str()); s != NoSymbol)
      if (const unsigned code = XKeysymToKeycode(d, s); code != 0) held.push_back(code);
  const KeySym sym = XStringToKeysym(Name.c_str());
  const unsigned code = sym != NoSymbol ? XKeysymToKeycode(d, sym) : 0;
  for (unsigned m : held) SendKey(m, true);
  if (code != 0) {
    SendKey(code, true);
    SendKey(code, false);
  }
  for (auto m = held.rbegin(); m != held.rend(); ++m) SendKey(*m, false);
  XSync(d, False);
}

void TXDriver::Type(const std::string& Text) {
  if (FLost) return;
  Display* d = Dpy(FDisplay);
  const unsigned shift = XKeysymToKeycode(d, XK_Shift_L);
  for (char c : Text) {
    // The keysyms of printable ASCII are their codes.
    const KeySym sym = KeySym(static_cast<unsigned char>(c));
    const unsigned code = XKeysymToKeycode(d, sym);
    if (code == 0) continue;
    const bool shifted = XkbKeycodeToKeysym(d, ::KeyCode(code), 0, 0) != sym;
    if (shifted) SendKey(shift, true);
    SendKey(code, true);
    SendKey(code, false);
    if (shifted) SendKey(shift, false);
  }
  XSync(d, False);
}

void TXDriver::ClearClipboard() {
  if (FLost) return;
  Display* d = Dpy(FDisplay);
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), None, CurrentTime);
  XSync(d, False);
}

bool TXDriver::ClipboardText(std::string& Text, std::string& Why, int Milliseconds) {
  Text.clear();
  if (FLost) {
    Why = "the display went away";
    return false;
  }
  Display* d = Dpy(FDisplay);
  const Window root = DefaultRootWindow(d);
  if (FRequestor == 0) {
    FRequestor = XCreateSimpleWindow(d, root, 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d, FRequestor, PropertyChangeMask);
  }
  const Window w = FRequestor;
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom incr = XInternAtom(d, "INCR", False);
  const Atom into = XInternAtom(d, "ZQB_CLIPBOARD", False);
  XDeleteProperty(d, w, into);
  XEvent event;
  while (XCheckWindowEvent(d, w, PropertyChangeMask, &event)) {
  }
  XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
  XFlush(d);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(Milliseconds);
  auto waitFor = [&](auto aTest) {
    while (!FLost) {
      if (aTest()) return true;
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The holder answers with SelectionNotify (sent, so it comes whatever the
  // window's event mask); no holder: the server answers with no property.
  if (!waitFor([&] { return XCheckTypedWindowEvent(d, w, SelectionNotify, &event) != 0; })) {
    Why = FLost ? "the display went away" : "the clipboard's holder did not answer in time";
    return false;
  }
  if (event.xselection.property == None) {
    Why = "nobody holds the clipboard, or its holder has no text";
    return false;
  }
  // Reads the property whole and deletes it (which asks an incremental
  // sender for its next part). Its type, or None when it is not there.
  auto take = [&](std::string& aOut) -> Atom {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, into, 0, 1 << 24, True, AnyPropertyType, &type, &format, &count, &after, &data) !=
        Success)
      return None;
    if (data != nullptr) {
      if (format == 8 && type != incr) aOut.append(reinterpret_cast<const char*>(data), count);
      XFree(data);
    }
    return type;
  };
  std::string first;
  const Atom type = take(first);
  if (type != incr) {
    if (type != utf8) {
      Why = "the clipboard's holder answered with another type than UTF8_STRING";
      return false;
    }
    Text = first;
    return true;
  }
  // A large text comes in parts, each announced by a new value of the
  // property; an empty part ends it.
  for (;;) {
    if (!waitFor([&] {
          while (XCheckWindowEvent(d, w, PropertyChangeMask, &event))
            if (event.xproperty.atom == into && event.xproperty.state == PropertyNewValue) return true;
          return false;
        })) {
      Why = FLost ? "the display went away" : "the clipboard's holder stopped sending its text";
      Text.clear();
      return false;
    }
    std::string part;
    take(part);
    if (part.empty()) return true;
    Text += part;
  }
}

TXDriver::TScreen TXDriver::Screenshot() {
  TScreen out;
  if (FLost) return out;
  Display* d = Dpy(FDisplay);
  const Window root = DefaultRootWindow(d);
  XWindowAttributes a;
  if (XGetWindowAttributes(d, root, &a) == 0) return out;
  XImage* image = XGetImage(d, root, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.Width = a.width;
  out.Height = a.height;
  out.Pixels.resize(size_t(a.width) * size_t(a.height));
  // The usual true-colour screen: its 32-bit pixels read straight.
  if (image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
      image->green_mask == 0xFF00 && image->blue_mask == 0xFF) {
    for (int y = 0; y < a.height; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(image->data + size_t(y) * size_t(image->bytes_per_line));
      for (int x = 0; x < a.width; ++x) out.Pixels[size_t(y) * size_t(a.width) + size_t(x)] = 0xFF000000u | row[x];
    }
    XDestroyImage(image);
    return out;
  }
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      out.Pixels[size_t(y) * size_t(a.width) + size_t(x)] = 0xFF000000u | Channel(p, image->red_mask) << 16 |
                                                            Channel(p, image->green_mask) << 8 |
                                                            Channel(p, image->blue_mask);
    }
  XDestroyImage(image);
  return out;
}

}  // namespace zqbtest
