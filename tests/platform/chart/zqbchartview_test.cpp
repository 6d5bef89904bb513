// The chart control offscreen: a click reports (series, index), drags zoom,
// undo the zoom and pan, pictures and the printer get the chart; and one
// screenshot under Xvfb.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QTest>
#include <QTemporaryDir>

#include "platform/chart/zqbchartview.h"
#include "platform/gui/zqbguiapp.h"

namespace {

// Each test makes a TChartView without a parent, gives it a size and fills it with four points,
// then compares what the control reports, plans or draws with what those points should give. Fill
// writes straight into Model() and calls Changed() afterwards. The mouse and colour tests read
// Plan() to learn where a bar or the plot lies and aim at those pixels, so the size must be set
// before a position is taken from the plan.
void Fill(TChartView& View, TChartSeriesKind Kind) {
  TChartSeriesData s;
  s.Kind = Kind;
  s.Color = clBlue;
  s.Title = u"Amount";
  for (int i = 0; i < 4; ++i) {
    TChartPoint p;
    p.X = i;
    p.Y = 10 * (i + 1);
    p.Label = u"City" + std::u16string(1, char16_t(u'A' + i));
    s.Points.push_back(p);
  }
  View.Model().Series = {s};
  View.Model().Title = u"Orders";
  View.Changed();
}

TEST(ChartView, ClickReportsSeriesAndIndex) {
  TChartView view(nullptr);
  view.resize(400, 300);
  Fill(view, ckBar);
  // Both start at -2, so a handler called with -1 for a miss would show up as clearly as one that
  // is not called.
  int32_t series = -2, index = -2;
  view.OnClickSeries = [&](TObject*, int32_t s, int32_t i) { series = s, index = i; };
  const TPlanItem* bar = nullptr;
  for (const TPlanItem& it : view.Plan().Items)
    if (it.Series == 0 && it.Index == 3) bar = &it;
  ASSERT_NE(bar, nullptr);
  // The middle of the width and three pixels above the foot keep the point inside the bar after
  // int() cuts the fractions.
  const QPoint at(int(bar->Rect.Left + bar->Rect.Width / 2), int(bar->Rect.Bottom() - 3));
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, at);
  EXPECT_EQ(series, 0);
  EXPECT_EQ(index, 3);
  // Beside every value nothing is reported.
  series = -2;
  QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, QPoint(2, 2));
  EXPECT_EQ(series, -2);
}

TEST(ChartView, DragsZoomUndoAndPan) {
  TChartView view(nullptr);
  view.resize(400, 300);
  Fill(view, ckLine);
  const TPlanRect plot = view.Plan().PlotRect;
  // Going from a to b moves 100 pixels right and down, which zooms; the same two points in reverse
  // order undo the zoom below.
  const QPoint a(int(plot.Left + 20), int(plot.Top + 20)), b(int(plot.Left + 120), int(plot.Top + 120));
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, a);
  QTest::mouseMove(&view, b);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, b);
  ASSERT_TRUE(view.Zoomed());
  // Taken after the zoom, because the pan must shift XMin and XMax by the same amount and so leave
  // this difference alone.
  const double width = view.Plan().XMax - view.Plan().XMin;
  EXPECT_LT(width, 4.0);
  // Middle drag: the window moves, its width stays.
  QTest::mousePress(&view, Qt::MiddleButton, Qt::NoModifier, b);
  QTest::mouseMove(&view, QPoint(b.x() + 50, b.y()));
  QTest::mouseRelease(&view, Qt::MiddleButton, Qt::NoModifier, QPoint(b.x() + 50, b.y()));
  EXPECT_NEAR(view.Plan().XMax - view.Plan().XMin, width, 1e-9);
  // A drag to the left undoes the zoom.
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, b);
  QTest::mouseMove(&view, a);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, a);
  EXPECT_FALSE(view.Zoomed());
  // With zooming off a drag changes nothing.
  view.AllowZoom = false;
  QTest::mousePress(&view, Qt::LeftButton, Qt::NoModifier, a);
  QTest::mouseMove(&view, b);
  QTest::mouseRelease(&view, Qt::LeftButton, Qt::NoModifier, b);
  // The undo above had already left Zoomed() false, so a drag that still zoomed would be noticed
  // here.
  EXPECT_FALSE(view.Zoomed());
}

TEST(ChartView, PicturesAndPrinter) {
  QTemporaryDir dir;
  TChartView view(nullptr);
  view.resize(300, 200);
  Fill(view, ckPie);
  for (const char* name : {"c.bmp", "c.jpg", "c.png"}) {
    const QString file = dir.filePath(name);
    ASSERT_TRUE(view.SaveToImage(FromQString(file))) << name;
    QImage back(file);
    // A file that is absent or cannot be decoded gives a null image of size 0 by 0 and fails here.
    EXPECT_EQ(back.size(), QSize(300, 200)) << name;
  }
  // The folder "missing" was not created, and SaveToImage must answer that with false.
  EXPECT_FALSE(view.SaveToImage(FromQString(dir.filePath("missing/x.png"))));
  QPrinter printer;
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(dir.filePath("c.pdf"));
  view.Print(printer);
  EXPECT_GT(QFile(dir.filePath("c.pdf")).size(), 500);
  // The test sets no orientation and QPrinter starts in portrait, so Landscape has to come from
  // Print.
  EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Landscape);
}

TEST(ScreenshotChart, BarsWithTitleLegendAndThreeD) {
  if (IsOffscreen()) GTEST_SKIP() << "pictures are taken under Xvfb (label screenshot)";
  QDir().mkpath(ZQB_SCREENSHOT_DIR);
  TChartView view(nullptr);
  view.resize(480, 320);
  Fill(view, ckBar);
  view.Model().LegendVisible = true;
  view.Model().View3D = true;
  view.Model().Series[0].ShowMarks = true;
  // The model's fields were changed directly after Fill, so the view has to be told once more.
  view.Changed();
  view.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
  const QImage image = view.grab().toImage();
  ASSERT_TRUE(image.save(QString(ZQB_SCREENSHOT_DIR) + "/chart-bars.png"));
  const TPlanItem* bar = nullptr;
  // pkRect is asked for as well, since in 3D a bar also plans polygons for its top and side.
  for (const TPlanItem& it : view.Plan().Items)
    if (it.Series == 0 && it.Index == 2 && it.Kind == pkRect) bar = &it;
  ASSERT_NE(bar, nullptr);
  // Plan coordinates serve as image pixels here, which holds while the grab has a device pixel
  // ratio of 1.
  const QColor probe = image.pixelColor(int(bar->Rect.Left + bar->Rect.Width / 2), int(bar->Rect.Bottom() - 4));
  EXPECT_EQ(probe, ToQColor(clBlue));
}

}  // namespace
