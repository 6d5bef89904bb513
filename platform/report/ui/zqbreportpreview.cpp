// The report preview (see zqbreportpreview.h).
#include "platform/report/ui/zqbreportpreview.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QPrinter>
#include <QScrollBar>

#include <cmath>

namespace {
// Screen pixels per millimetre at zoom 1 (96 dots per inch).
constexpr double kScreenPixelsPerMm = 96.0 / 25.4;
// In pixels whatever the zoom: Fit adds it on both sides of the page, and paintEvent shifts the
// page by it.
constexpr int kGap = 12;
}  // namespace

TReportPageView::TReportPageView(QWidget* Parent) : QWidget(Parent) { setAutoFillBackground(false); }

// Needed after Report or Zoom changes, since the widget's size is what the scroll area scrolls
// over. A 210 x 297 mm page at zoom 1 gives 793 + 24 by 1122 + 24 pixels.
void TReportPageView::Fit() {
  if (Report == nullptr) {
    resize(1, 1);
    return;
  }
  const double s = kScreenPixelsPerMm * Zoom;
  resize(int(Report->PageWidth * s) + 2 * kGap, int(Report->PageHeight * s) + 2 * kGap);
  // A new report of the same page size leaves the widget's size as it was, and resize alone would
  // then not repaint.
  update();
}

void TReportPageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(128, 128, 128));
  if (Report == nullptr || Report->Pages.empty()) return;
  const double s = kScreenPixelsPerMm * Zoom;
  const QRectF page(kGap, kGap, Report->PageWidth * s, Report->PageHeight * s);
  p.fillRect(page.translated(3, 3), QColor(64, 64, 64));
  p.fillRect(page, Qt::white);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.translate(kGap, kGap);
  // Set after the translation, so in page coordinates; items reaching past the page do not paint
  // on the ground.
  p.setClipRect(QRectF(0, 0, page.width(), page.height()));
  PaintReportPage(p, *Report, Page, s);
  if (Found.first == Page && Found.second >= 0 && size_t(Found.second) < Report->Pages[size_t(Page)].Items.size()) {
    const QRectF r = Report->Pages[size_t(Page)].Items[size_t(Found.second)].Rect;
    p.setPen(QPen(Qt::red, 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(r.left() * s, r.top() * s, r.width() * s, r.height() * s));
  }
}

TReportPreview::TReportPreview(QWidget* Parent) : QWidget(Parent) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  FThumbnails = new QListWidget(this);
  FThumbnails->setViewMode(QListView::IconMode);
  FThumbnails->setFlow(QListView::TopToBottom);
  FThumbnails->setIconSize(QSize(90, 127));
  FThumbnails->setFixedWidth(130);
  FThumbnails->setVisible(false);
  // Clearing the list can report row -1, which is no page. A row set by SetPageIndex comes back
  // here and ends there, as the page is already the current one.
  QObject::connect(FThumbnails, &QListWidget::currentRowChanged, this, [this](int Row) {
    if (Row >= 0) SetPageIndex(Row);
  });
  FScroll = new QScrollArea(this);
  FScroll->setBackgroundRole(QPalette::Dark);
  FScroll->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  FView = new TReportPageView(FScroll);
  FScroll->setWidget(FView);
  layout->addWidget(FThumbnails);
  layout->addWidget(FScroll, 1);
}

void TReportPreview::SetReport(TPreparedReport Report) {
  FReport = std::move(Report);
  // FView points at the member, not at the argument, so the pointer stays good when the next
  // report is moved in.
  FView->Report = &FReport;
  FView->Page = 0;
  FView->Found = {-1, -1};
  FView->Fit();
  if (ThumbnailsVisible()) FillThumbnails();
  Changed();
}

void TReportPreview::Clear() { SetReport(TPreparedReport()); }

void TReportPreview::SetPageIndex(int Value) {
  // The max stands outside: with no pages the min gives -1 and the max turns it into 0.
  const int page = std::max(0, std::min(Value, PageCount() - 1));
  if (page == FView->Page) return;
  FView->Page = page;
  FView->update();
  FScroll->verticalScrollBar()->setValue(0);
  if (FThumbnails->isVisible() && FThumbnails->currentRow() != page) FThumbnails->setCurrentRow(page);
  Changed();
}

void TReportPreview::SetZoom(double Value) {
  // Rounding keeps repeated steps of 0.2 from piling up binary error, so the comparison below can
  // be exact.
  const double zoom = std::round(std::max(0.2, std::min(5.0, Value)) * 100.0) / 100.0;
  if (zoom == FView->Zoom) return;
  FView->Zoom = zoom;
  FView->Fit();
  Changed();
}

// isHidden rather than isVisible: it also answers rightly before the preview's window is shown.
bool TReportPreview::ThumbnailsVisible() const { return !FThumbnails->isHidden(); }

void TReportPreview::SetThumbnailsVisible(bool Value) {
  FThumbnails->setVisible(Value);
  if (Value) FillThumbnails();
}

void TReportPreview::FillThumbnails() {
  FThumbnails->clear();
  for (int i = 0; i < PageCount(); ++i) {
    const QImage image = ReportPageImage(FReport, i, 24);
    FThumbnails->addItem(new QListWidgetItem(QIcon(QPixmap::fromImage(image)), QString::number(i + 1)));
  }
  if (PageCount() > 0) FThumbnails->setCurrentRow(PageIndex());
}

bool TReportPreview::Find(const QString& What) {
  const auto found = FReport.Find(What);
  if (found.empty()) {
    FView->Found = {-1, -1};
    FView->update();
    return false;
  }
  // Set before the page changes so that the repaint draws the frame. The update below serves a hit
  // on the current page, where SetPageIndex returns early.
  FView->Found = found.front();
  SetPageIndex(found.front().first);
  FView->update();
  return true;
}

void TReportPreview::Print(QPrinter& Printer) const { PrintReport(FReport, Printer); }

void TReportPreview::Changed() {
  if (OnChange) OnChange();
}

int PrintReport(const TPreparedReport& Report, QPrinter& Printer) {
  // The origin is the paper's corner, as the items' places already include the report's margins.
  Printer.setFullPage(true);
  Printer.setPageSize(QPageSize(QSizeF(Report.PageWidth, Report.PageHeight), QPageSize::Millimeter));
  QPainter p;
  // A printer that does not start gives 0 pages, as an empty report does.
  if (!p.begin(&Printer)) return 0;
  const double s = Printer.resolution() / 25.4;
  int pages = 0;
  for (int i = 0; i < int(Report.Pages.size()); ++i) {
    if (i > 0) Printer.newPage();
    PaintReportPage(p, Report, i, s);
    ++pages;
  }
  p.end();
  return pages;
}
