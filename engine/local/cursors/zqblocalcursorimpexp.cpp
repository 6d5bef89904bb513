// Local cursor: import and export of its rows as delimited text or XML
// (formats in zqbimpexp.h, design in README.md, "Import and export").
//
// The readers are bounded by the stream: every character is taken from a
// piece that was read whole (a short read is "The import file is truncated
// or incomplete"), each step of the import loops consumes at least one
// character or ends, and nothing is sized by what the file claims.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbprivileges.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbformat.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbimpexp.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbfilemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpllocale.h"
#include "platform/zqbpltext.h"

static_assert(std::endian::native == std::endian::little,
              "the Unicode files are written as the host's UTF-16 code units");

namespace {

constexpr char16_t kCR = u'\r';
constexpr char16_t kLF = u'\n';
constexpr const char16_t* kCRLF = u"\r\n";
constexpr const char16_t* kTruncatedText = u"The import file is truncated or incomplete";
constexpr const char16_t* kWriteErrorText = u"Error writing to the file";
// Steps of an import between two progress checks outside line ends.
constexpr int32_t kProgressSteps = 64;

bool IsBlank(char16_t C) { return C <= 32; }

// Whether every character is below 128, where the ANSI code page and UTF-16
// agree character for character.
bool IsAscii(std::u16string_view Text) {
  char16_t any = 0;
  for (char16_t c : Text) any |= c;
  return any < 0x80;
}
bool IsAscii(const uint8_t* Bytes, size_t Count) {
  uint8_t any = 0;
  for (size_t i = 0; i < Count; ++i) any |= Bytes[i];
  return any < 0x80;
}
bool IsLineEnd(int32_t C) { return C == kCR || C == kLF; }

bool IsTextColumn(TZQBColumn* Column) {
  return Column->DataType() == ZQB_DT_CHAR ||
         (Column->DataType() == ZQB_DT_BLOB && Column->SubType() == ZQB_ST_CLOB);
}

std::u16string EngineMessage(const std::exception& E) {
  if (const auto* engine = dynamic_cast<const EZQBException*>(&E)) return engine->ErrorMsg();
  if (const auto* base = dynamic_cast<const EZQBBaseException*>(&E)) return base->Message();
  return zqbpl::Utf8ToUtf16(E.what());
}

// Percent of Done in Total, 0..100.
int32_t Percent(int64_t Done, int64_t Total) {
  if (Total <= 0) return 100;
  return int32_t(std::min<int64_t>(100, Done * 100 / Total));
}

// The transfer's columns: the named cursor columns (401 for a name no
// cursor column has) or every visible one.
std::vector<TZQBCursorColumn*> TransferColumns(TZQBCursorColumns* Columns,
                                               const TZQBStringsArray& Names) {
  std::vector<TZQBCursorColumn*> result;
  if (Names.empty()) {
    for (int32_t i = 0; i < Columns->Count(); ++i) {
      TZQBCursorColumn* column = Columns->GetCursorColumn(i);
      if (!column->Hidden()) result.push_back(column);
    }
  } else {
    for (const std::u16string& name : Names) result.push_back(Columns->FindColumn(name, true));
  }
  return result;
}

// The parsed value formats of one transfer (1400 for a bad pattern).
struct TValueFormats {
  explicit TValueFormats(const TZQBTransferOptions& O) : Options(O) {
    ParseDateFormat(Date, O.DateFormat);
    ParseTimeFormat(Time, O.TimeFormat, O.AMText, O.PMText);
  }
  const TZQBTransferOptions& Options;
  TZQBDateFormat Date;
  TZQBTimeFormat Time;
};

// The session's progress bracket.
class TProgressScope {
 public:
  explicit TProgressScope(TZQBTableManagerOwner* Owner) : FOwner(Owner) { FOwner->StartProgress(); }
  ~TProgressScope() {
    ZQBQuietly([&] { FOwner->EndProgress(); });
  }
  TProgressScope(const TProgressScope&) = delete;
  TProgressScope& operator=(const TProgressScope&) = delete;
  bool Check(int32_t PercentDone) { return FOwner->CheckProgressInterval(PercentDone); }

 private:
  TZQBTableManagerOwner* FOwner;
};

// ---- Export -------------------------------------------------------------------------------

// Collects the text of an export and writes it in pieces of about 64 KB,
// converted to the file's encoding.
class TExportWriter {
 public:
  TExportWriter(TZQBStream& Stream, bool Unicode, TZQBLocalCursor& Cursor,
                const std::u16string& FileName)
      : FStream(Stream), FUnicode(Unicode), FCursor(Cursor), FFileName(FileName) {
    FText.reserve(ZQBTransferPieceSize);
  }
  std::u16string& Text() { return FText; }
  void WriteBytes(const void* Data, int32_t Count) {
    if (Count > 0 && FStream.Write(Data, Count) != Count)
      FCursor.RaiseExportError(FFileName, kWriteErrorText);
  }
  // Writes the text once it holds a piece.
  void Check() {
    if (int64_t(FText.size()) * (FUnicode ? 2 : 1) >= ZQBTransferPieceSize) Flush();
  }
  void Flush() {
    if (FText.empty()) return;
    if (FUnicode) {
      WriteBytes(FText.data(), int32_t(FText.size() * 2));
    } else if (IsAscii(FText)) {
      // The ANSI code page (1252) keeps characters below 128 as their own
      // bytes: a piece of those alone needs no conversion.
      FBytes.resize(FText.size());
      for (size_t i = 0; i < FText.size(); ++i) FBytes[i] = char(FText[i]);
      WriteBytes(FBytes.data(), int32_t(FBytes.size()));
    } else {
      const std::string bytes = zqbpl::WideToMultiByte(0, FText);
      WriteBytes(bytes.data(), int32_t(bytes.size()));
    }
    FText.clear();
  }

 private:
  TZQBStream& FStream;
  bool FUnicode;
  TZQBLocalCursor& FCursor;
  const std::u16string& FFileName;
  std::u16string FText;
  std::string FBytes;  // an ASCII piece's bytes
};

// Appends Text enclosed in Quote, each Quote inside doubled.
void AppendQuoted(std::u16string& Out, std::u16string_view Text, char16_t Quote) {
  Out.push_back(Quote);
  for (char16_t c : Text) {
    Out.push_back(c);
    if (c == Quote) Out.push_back(Quote);
  }
  Out.push_back(Quote);
}

// Appends Value in decimal with a leading "-" when negative, as the
// integer types' text form reads.
void AppendDecimal(std::u16string& Out, int64_t Value) {
  uint64_t magnitude = Value < 0 ? uint64_t(0) - uint64_t(Value) : uint64_t(Value);
  char16_t digits[20];
  int32_t n = 0;
  do {
    digits[n++] = char16_t(u'0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (Value < 0) Out.push_back(u'-');
  while (n > 0) Out.push_back(digits[--n]);
}

// Whether the value's text form is its stored text (AsString reads it as
// GetString does).
bool HoldsText(TZQBValue* Value) {
  return Value->DataType() == ZQB_DT_CHAR ||
         (Value->DataType() == ZQB_DT_BLOB && Value->SubType() == ZQB_ST_CLOB);
}

// Appends the text of a value as the export writes it (the value is not
// NULL).
void AppendValue(std::u16string& Out, TZQBValue* Value, TZQBColumn* Column,
                 const TValueFormats& F) {
  const TZQBTransferOptions& o = F.Options;
  switch (Column->DataType()) {
    case ZQB_DT_BOOLEAN:
      Out.append(Value->AsBoolean() ? o.TrueText : o.FalseText);
      return;
    case ZQB_DT_FLOAT:
      Out.append(FloatToFormattedText(Value->AsDouble(), o.DecimalChar));
      return;
    case ZQB_DT_DECIMAL:
      AppendCurrencyFormattedText(Out, Value->AsCurrency(), o.DecimalChar);
      return;
    case ZQB_DT_DATE:
      AppendDateFormattedText(Out, Value->AsDate(), F.Date);
      return;
    case ZQB_DT_TIME:
      AppendTimeFormattedText(Out, Value->AsTime(), F.Time);
      return;
    case ZQB_DT_TIMESTAMP:
      AppendTimeStampFormattedText(Out, Value->AsTimeStamp(), F.Date, F.Time);
      return;
    default:
      // The integer types' text form, without a text made for it.
      switch (Value->DataType()) {
        case ZQB_DT_SMALLINT:
          AppendDecimal(Out, Value->GetSmallInt());
          return;
        case ZQB_DT_INTEGER:
          AppendDecimal(Out, Value->GetInteger());
          return;
        case ZQB_DT_BIGINT:
          AppendDecimal(Out, Value->GetLargeInt());
          return;
        default:
          Out.append(Value->AsString());
          return;
      }
  }
}

std::u16string FormatValue(TZQBValue* Value, TZQBColumn* Column, const TValueFormats& F) {
  std::u16string text;
  AppendValue(text, Value, Column, F);
  return text;
}

// ---- Import -------------------------------------------------------------------------------

// One token of the import file: its text, whether it was quoted and where
// its first character stands.
struct TToken {
  std::u16string Text;
  bool Quoted = false;
  int32_t Line = 0;
  int32_t Column = 0;
};

// How the token reader stops: delimited text at the delimiter and a line
// end; an XML tag name at "<", ">", "/" and a line end; XML text at "<"
// only (line ends inside are part of it).
enum class TStop { Delimited, XMLName, XMLText };

// The characters of the import file, read in pieces of at most 64 KB, with
// the line and column of the current character.
class TImportReader {
 public:
  TImportReader(TZQBStream& Stream, int64_t TotalBytes, bool Unicode, TZQBLocalCursor& Cursor,
                const std::u16string& FileName)
      : FStream(Stream),
        FTotal(TotalBytes),
        FUnicode(Unicode),
        FCursor(Cursor),
        FFileName(FileName) {}

  int64_t Total() const { return FTotal; }
  int64_t Consumed() const {
    return FRead - int64_t(FBuffer.size() - FPos) * (FUnicode ? 2 : 1);
  }
  bool AtEnd() { return Peek(0) < 0; }
  int32_t Line() const { return FLine; }
  int32_t Column() const { return int32_t(std::min<int64_t>(FIndex - FLineStart + 1, INT32_MAX)); }

  // The character Ahead places after the current one; -1 past the end.
  int32_t Peek(size_t Ahead) {
    while (FBuffer.size() - FPos <= Ahead) {
      if (FRead >= FTotal) return -1;
      LoadPiece();
    }
    return FBuffer[FPos + Ahead];
  }
  void Advance() {
    ++FPos;
    ++FIndex;
  }
  // Moves past the line end at the current character (CR LF as one).
  void ConsumeLineEnd() {
    const int32_t c = Peek(0);
    Advance();
    if (c == kCR && Peek(0) == kLF) Advance();
    NewLine();
  }
  [[noreturn]] void Truncated(int32_t Line, int32_t Column) {
    FCursor.RaiseImportError(FFileName, kTruncatedText, Line, Column);
    __builtin_unreachable();
  }

  // Skips blanks, then reads one token (see TStop); a token that starts
  // with Quote runs to the next single Quote, a doubled one standing for
  // one, and may hold anything. Blanks after the closing quote are skipped
  // (up to the delimiter or line end).
  void ReadToken(TToken& Token, TStop Stop, char16_t Delimiter, char16_t Quote) {
    Token.Text.clear();
    Token.Quoted = false;
    for (int32_t c = Peek(0); c >= 0 && IsBlank(char16_t(c)) && !StopsAt(c, Stop, Delimiter);
         c = Peek(0))
      Advance();
    Token.Line = FLine;
    Token.Column = Column();
    int32_t c = Peek(0);
    if (Quote != 0 && c == Quote) {
      Token.Quoted = true;
      Advance();
      for (;;) {
        // The run up to the next quote or line feed is copied straight
        // from the piece.
        size_t end = FPos;
        while (end < FBuffer.size() && FBuffer[end] != Quote && FBuffer[end] != kLF) ++end;
        Token.Text.append(FBuffer, FPos, end - FPos);
        FIndex += int64_t(end - FPos);
        FPos = end;
        c = Peek(0);
        if (c < 0) Truncated(Token.Line, Token.Column);
        Advance();
        if (c == Quote) {
          if (Peek(0) != Quote) break;
          Advance();
        } else if (c == kLF) {
          NewLine();
        }
        Token.Text.push_back(char16_t(c));
      }
      for (c = Peek(0); c >= 0 && IsBlank(char16_t(c)) && !StopsAt(c, Stop, Delimiter); c = Peek(0))
        Advance();
      return;
    }
    if (Stop == TStop::XMLText) {
      for (c = Peek(0); c >= 0 && c != u'<'; c = Peek(0)) {
        if (IsLineEnd(c)) {
          Token.Text.push_back(char16_t(c));
          Advance();
          if (c == kCR && Peek(0) == kLF) {
            Token.Text.push_back(kLF);
            Advance();
          }
          NewLine();
        } else {
          Token.Text.push_back(char16_t(c));
          Advance();
        }
      }
      return;
    }
    // The common run of a delimited field is copied straight from the piece.
    for (;;) {
      if (FPos == FBuffer.size() && Peek(0) < 0) return;
      const size_t start = FPos;
      size_t end = start;
      while (end < FBuffer.size() && !StopsAt(FBuffer[end], Stop, Delimiter)) ++end;
      Token.Text.append(FBuffer, start, end - start);
      FIndex += int64_t(end - start);
      FPos = end;
      if (end < FBuffer.size() || Peek(0) < 0 || StopsAt(Peek(0), Stop, Delimiter)) return;
    }
  }

 private:
  static bool StopsAt(int32_t C, TStop Stop, char16_t Delimiter) {
    if (IsLineEnd(C)) return true;
    switch (Stop) {
      case TStop::Delimited:
        return C == Delimiter;
      case TStop::XMLName:
        return C == u'<' || C == u'>' || C == u'/';
      case TStop::XMLText:
        return C == u'<';
    }
    return true;
  }
  // Line numbers stop at the largest Integer rather than wrap.
  void NewLine() {
    if (FLine < INT32_MAX) ++FLine;
    FLineStart = FIndex;
  }
  void LoadPiece() {
    FBuffer.erase(0, FPos);
    FPos = 0;
    const int64_t remaining = FTotal - FRead;
    const int32_t size = int32_t(std::min<int64_t>(ZQBTransferPieceSize, remaining));
    // A Unicode file holds whole characters.
    if (FUnicode && (size % 2) != 0) Truncated(FLine, Column());
    FBytes.resize(size_t(size));
    const int32_t got = FStream.Read(FBytes.data(), size);
    if (got != size || size == 0) Truncated(FLine, Column());
    FRead += size;
    if (FUnicode) {
      const size_t old = FBuffer.size();
      FBuffer.resize(old + size_t(size / 2));
      std::memcpy(FBuffer.data() + old, FBytes.data(), size_t(size));
    } else if (IsAscii(FBytes.data(), FBytes.size())) {
      // Bytes below 128 are the same characters in the ANSI code page.
      FBuffer.append(FBytes.begin(), FBytes.end());
    } else {
      std::u16string text = zqbpl::MultiByteToWide(
          0, std::string_view(reinterpret_cast<const char*>(FBytes.data()), size_t(size)));
      if (text.size() == size_t(size)) {
        FBuffer.append(text);
      } else {
        // One character per byte, whatever the conversion made of it.
        for (uint8_t b : FBytes) FBuffer.push_back(char16_t(b));
      }
    }
  }

  TZQBStream& FStream;
  int64_t FTotal;
  bool FUnicode;
  TZQBLocalCursor& FCursor;
  const std::u16string& FFileName;
  int64_t FRead = 0;       // bytes taken from the stream
  std::vector<uint8_t> FBytes;
  std::u16string FBuffer;  // decoded characters not yet consumed from FPos on
  size_t FPos = 0;
  int64_t FIndex = 0;      // characters consumed
  int64_t FLineStart = 0;  // FIndex at the start of the current line
  int32_t FLine = 1;
};

// One import: the reader, the import columns, the row being built.
class TImportRun {
 public:
  TImportRun(TZQBLocalCursor& Cursor, TImportReader& Reader, const TValueFormats& Formats,
             const std::u16string& FileName, TProgressScope& Progress,
             std::vector<TZQBCursorColumn*> Columns)
      : FCursor(Cursor),
        FReader(Reader),
        FFormats(Formats),
        FOptions(Formats.Options),
        FFileName(FileName),
        FProgress(Progress),
        FColumns(std::move(Columns)),
        FRow(Cursor.CreateRow(true)) {
    FCursor.InitializeRow(FRow.get());
  }

  // Both answer False when the progress asked to stop.
  bool RunDelimited();
  bool RunXML();

 private:
  [[noreturn]] void Error(const std::u16string& Message, int32_t Line, int32_t Column) {
    FCursor.RaiseImportError(FFileName, Message, Line, Column);
    __builtin_unreachable();
  }
  [[noreturn]] void XMLError(const char16_t* Message) {
    Error(Message, FReader.Line(), FReader.Column());
  }
  bool CheckProgress() {
    return FProgress.Check(Percent(FReader.Consumed(), FReader.Total()));
  }
  bool LimitReached() const { return FOptions.MaxRows >= 0 && FRows >= FOptions.MaxRows; }
  // Inserts the row built (the limit is checked before); an insert failure
  // is reported at Line, column 0. The row takes the defaults again.
  void InsertRow(int32_t Line);
  void StoreToken(TZQBCursorColumn* Column, const TToken& Token, bool DecodeXML);
  TZQBCursorColumn* XMLColumn(const std::u16string& ElementName);

  TZQBLocalCursor& FCursor;
  TImportReader& FReader;
  const TValueFormats& FFormats;
  const TZQBTransferOptions& FOptions;
  const std::u16string& FFileName;
  TProgressScope& FProgress;
  std::vector<TZQBCursorColumn*> FColumns;  // nullptr: a file column no cursor column has
  std::unique_ptr<TZQBCursorRow> FRow;
  TToken FToken;
  int32_t FRows = 0;
};

void TImportRun::InsertRow(int32_t Line) {
  try {
    FCursor.Insert(FRow.get());
  } catch (const std::exception& E) {
    Error(EngineMessage(E), Line, 0);
  }
  ++FRows;
  FCursor.InitializeRow(FRow.get());
}

void TImportRun::StoreToken(TZQBCursorColumn* Column, const TToken& Token, bool DecodeXML) {
  if (Column == nullptr || (Token.Text.empty() && !Token.Quoted)) return;
  TZQBColumn* source = Column->SourceColumn();
  if (source == nullptr) return;
  TZQBValue* value = FRow->Values()->Items(source->Position());
  const std::u16string decoded = DecodeXML ? DecodeXMLText(Token.Text) : std::u16string();
  const std::u16string& text = DecodeXML ? decoded : Token.Text;
  auto fail = [&](const char16_t* Message) { Error(Message, Token.Line, Token.Column); };
  switch (source->DataType()) {
    case ZQB_DT_BOOLEAN: {
      bool b = false;
      if (!TryFormattedTextToBoolean(text, FOptions.TrueText, FOptions.FalseText, b))
        fail(u"Improperly-formatted boolean value");
      value->SetAsBoolean(b);
      return;
    }
    case ZQB_DT_FLOAT: {
      double d = 0;
      if (!TryFormattedTextToFloat(text, FOptions.DecimalChar, d))
        fail(u"Improperly-formatted float value");
      value->SetAsDouble(d);
      return;
    }
    case ZQB_DT_DECIMAL: {
      int64_t c = 0;
      if (!TryFormattedTextToCurrency(text, FOptions.DecimalChar, c))
        fail(u"Improperly-formatted decimal value");
      value->SetAsCurrency(c);
      return;
    }
    case ZQB_DT_DATE: {
      int32_t d = 0;
      if (!TryFormattedTextToDate(text, FFormats.Date, d)) fail(u"Improperly-formatted date value");
      value->SetAsDate(d);
      return;
    }
    case ZQB_DT_TIME: {
      int32_t t = 0;
      if (!TryFormattedTextToTime(text, FFormats.Time, t)) fail(u"Improperly-formatted time value");
      value->SetAsTime(t);
      return;
    }
    case ZQB_DT_TIMESTAMP: {
      int64_t ts = 0;
      if (!TryFormattedTextToTimeStamp(text, FFormats.Date, FFormats.Time, ts))
        fail(u"Improperly-formatted date/time value");
      value->SetAsTimeStamp(ts);
      return;
    }
    default:
      try {
        value->SetAsString(text);
      } catch (const std::exception& E) {
        Error(EngineMessage(E), Token.Line, Token.Column);
      }
      return;
  }
}

bool TImportRun::RunDelimited() {
  const char16_t delimiter = FOptions.DelimiterChar;
  const char16_t quote = FOptions.QuoteChar;
  bool keepOn = true;
  int64_t field = 0;  // fields read on the line (a line may hold more than an Integer counts)
  int32_t steps = 0;
  // The header line fills the import columns by name.
  bool headerLine = FOptions.Headers;
  // Finishes the row of the line that just ended: the header is never
  // inserted, an empty line is no row. False when the limit is reached.
  auto finishRow = [&](int32_t Line) -> bool {
    if (headerLine) {
      headerLine = false;
      return true;
    }
    if (field == 0) return true;
    if (LimitReached()) return false;
    InsertRow(Line);
    return !LimitReached();
  };
  while (keepOn && !FReader.AtEnd()) {
    const int32_t c = FReader.Peek(0);
    if (IsLineEnd(c)) {
      FReader.ConsumeLineEnd();
      if (!finishRow(FReader.Line() - 1)) return true;
      field = 0;
      keepOn = CheckProgress();
      steps = 0;
      continue;
    }
    if (c == delimiter) {
      FReader.Advance();
    } else {
      FReader.ReadToken(FToken, TStop::Delimited, delimiter, quote);
      if (headerLine) {
        FColumns.push_back(FCursor.CursorColumns()->FindColumn(FToken.Text, false));
      } else if (uint64_t(field) < FColumns.size()) {
        StoreToken(FColumns[size_t(field)], FToken, false);
      }
      if (FReader.Peek(0) == delimiter) FReader.Advance();
    }
    ++field;
    if (++steps >= kProgressSteps) {
      keepOn = CheckProgress();
      steps = 0;
    }
  }
  // A last line without a line end is a row as well.
  if (keepOn) finishRow(FReader.Line());
  return keepOn;
}

TZQBCursorColumn* TImportRun::XMLColumn(const std::u16string& ElementName) {
  for (TZQBCursorColumn* column : FColumns)
    if (column != nullptr && EqualsIgnoreCase(column->Name(), ElementName)) return column;
  return nullptr;
}

bool TImportRun::RunXML() {
  const char16_t quote = FOptions.QuoteChar;
  bool keepOn = true;
  bool inTable = false;          // the table element is open
  bool inContainer = false;      // a columns or row element is open
  bool inHeaderColumns = false;  // the open container is the columns section
  bool inColumn = false;         // a value or column element is open
  int64_t foreign = 0;           // open elements of other names
  std::u16string element;        // the open value element's name
  TZQBCursorColumn* elementColumn = nullptr;
  // After a tag's name: the tag must end here.
  auto endTag = [&] {
    if (FReader.Peek(0) != u'>') XMLError(u"Invalid tag character");
    FReader.Advance();
  };
  while (keepOn && !FReader.AtEnd()) {
    const int32_t c = FReader.Peek(0);
    if (IsLineEnd(c)) {
      FReader.ConsumeLineEnd();
    } else if (c == u'<') {
      FReader.Advance();
      if (FReader.Peek(0) == u'/') {
        FReader.Advance();
        FReader.ReadToken(FToken, TStop::XMLName, 0, 0);
        const std::u16string& name = FToken.Text;
        if (foreign > 0) {
          --foreign;
        } else if (inContainer && inColumn) {
          if (!EqualsIgnoreCase(name, element)) XMLError(u"Invalid ending column tag");
          inColumn = false;
        } else if (inContainer && EqualsIgnoreCase(name, u"columns")) {
          if (!FOptions.Headers || !inHeaderColumns) XMLError(u"Invalid ending header columns tag");
          inContainer = inHeaderColumns = false;
        } else if (inContainer && EqualsIgnoreCase(name, u"row") && !inHeaderColumns) {
          endTag();
          inContainer = false;
          if (LimitReached()) return true;
          InsertRow(FReader.Line() - 1 > 0 ? FReader.Line() - 1 : FReader.Line());
          if (LimitReached()) return true;
          keepOn = CheckProgress();
          continue;
        } else if (inContainer || !inTable) {
          XMLError(u"Invalid ending row tag");
        } else if (!EqualsIgnoreCase(name, u"table")) {
          XMLError(u"Invalid ending table tag");
        } else {
          inTable = false;
        }
        endTag();
      } else {
        FReader.ReadToken(FToken, TStop::XMLName, 0, 0);
        const std::u16string& name = FToken.Text;
        if (foreign > 0) {
          if (FReader.Peek(0) == u'/') {
            FReader.Advance();
          } else {
            ++foreign;
          }
        } else if (!inContainer) {
          if (EqualsIgnoreCase(name, u"table")) {
            inTable = true;
          } else if (EqualsIgnoreCase(name, u"columns")) {
            if (!FOptions.Headers) XMLError(u"Invalid starting header columns tag");
            FColumns.clear();
            inContainer = inHeaderColumns = true;
          } else if (EqualsIgnoreCase(name, u"row")) {
            FCursor.InitializeRow(FRow.get());
            inContainer = true;
          } else if (FReader.Peek(0) == u'/') {
            FReader.Advance();
          } else {
            ++foreign;
          }
        } else if (!inColumn) {
          element = name;
          if (inHeaderColumns && !EqualsIgnoreCase(name, u"column"))
            XMLError(u"Invalid starting header column tag");
          elementColumn = inHeaderColumns ? nullptr : XMLColumn(element);
          if (FReader.Peek(0) == u'/') {
            FReader.Advance();  // an empty element: <NAME/>
          } else {
            inColumn = true;
          }
        } else {
          XMLError(u"Invalid starting column tag");
        }
        endTag();
      }
    } else {
      FReader.ReadToken(FToken, TStop::XMLText, 0, quote);
      if (foreign == 0 && inColumn) {
        if (inHeaderColumns) {
          if (TZQBCursorColumn* column =
                  FCursor.CursorColumns()->FindColumn(DecodeXMLText(FToken.Text), false))
            FColumns.push_back(column);
        } else {
          StoreToken(elementColumn, FToken, true);
        }
      }
    }
    keepOn = CheckProgress();
  }
  return keepOn;
}

}  // namespace

// ---- Errors ---------------------------------------------------------------------------------

void TZQBLocalCursor::RaiseImportError(const std::u16string& FileName,
                                       const std::u16string& Message, int32_t Line,
                                       int32_t Column) {
  TZQBVirtualTable* table = GetEffectiveTable();
  throw EZQBException(ZQBImportErrorCode,
                      FormatMessageText(ZQBImportErrorText,
                                        {FileName, table->GetTypeName(), table->Name(),
                                         IntToString(Line), IntToString(Column), Message}));
}

void TZQBLocalCursor::RaiseExportError(const std::u16string& FileName,
                                       const std::u16string& Message) {
  TZQBVirtualTable* table = GetEffectiveTable();
  throw EZQBException(ZQBExportErrorCode,
                      FormatMessageText(ZQBExportErrorText,
                                        {table->GetTypeName(), table->Name(), FileName, Message}));
}

// ---- Transfers on a stream --------------------------------------------------------------------

bool TZQBLocalCursor::ExportToStream(TZQBStream* ExportStream, const std::u16string& FileName,
                                     const TZQBTransferOptions& Options) {
  const std::vector<TZQBCursorColumn*> columns = TransferColumns(FCursorColumns.get(),
                                                                 Options.Columns);
  const TValueFormats formats(Options);
  TZQBTableManagerOwner* owner = FTableManager->Owner();
  TProgressScope progress(owner);
  bool keepOn = true;
  const bool xml = Options.Format == ZQBTransferXML;
  const char16_t delimiter = Options.DelimiterChar;
  const char16_t quote = Options.QuoteChar;
  const int32_t encoding = (Options.Encoding == 0 || Options.Encoding == 1)
                               ? Options.Encoding
                               : (FCharacterSet == 1 ? 1 : 0);
  TExportWriter writer(*ExportStream, encoding == 1, *this, FileName);
  if (encoding == 1) {
    static constexpr uint8_t kByteOrderMark[2] = {0xFF, 0xFE};
    writer.WriteBytes(kByteOrderMark, 2);
  }
  std::u16string& out = writer.Text();
  if (xml) out.append(u"<table>").append(kCRLF);

  // The header: the names, quoted when a quote character is set.
  if (Options.Headers) {
    if (xml) out.append(u"<columns>").append(kCRLF);
    for (size_t i = 0; i < columns.size(); ++i) {
      const std::u16string& name = columns[i]->Name();
      if (xml) {
        out.append(u"<column>");
        if (quote != 0)
          AppendQuoted(out, EncodeXMLText(name), quote);
        else
          out.append(EncodeXMLText(name));
        out.append(u"</column>").append(kCRLF);
      } else {
        if (i > 0) out.push_back(delimiter);
        if (quote != 0)
          AppendQuoted(out, name, quote);
        else
          out.append(name);
      }
    }
    if (xml) out.append(u"</columns>");
    out.append(kCRLF);
  }

  std::vector<TZQBColumn*> sources;
  sources.reserve(columns.size());
  for (TZQBCursorColumn* column : columns) sources.push_back(column->SourceColumn());
  std::unique_ptr<TZQBCursorRow> row(CreateRow(true));
  std::u16string text;  // a text value's characters, one row at a time

  const bool locked = FTableManager->LockObject(ltRead);
  SetHoldingReadLock(true);
  auto release = [&] {
    SetHoldingReadLock(false);
    if (locked) FTableManager->UnlockObject(ltRead);
  };
  try {
    const int64_t limit = Options.MaxRows >= 0 ? Options.MaxRows : GetRowCount();
    int64_t count = 0;
    First();
    while (keepOn && !EoF()) {
      // The limit comes before each row: MaxRows 0 exports none.
      if (Options.MaxRows >= 0 && count >= Options.MaxRows) break;
      ReadCurrentRow(row.get());
      if (row->Status() != 1) {
        if (xml) out.append(u"<row>").append(kCRLF);
        for (size_t i = 0; i < columns.size(); ++i) {
          TZQBColumn* source = sources[i];
          TZQBValue* value = source != nullptr ? row->Values()->Items(source->Position()) : nullptr;
          const bool null = value == nullptr || value->Null();
          if (xml) {
            const std::u16string& name = columns[i]->Name();
            out.push_back(u'<');
            out.append(name);
            out.push_back(u'>');
            if (!null) {
              const std::u16string text = EncodeXMLText(FormatValue(value, source, formats));
              if (quote != 0 && IsTextColumn(source))
                AppendQuoted(out, text, quote);
              else
                out.append(text);
            }
            out.append(u"</").append(name).push_back(u'>');
            out.append(kCRLF);
          } else {
            if (i > 0) out.push_back(delimiter);
            if (null) continue;
            // A text column's value is its text as it stands.
            if (quote != 0 && IsTextColumn(source)) {
              if (HoldsText(value))
                value->GetString(text);
              else
                text = value->AsString();
              AppendQuoted(out, text, quote);
            } else
              AppendValue(out, value, source, formats);
          }
        }
        if (xml) out.append(u"</row>");
        out.append(kCRLF);
        writer.Check();
        ++count;
      }
      keepOn = progress.Check(Percent(count, limit));
      if (keepOn) Next();
    }
  } catch (...) {
    ZQBQuietly(release);
    throw;
  }
  release();
  if (xml) out.append(u"</table>").append(kCRLF);
  writer.Flush();
  return keepOn;
}

bool TZQBLocalCursor::ImportFromStream(TZQBStream* ImportStream, const std::u16string& FileName,
                                       const TZQBTransferOptions& Options) {
  std::vector<TZQBCursorColumn*> columns;
  if (!Options.Headers) columns = TransferColumns(FCursorColumns.get(), Options.Columns);
  const TValueFormats formats(Options);
  TZQBTableManagerOwner* owner = FTableManager->Owner();
  TProgressScope progress(owner);
  TZQBStream& stream = *ImportStream;
  int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  if (size <= 0) return true;

  bool keepOn = true;
  BeginUpdate();
  try {
    // The encoding: a byte-order mark, or (automatic) a zero byte among the
    // first two, makes the file Unicode.
    bool unicode = false;
    uint8_t first[2] = {0, 0};
    const int32_t got = size >= 2 ? stream.Read(first, 2) : 0;
    const bool mark = got == 2 && first[0] == 0xFF && first[1] == 0xFE;
    if (Options.Encoding == 0) {
      unicode = false;
    } else if (Options.Encoding == 1) {
      unicode = true;
    } else {
      unicode = mark || (got == 2 && (first[0] == 0 || first[1] == 0));
    }
    if (unicode && mark) start += 2;
    stream.SetPosition(start);

    TImportReader reader(stream, stream.Size() - start, unicode, *this, FileName);
    TImportRun run(*this, reader, formats, FileName, progress, std::move(columns));
    keepOn = Options.Format == ZQBTransferXML ? run.RunXML() : run.RunDelimited();
    EndUpdate();
  } catch (...) {
    // The failure travels on, whatever the rollback reports.
    ZQBQuietly([&] { AbortUpdate(); });
    throw;
  }
  FilterCurrentRow(ZQB_FILTER_FIRST);
  return keepOn;
}

// ---- Transfers with a store file -----------------------------------------------------------------

namespace {

TZQBTransferOptions MakeOptions(const TZQBStringsArray& Columns, int32_t Format, int32_t Encoding,
                                char16_t DelimiterChar, char16_t QuoteChar,
                                const std::u16string& DateFormatStr,
                                const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                                const std::u16string& PMStr, char16_t DecimalChar,
                                const std::u16string& TrueStr, const std::u16string& FalseStr,
                                bool Headers, int32_t MaxRows) {
  TZQBTransferOptions o;
  o.Columns = Columns;
  o.Format = Format;
  o.Encoding = Encoding;
  o.DelimiterChar = DelimiterChar;
  o.QuoteChar = QuoteChar;
  o.DateFormat = DateFormatStr;
  o.TimeFormat = TimeFormatStr;
  o.AMText = AMStr;
  o.PMText = PMStr;
  o.DecimalChar = DecimalChar;
  o.TrueText = TrueStr;
  o.FalseText = FalseStr;
  o.Headers = Headers;
  o.MaxRows = MaxRows;
  return o;
}

// The session of the cursor's database, which opens the stores.
TZQBLocalDatabaseSession& StoreSession(TZQBVirtualTableManager* Manager, const char* Operation) {
  auto* database = dynamic_cast<TZQBLocalDatabaseManager*>(Manager->Owner());
  if (database == nullptr || database->SessionManager() == nullptr) ZQBRaiseNotBuilt(Operation);
  return *database->SessionManager();
}

// One use of a local store, closed again at the end.
class TTransferStore {
 public:
  TTransferStore(TZQBLocalDatabaseSession& Session, const std::u16string& StoreName)
      : FSession(Session), FStore(Session.OpenLocalStore(StoreName, ltShared)) {}
  ~TTransferStore() {
    ZQBQuietly([&] { FSession.CloseLocalStore(FStore); });
  }
  TTransferStore(const TTransferStore&) = delete;
  TTransferStore& operator=(const TTransferStore&) = delete;
  TZQBLocalStoreManager* operator->() const { return FStore; }

 private:
  TZQBLocalDatabaseSession& FSession;
  TZQBLocalStoreManager* FStore;
};

}  // namespace

void TZQBLocalCursor::Import(const std::u16string& ImportFile, const std::u16string& StoreName,
                             const TZQBStringsArray& ColumnsToImport, int32_t Format,
                             int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                             const std::u16string& DateFormatStr,
                             const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                             const std::u16string& PMStr, char16_t DecimalChar,
                             const std::u16string& TrueStr, const std::u16string& FalseStr,
                             bool UseHeaders, int32_t MaxRows) {
  const TZQBTransferOptions options =
      MakeOptions(ColumnsToImport, Format, Encoding, DelimiterChar, QuoteChar, DateFormatStr,
                  TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, UseHeaders, MaxRows);
  TZQBLocalDatabaseSession& session = StoreSession(FTableManager, "Import outside a database");
  TZQBVirtualTable* target = GetEffectiveTable();
  const std::u16string text = FormatMessageText(u"IMPORT TABLE %s", {target->Name()});
  TTransferStore store(session, StoreName);
  // Reading a file of the store into a table is a use of the store's files.
  session.RequireStorePrivilege(store->Store(), ZQBPrivilegeSelect, text);
  store->BeginReadFile(ImportFile);
  bool started = false;
  try {
    FTableManager->CheckReadOnly(text);
    if (!session.IsSystemUser()) target->CheckSystemObject();
    session.ReportImportStatus(0, target);
    started = true;
    if (ImportFromStream(store->FileStream(), ImportFile, options)) {
      store->EndReadFile();
      session.ReportImportStatus(2, target);
    } else {
      store->CancelReadFile();
      session.ReportImportStatus(1, target);
    }
  } catch (...) {
    if (started) ZQBQuietly([&] { session.ReportImportStatus(1, target); });
    ZQBQuietly([&] { store->CancelReadFile(); });
    throw;
  }
}

void TZQBLocalCursor::Export(const std::u16string& ExportFile, const std::u16string& StoreName,
                             const TZQBStringsArray& ColumnsToExport, int32_t Format,
                             int32_t Encoding, char16_t DelimiterChar, char16_t QuoteChar,
                             const std::u16string& DateFormatStr,
                             const std::u16string& TimeFormatStr, const std::u16string& AMStr,
                             const std::u16string& PMStr, char16_t DecimalChar,
                             const std::u16string& TrueStr, const std::u16string& FalseStr,
                             bool IncludeHeaders, int32_t MaxRows) {
  const TZQBTransferOptions options =
      MakeOptions(ColumnsToExport, Format, Encoding, DelimiterChar, QuoteChar, DateFormatStr,
                  TimeFormatStr, AMStr, PMStr, DecimalChar, TrueStr, FalseStr, IncludeHeaders,
                  MaxRows);
  TZQBLocalDatabaseSession& session = StoreSession(FTableManager, "Export outside a database");
  TZQBVirtualTable* target = GetEffectiveTable();
  TTransferStore store(session, StoreName);
  // Writing (or replacing) a file of the store needs the Create privilege.
  session.RequireStorePrivilege(store->Store(), ZQBPrivilegeCreate,
                                FormatMessageText(u"EXPORT TABLE %s", {target->Name()}));
  store->BeginWriteFile(ExportFile);
  bool started = false;
  try {
    session.ReportExportStatus(0, target);
    started = true;
    if (ExportToStream(store->FileStream(), ExportFile, options)) {
      store->EndWriteFile();
      session.ReportExportStatus(2, target);
    } else {
      store->CancelWriteFile();
      session.ReportExportStatus(1, target);
    }
  } catch (...) {
    if (started) ZQBQuietly([&] { session.ReportExportStatus(1, target); });
    ZQBQuietly([&] { store->CancelWriteFile(); });
    throw;
  }
}
