// A user's hands and eyes on an X display, for the tests that drive a
// program as a process: its windows found by their caption (_NET_WM_NAME,
// else WM_NAME), pointer moves, clicks and keys sent through the XTEST
// extension as if typed on the keyboard, the clipboard's text read as a
// program pasting it would, and the screen read back. The X
// headers stay inside zqbxdriver.cpp (their macros clash with ours and
// Qt's), so this header needs none.
//
// Threading: one thread per driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zqbtest {

class TXDriver {
 public:
  TXDriver() = default;
  ~TXDriver();
  TXDriver(const TXDriver&) = delete;
  TXDriver& operator=(const TXDriver&) = delete;

  // Connects to Display (e.g. ":12"); False, with the reason in Why, when
  // the display cannot be opened or has no XTEST extension.
  bool Open(const std::string& Display, std::string& Why);
  bool IsOpen() const { return FDisplay != nullptr; }
  // Whether the connection broke (the server went away); every call does
  // nothing after that.
  bool Lost() const { return FLost; }

  struct TRect {
    int Left = 0, Top = 0, Width = 0, Height = 0;
    bool Contains(int X, int Y) const { return X >= Left && Y >= Top && X < Left + Width && Y < Top + Height; }
  };
  // The shown windows (mapped, viewable) at any depth whose caption
  // contains Text, with their captions and places on the screen.
  struct TWindow {
    unsigned long Id = 0;
    std::string Caption;
    TRect Place;
  };
  std::vector<TWindow> WindowsNamed(const std::string& Text);
  // Every shown window at any depth, captioned or not.
  std::vector<TWindow> AllWindows();
  // Whether the root window holds the property (e.g. a window manager's
  // "_NET_SUPPORTING_WM_CHECK" once it runs).
  bool RootHasProperty(const std::string& Property);
  // The shown windows right under the root (top-level windows, popups
  // too), captioned or not.
  std::vector<TWindow> TopLevels();
  // The names in a window's atom-list property (e.g. the states a
  // window asks of a window manager in "_NET_WM_STATE").
  std::vector<std::string> AtomNames(unsigned long Window, const std::string& Property);
  // The caption of a window ("" when it is gone or has none).
  std::string Caption(unsigned long Window);

  // Synthetic input, each sent and flushed at once.
  void MoveTo(int X, int Y);
  // Button 1 is the left button, 3 the right one. Returns once the server
  // has sent the release out at (X, Y) (see zqbxdriver.cpp).
  void Click(int X, int Y, int Button = 1);
  void DoubleClick(int X, int Y);
  // A key by its X key name ("Tab", "Return", "Right", "Menu", "a"), with
  // the named modifiers held ("Control_L", "Shift_L").
  void Key(const std::string& Name, const std::vector<std::string>& Modifiers = {});
  // Printable ASCII text, each character a key press (Shift where the
  // character needs it).
  void Type(const std::string& Text);

  // The text on the clipboard (the CLIPBOARD selection as UTF-8), asked of
  // the program that holds it; waits up to Milliseconds for its answer.
  // False, with the reason in Why, when nobody holds the clipboard, the
  // holder refuses text or does not answer in time.
  bool ClipboardText(std::string& Text, std::string& Why, int Milliseconds = 5000);
  // Empties the clipboard (its holder told so, as when another program
  // copies): what is read afterwards was copied afterwards.
  void ClearClipboard();

  // The whole screen, one 0xFFRRGGBB value per pixel, row by row.
  struct TScreen {
    int Width = 0, Height = 0;
    std::vector<uint32_t> Pixels;
    uint32_t At(int X, int Y) const { return Pixels[size_t(Y) * size_t(Width) + size_t(X)]; }
  };
  TScreen Screenshot();

 private:
  void SendKey(unsigned Code, bool Press);
  void WaitButtonsUp();
  void* FDisplay = nullptr;  // Display*
  unsigned long FRequestor = 0;  // the driver's own unmapped window, for selection answers
  bool FLost = false;
};

}  // namespace zqbtest
