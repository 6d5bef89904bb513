// What the framework's controls call of the content views, as interfaces of
// their own: the shared image lists (the views register their holder with
// SetImageResources; until then controls draw no images), the chart that a
// chart menu works on, and the HTML panel (none is made until the content
// views install a maker). Also the two questions the controls ask before
// the global dialog service exists: a whole number (AskInteger) and the
// SQL text of a stored resource (ResourceSQL); each can be replaced.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TComponent;
class TControl;
class TImageList;

class IkvImageResources {
 public:
  virtual ~IkvImageResources();
  // The toolbar and menu pictures (16 x 16).
  virtual TImageList* ToolbarImages() = 0;
  // The icons of business objects and framework items (16 x 16).
  virtual TImageList* FrameworkImageList() = 0;
};
// The registered holder (nullptr: none); the caller keeps ownership.
void SetImageResources(IkvImageResources* Resources);
IkvImageResources* ImageResourcesOfControls();
// The two lists, nullptr while no holder is registered.
TImageList* SharedToolbarImages();
TImageList* SharedFrameworkImages();

// The chart an options menu works on.
class IkvChart {
 public:
  virtual ~IkvChart();
  virtual int32_t SeriesCount() = 0;
  virtual bool SeriesIsPie(int32_t Index) = 0;
  virtual void ToggleAxisVisible() = 0;
  virtual void ToggleLegend() = 0;
  virtual void ToggleMarks() = 0;
  virtual void Toggle3D() = 0;
  virtual std::u16string Title() = 0;
  virtual void SetTitle(const std::u16string& Value) = 0;
  virtual std::u16string FooterText() = 0;
  virtual void SetFooterText(const std::u16string& Value) = 0;
  // Every pie series gathers the slices below Value into its "other" slice.
  virtual void SetPieOtherLimit(int32_t Value) = 0;
  virtual void RotatePies(int32_t Degrees) = 0;
  // Saves the chart as a bitmap or JPEG file.
  virtual void SaveToBitmapFile(const std::u16string& FileName) = 0;
  virtual void SaveToJPEGFile(const std::u16string& FileName) = 0;
};

// The framework's HTML panel as the controls use it.
class IkvHtmlPanel {
 public:
  virtual ~IkvHtmlPanel();
  virtual TControl* Control() = 0;
  virtual void SetContent(const std::u16string& Html) = 0;
  virtual std::u16string StyleSheet() = 0;
  virtual void SetStyleSheet(const std::u16string& Value) = 0;
};
using TkvHtmlPanelMaker = std::function<std::unique_ptr<IkvHtmlPanel>(TComponent* aOwner, const std::u16string& aIniName)>;
void SetHtmlPanelMaker(TkvHtmlPanelMaker Maker);
// A new panel on aOwner, or nullptr while no maker is installed.
std::unique_ptr<IkvHtmlPanel> MakeHtmlPanel(TComponent* aOwner, const std::u16string& aIniName);

// The framework's HTML data viewer as the windows below the content views
// use it: Execute runs an SQL text and shows its rows as HTML with links.
class IkvDataviewer : public IkvHtmlPanel {
 public:
  virtual void Execute(const std::u16string& aSQLStr) = 0;
  virtual std::u16string TableName() = 0;
  virtual void SetTableName(const std::u16string& Value) = 0;
};
using TkvDataviewerMaker = std::function<std::unique_ptr<IkvDataviewer>(TComponent* aOwner, const std::u16string& aIniName)>;
void SetDataviewerMaker(TkvDataviewerMaker Maker);
// A new viewer on aOwner, or nullptr while no maker is installed.
std::unique_ptr<IkvDataviewer> MakeDataviewer(TComponent* aOwner, const std::u16string& aIniName);
// The data viewer window of Caption showing the rows of SQL (the data
// layer's ShowDataViewer); nothing while no opener is installed.
using TkvDataviewerOpener = std::function<void(const std::u16string& Caption, const std::u16string& SQL)>;
void SetDataviewerOpener(TkvDataviewerOpener Opener);
void OpenDataviewer(const std::u16string& Caption, const std::u16string& SQL);

// A whole number from the user: the number typed, bounded to
// [aMin, aMax]; aDefault when the question is cancelled or the text is no
// whole number.
using TkvIntegerAsker = std::function<int32_t(const std::u16string& aPrompt, int32_t aDefault, int32_t aMax,
                                              int32_t aMin)>;
void SetIntegerAsker(TkvIntegerAsker Asker);
int32_t AskInteger(const std::u16string& aPrompt, int32_t aDefault, int32_t aMax, int32_t aMin);

// The SQL text of the stored resource of that name ("" when none).
using TkvResourceSQLLookup = std::function<std::u16string(const std::u16string& aResName)>;
void SetResourceSQLLookup(TkvResourceSQLLookup Lookup);
std::u16string ResourceSQL(const std::u16string& aResName);
