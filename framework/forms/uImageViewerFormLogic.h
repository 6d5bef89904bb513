// The image editor window's rules without widgets: the buttons each state
// enables, the picture-file name test and the fitting of the window to a
// picture on a monitor.
#pragma once

#include <cstdint>
#include <string>

enum TImageFormState : int32_t { ifsEmpty, ifsLoaded, ifsCleared, ifsChanged, ifsUpdated };

struct TkvImageButtons {
  bool Clear = false, Load = false, Save = false, Export = false;
};
TkvImageButtons ImageButtonsOf(TImageFormState aState);

// A name whose upper-cased form holds ".JPG".
bool IsJPGFileName(const std::u16string& aFileName);

struct TkvImageMonitor {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
};
// Where the window goes and its client size for a picture of that size on
// that monitor: the picture scaled down (its proportions kept) to the
// monitor less 100 high and less 50 wide, the toolbar above it, the window
// centred in what is left.
struct TkvImageWindowFit {
  int32_t Left = 0, Top = 0, ClientWidth = 0, ClientHeight = 0;
};
TkvImageWindowFit FitImageWindow(int32_t aPictureWidth, int32_t aPictureHeight, const TkvImageMonitor& aMonitor,
                                 int32_t aToolbarHeight);
