// The desktop services of the GUI: the clipboard (text and pictures), the
// shell opener that hands files, folders and web addresses to the desktop
// (QDesktopServices; printing through "lp" with its arguments, never a
// shell line), the image list (pictures of the desktop's icon theme, plain
// neutral squares, numbered placeholders for tests), and the image tools
// (load, JPEG, resize, rotate, copy a rectangle) on QImage, which worker
// threads may use too.
//
// Threading: the clipboard, the opener and image lists on the main thread;
// the image tools anywhere.
#pragma once

#include <QIcon>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbshell.h"

void SetClipboardText(const std::u16string& Text);
std::u16string ClipboardText();
void SetClipboardImage(const QImage& Image);
QImage ClipboardImage();

class TQtShellOpener : public TShellOpener {
 protected:
  bool DoOpen(const std::u16string& Target, TShellTarget Kind, std::u16string& Error) override;
  bool DoPrint(const std::u16string& FileName, std::u16string& Error) override;
};

class TImageList : public TComponent {
  ZQB_CLASS(TImageList, TComponent)
 public:
  explicit TImageList(TComponent* AOwner, int32_t AWidth = 16, int32_t AHeight = 16);
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  int32_t Count() const { return int32_t(FIcons.size()); }
  int32_t Add(const QIcon& Icon);
  // Adds the icon Name of the icon theme in use, drawn at the list's size
  // (greyed as a disabled control draws it when Disabled), or a neutral
  // square when the theme has no icon of that name.
  int32_t AddThemeIcon(const std::u16string& Name, bool Disabled = false);
  // Adds a plain neutral square without a number: a light grey face in a
  // darker frame (kNeutralFace, kNeutralFrame).
  int32_t AddNeutral();
  // Adds icons until Count is reached, each with its index drawn on it (a
  // test aid: pictures that tell their positions apart).
  void AddPlaceholders(int32_t Count);
  // Makes Name the icon theme that AddThemeIcon draws from, with Folder
  // among the folders searched for themes.
  static void UseIconTheme(const std::u16string& Name, const std::u16string& Folder);
  // Whether the theme in use has an icon of that name.
  static bool HasThemeIcon(const std::u16string& Name);
  static constexpr QRgb kNeutralFace = 0xFFD4D4D4;
  static constexpr QRgb kNeutralFrame = 0xFF9A9A9A;
  // The icon of Index (a null icon outside the list).
  QIcon Icons(int32_t Index) const;

 private:
  int32_t FWidth, FHeight;
  std::vector<QIcon> FIcons;
};

// A picture of Bytes or of a file (a null image when it reads as none).
QImage ImageFromBytes(const std::vector<uint8_t>& Bytes);
QImage ImageFromFile(const std::u16string& FileName);
QImage ImageFromJPEG(const TJPEGImage& Image);
// The picture as JPEG bytes at the default quality.
std::vector<uint8_t> ImageToJPEGBytes(const QImage& Image);
QImage ResizeImage(const QImage& Image, int32_t Width, int32_t Height);
// Turned by 90 degrees clockwise (or back when Clockwise is False).
QImage RotateImage90(const QImage& Image, bool Clockwise = true);
QImage CopyImageRect(const QImage& Image, int32_t Left, int32_t Top, int32_t Width, int32_t Height);
