// TDataUpdateSystemForm ("About <database>"): where the application's
// database lives and the state of its replication and update files. It
// runs the data update on request, lists the updates already saved and,
// for a session at the server address 127.0.0.1, the records that locally
// published updates will carry (a double click shows those records).
//
// One window per tool host (owned by it, made on first use through the
// forms layer's utility-window maker that InstallUtilityWindows sets); each
// show refreshes it, closing hides it. The texts and SQL are in
// frmAboutUpdateSystemLogic.h.
//
// Threading: main thread only.
#pragma once

#include <string>

#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbstdctrls.h"

class TkvBaseHtPanel;
class TkvCDSGrid;
class TkvListGridForm;

class TDataUpdateSystemForm : public TForm {
  ZQB_CLASS(TDataUpdateSystemForm, TForm)
 public:
  explicit TDataUpdateSystemForm(TComponent* aOwner);
  ~TDataUpdateSystemForm() override;

  // The first address of the update stores, asked once (and again while
  // it is empty); the "not found" text when the query cannot be run.
  const std::u16string& RemoteIP();
  // The caption, the about page and the buttons from the database.
  void RefreshInfo();
  void UpdateNowClick();
  void ViewPendingClick();
  void CloseClick();
  // The records of the published update aTableName carries as aIDs.
  void ShowPublishedUpdate(const std::u16string& aTableName, const std::u16string& aIDs);
  // The page the viewer shows (without its style sheet).
  const std::u16string& AboutPage() const { return FAboutPage; }

  TButton* btnClose = nullptr;
  TButton* btnUpdateNow = nullptr;
  TButton* btnViewPending = nullptr;
  TSplitter* Splitter1 = nullptr;
  TkvBaseHtPanel* AboutViewer = nullptr;
  std::u16string DBName;
  TkvListGridForm* UpdatesDetailGridForm = nullptr;
  // Only for a session whose server address is exactly "127.0.0.1".
  TkvCDSGrid* PublishedUpdatesGrid = nullptr;
  TkvListGridForm* SavedUpdatesGridForm = nullptr;

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  std::u16string StoreFilesText();
  std::u16string UpdateProcessText();
  bool PendingUpdatesExist();
  void RefreshPublishedUpdates();
  std::u16string FRemoteIP;
  std::u16string FAboutPage;
  TPanel* FButtons = nullptr;
};
