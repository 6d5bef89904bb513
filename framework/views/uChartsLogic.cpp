// The charts' rules without a window (see uChartsLogic.h).
#include "framework/views/uChartsLogic.h"

#include <chrono>
#include <cmath>

#include "framework/data/uSystemDB.h"
#include "framework/layouts/uLayoutControllersLogic.h"
#include "platform/data/zqbdataset.h"

namespace {

// Turns series definitions into stored text and drawable points. SetObjectProperties reads the
// text into the list and GetObjectProperties writes it back under the same sections, so a key
// added to one has to be added to the other. BuildChartSeries takes one definition and a dataset,
// sets the look its kind calls for, then walks the rows for the points and their click links. The
// colour cycles live in the caller's TkvChartColors, so the order in which definitions are built
// decides their colours. The captions below are indexed by TChartSeriesType and must keep its
// order.
const char16_t* const kKindCaptions[] = {u"Area",
                                         u"Arrow",
                                         u"Bubble",
                                         u"Horizontal Bar",
                                         u"Horizontal Stacked Bar",
                                         u"Line",
                                         u"Stacked Pie",
                                         u"Pie",
                                         u"Vertical Bar",
                                         u"Vertical Stacked Bar",
                                         u"XY"};

// NextNiceColor repeats the length 24 as a literal; a colour added or removed here needs the same
// change there.
const TColor kNiceColors[24] = {0xF1D5C6, 0xDCCFD7, 0xCAE7F3, 0xDED3EB, 0xCAF3D8, 0xFFC8C8, 0xA8DEDF, 0xDCDCC0,
                                0xF9CCD9, 0xD4D4D4, 0x000080, 0xDFDFCC, 0xF0CAA6, 0xF5F0FF, 0x800000, 0xCCDFDF,
                                0x808000, 0x808080, 0xDFCCDF, 0xC0DCC0, 0xCDFAFF, 0xFFF8F0, 0xFF00FF, 0xFFFF00};
const TColor kStrongColors[9] = {0x004477, 0x008000, 0x774400, 0x000080, 0x808000,
                                 0x447700, 0x0077CC, 0x770044, 0x800000};

std::u16string Today() {
  using namespace std::chrono;
  // The division drops the started day: 2000-01-01 is day 10957, and 10957 + 25569 gives 36526.
  const auto days = duration_cast<hours>(system_clock::now().time_since_epoch()).count() / 24;
  return LayoutShortDate(double(days) + 25569.0);  // days from 1899-12-30 to 1970-01-01
}

// Counted from 0, so the first definition is in "Series0". Writer and reader both take the name
// from here.
std::u16string SectionOf(int32_t i) { return u"Series" + ZQBFromUtf8(std::to_string(i)); }

// The row's click link: ID, table and resource name by the columns there.
void AddLink(TDataSet& Q, const std::u16string& TargetTable, TkvIDTableNameResStrStore& Links) {
  // A dataset without an ID column gives -1, which ends below without a link.
  TField* id = Q.FindField(u"ID");
  const int32_t ID = id != nullptr ? id->AsInteger() : -1;
  std::u16string table;
  // The first column that exists decides, even where its value in this row is empty; aTargetTable
  // counts only when neither column is there.
  if (TField* f = Q.FindField(u"TableName"))
    table = f->AsString();
  else if (TField* l = Q.FindField(u"LinkTable"))
    table = l->AsString();
  else
    table = TargetTable;
  std::u16string res;
  if (TField* r = Q.FindField(u"ResourceName")) res = r->AsString();
  if (ID != -1 && (!table.empty() || !res.empty())) Links.AddIDTableNameContent(ID, table, res);
}

TChartPoint Point(double X, double Y, const std::u16string& Label, TColor Colour = clSeriesColor) {
  TChartPoint p;
  p.X = X;
  p.Y = Y;
  p.Label = Label;
  p.Color = Colour;
  return p;
}

}  // namespace

std::u16string ChartSeriesTypeCaption(int32_t aKind) {
  return aKind >= 0 && aKind <= cstXY ? kKindCaptions[aKind] : u"";
}

// The match is exact, case included. BuildChartSeries draws nothing for the -1 of an unknown
// caption.
int32_t ChartSeriesTypeOfCaption(const std::u16string& aCaption) {
  for (int32_t i = 0; i <= cstXY; ++i)
    if (aCaption == kKindCaptions[i]) return i;
  return -1;
}

// ---- The list ----

TkvChartSeriesList::TkvChartSeriesList() : FIni(std::make_unique<TkvMemIni>()) {}
TkvChartSeriesList::~TkvChartSeriesList() = default;

// The list takes the definition over; aName is only the entry's text and does not follow later
// changes of Title.
void TkvChartSeriesList::AddChartSeries(const std::u16string& aName, std::unique_ptr<TkvChartSeries> aMyChartSeries) {
  AddObject(aName, std::move(aMyChartSeries));
}

TkvChartSeries* TkvChartSeriesList::AddChartSeries() {
  auto s = std::make_unique<TkvChartSeries>();
  // Taken before the move empties s. The list owns the object, so the pointer returned is good
  // only until the definition is removed or the list cleared.
  TkvChartSeries* r = s.get();
  AddChartSeries(r->Title, std::move(s));
  return r;
}

void TkvChartSeriesList::Clear() {
  // DateSaved is not reset below, so a date fixed by the caller outlives SetObjectProperties,
  // which clears first.
  TkvObjectList::Clear();
  AxisVisible = true;
  FooterText.clear();
  LegendVisible = false;
  Title.clear();
  View3D = false;
}

TkvChartSeries* TkvChartSeriesList::GetChartSeries(int32_t Index) const {
  // An unchecked cast: nothing but TkvChartSeries may be put into this list.
  return static_cast<TkvChartSeries*>(Objects(Index));
}

std::u16string TkvChartSeriesList::GetObjectProperties() {
  // FIni is reused between calls. Without this, going from three definitions to two would leave
  // the old "Series2" section in the text.
  FIni->Clear();
  FIni->WriteString(u"General", u"DateSaved", DateSaved.empty() ? Today() : DateSaved);
  FIni->WriteInteger(u"General", u"SeriesCount", Count());
  FIni->WriteString(u"General", u"Title", Title);
  FIni->WriteString(u"General", u"FooterText", FooterText);
  FIni->WriteBool(u"General", u"View3D", View3D);
  FIni->WriteBool(u"General", u"LegendVisible", LegendVisible);
  FIni->WriteBool(u"General", u"AxisVisible", AxisVisible);
  for (int32_t i = 0; i < Count(); ++i) {
    const TkvChartSeries& s = *GetChartSeries(i);
    const std::u16string sec = SectionOf(i);
    FIni->WriteString(sec, u"ArrowAxisFieldName", s.ArrowAxisFieldName);
    FIni->WriteString(sec, u"XAxisFieldName", s.XAxisFieldName);
    FIni->WriteString(sec, u"YAxisFieldName", s.YAxisFieldName);
    FIni->WriteInteger(sec, u"CalcOption", s.CalcOption);
    FIni->WriteInteger(sec, u"SeriesType", s.SeriesType);
    FIni->WriteString(sec, u"Title", s.Title);
    FIni->WriteInteger(sec, u"Color", s.Color);
    FIni->WriteBool(sec, u"ShowMarks", s.ShowMarks);
  }
  return FIni->AsString();
}

void TkvChartSeriesList::SetObjectProperties(const std::u16string& Value) {
  Clear();
  // An empty text leaves the cleared state, with 3D and legend off, while a text that merely lacks
  // those keys turns them on through the defaults below.
  if (Value.empty()) return;
  FIni->SetAsString(Value);
  const int32_t n = FIni->ReadInteger(u"General", u"SeriesCount", 0);
  Title = FIni->ReadString(u"General", u"Title", u"");
  FooterText = FIni->ReadString(u"General", u"FooterText", u"");
  View3D = FIni->ReadBool(u"General", u"View3D", true);
  LegendVisible = FIni->ReadBool(u"General", u"LegendVisible", true);
  AxisVisible = FIni->ReadBool(u"General", u"AxisVisible", true);
  // A count beyond what any text can hold is a damaged text: the sections
  // there are read, no more than a line of text each can give.
  const int32_t count = std::min(n, int32_t(Value.size() / 8 + 1));
  // A text of 80 characters allows 80 / 8 + 1 = 11 sections at most, whatever its count says; a
  // count of zero or less reads none.
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string sec = SectionOf(i);
    auto s = std::make_unique<TkvChartSeries>();
    s->ArrowAxisFieldName = FIni->ReadString(sec, u"ArrowAxisFieldName", u"");
    s->XAxisFieldName = FIni->ReadString(sec, u"XAxisFieldName", u"");
    s->YAxisFieldName = FIni->ReadString(sec, u"YAxisFieldName", u"");
    s->CalcOption = FIni->ReadInteger(sec, u"CalcOption", 0);
    s->SeriesType = FIni->ReadInteger(sec, u"SeriesType", 0);
    // Falls back on the chart's title, which therefore has to be read before this loop.
    s->Title = FIni->ReadString(sec, u"Title", Title);
    // The fallback is a fixed colour and differs from kChartDefaultColor, so a section without
    // "Color" does not take its series colour from the cycles.
    s->Color = FIni->ReadInteger(sec, u"Color", 15780518);
    s->ShowMarks = FIni->ReadBool(sec, u"ShowMarks", false);
    // Copied first, because argument order is not fixed: s->Title next to std::move(s) could read
    // through an already emptied pointer.
    const std::u16string name = s->Title;
    AddChartSeries(name, std::move(s));
  }
}

// ---- Colours ----

TColor TkvChartColors::NextNiceColor() {
  // Steps before reading: from 0, calls 1 to 23 give entries 1 to 23 and call 24 wraps to entry 0.
  if (++NiceColorNumber >= 24) NiceColorNumber = 0;
  return kNiceColors[NiceColorNumber];
}

TColor TkvChartColors::NextStrongColor() {
  // Same stepping over 9 entries: the ninth call from 0 gives entry 0.
  if (++StrongColorNumber >= 9) StrongColorNumber = 0;
  return kStrongColors[StrongColorNumber];
}

// ---- Series from rows ----

std::u16string ChartLinkKind(TDataSet& aDataSet) {
  // Tested first, so a dataset with both ResourceName and TableName counts as "Resource".
  if (aDataSet.FindField(u"ResourceName") != nullptr) return u"Resource";
  if (aDataSet.FindField(u"TableName") != nullptr || aDataSet.FindField(u"LinkTable") != nullptr)
    return u"BusinessObject";
  return u"Unknown";
}

bool BuildChartSeries(const TkvChartSeries& aDef, TDataSet& aDataSet, TkvChartColors& aColors, bool aStacked,
                      const std::u16string& aTargetTableName, TChartSeriesData& aSeries,
                      TkvIDTableNameResStrStore& aLinks, bool& aMultiLineLabels) {
  // The arrow and bubble colour is taken for every definition (it moves
  // the nice cycle on whatever the kind).
  const TColor pointColour = aDef.Color == kChartDefaultColor ? aColors.NextNiceColor() : aDef.Color;
  // Leaves before aSeries is reset, so the caller's series is untouched, though the nice cycle may
  // already have moved.
  if (aDef.SeriesType < cstArea || aDef.SeriesType > cstXY) return false;
  TChartSeriesData& s = aSeries;
  // Drops points and settings left from an earlier use of the same aSeries.
  s = TChartSeriesData();
  s.Title = aDef.Title;
  s.Color = pointColour;
  switch (aDef.SeriesType) {
    case cstArea:
      s.Kind = ckArea;
      // Areas stack by what the chart already holds; bars stack by their kind alone.
      s.Stacking = aStacked ? csStacked : csSideBySide;
      break;
    case cstArrow:
      s.Kind = ckArrow;
      s.ArrowWidth = 20;
      break;
    case cstBubble:
      s.Kind = ckBubble;
      break;
    case cstHorizBar:
    case cstHorizMultibar:
      s.Kind = ckHorizBar;
      s.Stacking = aDef.SeriesType == cstHorizMultibar ? csStacked : csSideBySide;
      break;
    case cstLine:
      s.Kind = ckLine;
      s.PenWidth = 4;
      break;
    case cstMultiPie:
    case cstPie:
      s.Kind = ckPie;
      s.OtherLimit = 2;
      s.ExplodeBiggest = 3;
      s.MarksLabelAndPercent = true;
      s.ShowMarks = true;
      break;
    case cstVertBar:
    case cstVertMultibar:
      s.Kind = ckBar;
      s.Stacking = aDef.SeriesType == cstVertMultibar ? csStacked : csSideBySide;
      // The flag is set here but not cleared for other kinds, so a caller passing one flag for
      // several definitions keeps a true.
      if (aDef.SeriesType == cstVertBar) aMultiLineLabels = true;
      break;
    case cstXY:
      s.Kind = ckPoint;
      s.Transparency = 30;
      break;
  }
  TDataSet& Q = aDataSet;
  const int32_t type = aDef.SeriesType;
  if (type == cstArrow || type == cstBubble || type == cstMultiPie || type == cstPie) {
    TField* x = Q.FieldByName(aDef.XAxisFieldName);
    TField* y = Q.FieldByName(aDef.YAxisFieldName);
    // Pies are labelled from the X field and need no ArrowAxisFieldName; the null is not read in
    // their branch.
    TField* label = type == cstArrow || type == cstBubble ? Q.FieldByName(aDef.ArrowAxisFieldName) : nullptr;
    Q.First();
    const int32_t rows = Q.RecordCount();
    for (int32_t row = 1; row <= rows && !Q.Eof(); ++row) {
      if (type == cstArrow) {
        // The arrow runs between the X and Y fields' values at one horizontal place: row 3 with X
        // 10 and Y 25 joins (3, 10) and (3, 25).
        TChartPoint p = Point(row, x->AsFloat(), label->AsString(), pointColour);
        p.X1 = row;
        p.Y1 = y->AsFloat();
        s.Points.push_back(p);
      } else if (type == cstBubble) {
        // The fields swap axes here: Y gives the horizontal place and the radius, X the height. X
        // 7 and Y 40 make a bubble at (40, 7) with radius 2.
        TChartPoint p = Point(y->AsFloat(), x->AsFloat(), label->AsString(), pointColour);
        p.Radius = y->AsFloat() / 20;
        s.Points.push_back(p);
      } else {
        // Slices take their own nice colours. With fresh cycles and the default colour, the
        // definition has used entry 1, so three rows get entries 2, 3 and 4.
        s.Points.push_back(Point(row - 1, y->AsFloat(), x->AsString(), aColors.NextNiceColor()));
      }
      AddLink(Q, aTargetTableName, aLinks);
      Q.Next();
    }
    if (type == cstArrow) aMultiLineLabels = true;
    return true;
  }
  // Replaces the nice colour set above. Arrows, bubbles and pies have returned by now and leave
  // the strong cycle where it was.
  s.Color = aDef.Color == kChartDefaultColor ? aColors.NextStrongColor() : aDef.Color;
  if (type == cstXY) {
    TField* x = Q.FieldByName(aDef.XAxisFieldName);
    TField* y = Q.FieldByName(aDef.YAxisFieldName);
    const TFieldType xt = x->DataType();
    // Text and date X values are placed by a running number and label themselves; other types use
    // their numeric value and need the ArrowAxisFieldName field for the label.
    const bool running = xt == ftString || xt == ftWideString || xt == ftFixedChar || xt == ftDate;
    TField* label = running ? nullptr : Q.FieldByName(aDef.ArrowAxisFieldName);
    Q.First();
    double n = 1;
    std::u16string previous;
    bool first = true;
    while (!Q.Eof()) {
      if (running) {
        const std::u16string text = x->AsString();
        // The number rises only when the text differs from the row before: A, A, B, A lie at 1, 1,
        // 2, 3. Equal values share a place only if the query keeps them together.
        if (!first && text != previous) n += 1;
        first = false;
        previous = text;
        s.Points.push_back(Point(n, y->AsFloat(), text));
      } else {
        s.Points.push_back(Point(x->AsFloat(), y->AsFloat(), label->AsString()));
      }
      AddLink(Q, aTargetTableName, aLinks);
      Q.Next();
    }
    return true;
  }
  // Reached by areas, lines and bars only; pies have marks switched on above whatever the
  // definition says.
  s.ShowMarks = aDef.ShowMarks;
  if (aDef.CalcOption == stSeries) {
    TField* x = Q.FieldByName(aDef.XAxisFieldName);
    TField* y = Q.FieldByName(aDef.YAxisFieldName);
    Q.First();
    while (!Q.Eof()) {
      s.Points.push_back(Point(double(s.Points.size()), y->AsFloat(), x->AsString()));
      AddLink(Q, aTargetTableName, aLinks);
      Q.Next();
    }
  } else if (aDef.CalcOption == stAVGSeries) {
    // A rolling mean of 5 rows, labelled with the window's last row; fewer
    // than 5 rows give one mean of the rows there are.
    TField* x = Q.FieldByName(aDef.XAxisFieldName);
    // This branch adds no click links, since a mean has no single row behind it.
    TField* y = Q.FieldByName(aDef.YAxisFieldName);
    std::vector<double> window;
    std::u16string lastLabel;
    double sum = 0;
    Q.First();
    while (!Q.Eof()) {
      const double v = y->AsFloat();
      window.push_back(v);
      sum += v;
      lastLabel = x->AsString();
      // For 1 to 6 the first mean is 15 / 5 = 3; the sixth row makes the sum 21, the 1 drops out,
      // and 20 / 5 = 4 follows.
      if (window.size() > 5) {
        sum -= window.front();
        window.erase(window.begin());
      }
      if (window.size() == 5) s.Points.push_back(Point(double(s.Points.size()), sum / 5, lastLabel));
      Q.Next();
    }
    // Once five rows have been read the window stays at five, so this runs only for one to four
    // rows: 2, 4, 9 give one point of 5. No rows give no point.
    if (!window.empty() && window.size() < 5)
      s.Points.push_back(Point(0, sum / double(window.size()), lastLabel));
  }
  // Other CalcOption values, stNone among them, end here too: a series with title and colour but
  // no points.
  return true;
}
