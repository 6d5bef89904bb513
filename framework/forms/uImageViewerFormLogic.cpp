// The image editor window's rules (see uImageViewerFormLogic.h).
#include "framework/forms/uImageViewerFormLogic.h"

// Holds the window's rules as plain functions of their arguments, with no shared state. The viewer
// asks for the buttons on each state change, tests a picked name before loading, and fits its
// window to a picture on request.
TkvImageButtons ImageButtonsOf(TImageFormState aState) {
  switch (aState) {
    case ifsLoaded: return {true, true, false, true};
    case ifsCleared: return {false, true, false, false};
    case ifsChanged:
    case ifsUpdated: return {true, true, true, true};
    default: return {};
  }
}

// Folds ASCII letters only, so the result does not depend on the locale: "Photo.Jpg" passes,
// "photo.jpeg" does not.
bool IsJPGFileName(const std::u16string& aFileName) {
  std::u16string upper = aFileName;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return upper.find(u".JPG") != std::u16string::npos;
}

TkvImageWindowFit FitImageWindow(int32_t aPictureWidth, int32_t aPictureHeight, const TkvImageMonitor& aMonitor,
                                 int32_t aToolbarHeight) {
  TkvImageWindowFit fit;
  fit.Left = aMonitor.Left;
  fit.Top = aMonitor.Top;
  int64_t h = aPictureHeight, w = aPictureWidth;
  if (w <= 0 || h <= 0) {
    // No picture: the window keeps a picture place of nothing.
    fit.ClientWidth = 0;
    fit.ClientHeight = aToolbarHeight;
    return fit;
  }
  const double ratio = double(h) / double(w);
  if (aMonitor.Height < h + 50) {
    h = aMonitor.Height - 100;
    w = int64_t(double(h) / ratio);
  }
  // Tested after the height step, whose result may still be too wide. A 4000 x 3000 picture on
  // 1920 x 1080 becomes 1306 x 980 there and needs no change here.
  if (aMonitor.Width < w + 50) {
    w = aMonitor.Width - 50;
    h = int64_t(double(w) * ratio);
  }
  fit.ClientHeight = int32_t(h) + aToolbarHeight;
  fit.ClientWidth = int32_t(w);
  if (fit.ClientHeight < aMonitor.Height - 100) fit.Top += (aMonitor.Height - fit.ClientHeight - 100) / 2;
  if (fit.ClientWidth < aMonitor.Width - 50) fit.Left += (aMonitor.Width - fit.ClientWidth - 50) / 2;
  return fit;
}
