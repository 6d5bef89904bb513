// The preview of a prepared report: one page at a time on a grey ground,
// zoom in steps, page thumbnails on the left, text search, and printing on
// a QPrinter. Main thread only.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>

#include "platform/report/zqbreport.h"

class QListWidget;
class QPrinter;

class TReportPageView : public QWidget {
 public:
  explicit TReportPageView(QWidget* Parent);
  const TPreparedReport* Report = nullptr;
  int Page = 0;
  double Zoom = 1.0;
  // The item found, framed in red (page, item); -1: none.
  std::pair<int, int> Found{-1, -1};
  void Fit();

 protected:
  void paintEvent(QPaintEvent* Event) override;
};

class TReportPreview : public QWidget {
 public:
  explicit TReportPreview(QWidget* Parent = nullptr);

  void SetReport(TPreparedReport Report);
  const TPreparedReport& Report() const { return FReport; }
  void Clear();

  int PageCount() const { return int(FReport.Pages.size()); }
  int PageIndex() const { return FView->Page; }
  void SetPageIndex(int Value);
  void First() { SetPageIndex(0); }
  void Prior() { SetPageIndex(PageIndex() - 1); }
  void Next() { SetPageIndex(PageIndex() + 1); }
  void Last() { SetPageIndex(PageCount() - 1); }

  double Zoom() const { return FView->Zoom; }
  // Between 0.2 and 5 (rounded to hundredths).
  void SetZoom(double Value);
  void ZoomIn() { SetZoom(Zoom() + 0.2); }
  void ZoomOut() { SetZoom(Zoom() - 0.2); }

  bool ThumbnailsVisible() const;
  void SetThumbnailsVisible(bool Value);

  // The first text holding What from the start (letter case ignored): its
  // page shows with it framed. False when none holds it.
  bool Find(const QString& What);

  // Every page on the printer.
  void Print(QPrinter& Printer) const;

  // Told when the page or the zoom changes.
  std::function<void()> OnChange;

  TReportPageView* PageView() const { return FView; }
  QScrollArea* ScrollArea() const { return FScroll; }

 private:
  void FillThumbnails();
  void Changed();

  TPreparedReport FReport;
  QListWidget* FThumbnails;
  QScrollArea* FScroll;
  TReportPageView* FView;
};

// Every page of Report on Printer; the number of pages printed.
int PrintReport(const TPreparedReport& Report, QPrinter& Printer);
