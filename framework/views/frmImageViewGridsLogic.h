// The rules of the image browser, without a window: the list query and
// its search clause, the grid's rows and columns, the export file names and
// the cut-out of a crop drawn on the fitted picture. No Qt.
#pragma once

#include <cstdint>
#include <string>

namespace kvimagegrid {

// The list query; its "%s" takes the search clause.
const std::u16string& DefaultImagesSQL();

// The search clause (" WHERE ..." or ""): with aAllImages no link
// condition and LinkTable also searched; else LinkTable = aLinkTable when
// set, and LinkID = aLinkID when above 0. aSearch is a LIKE pattern between
// two "%" (a "%" inside matches any text), case ignored, its quotes doubled.
std::u16string SearchClause(const std::u16string& aSearch, const std::u16string& aLinkTable, int32_t aLinkID,
                            bool aAllImages);

struct TGridCells {
  int32_t Rows = 0, Columns = 0;
};
// (height - 6) div size rows, (width - 10) div size columns, at least 1.
TGridCells GridCells(int32_t aClientWidth, int32_t aClientHeight, int32_t aImageSize = 200);

// An exported file's base name: the cleaned name (already stripped of
// blanks and punctuation by the caller), "-" and the ID; the ID alone when
// the name cleans to nothing. Any folder separator or leading dot left is
// dropped, so the name always stays inside the chosen folder.
std::u16string ExportBaseName(const std::u16string& aCleanedName, int32_t aID);

struct TCropRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int32_t Width() const { return Right - Left; }
  int32_t Height() const { return Bottom - Top; }
};
// The rectangle between two points of a control of aControlW x aControlH
// that shows a picture of aPictureW x aPictureH fitted and centred, in the
// picture's coordinates, limited to the picture. The points' order does not
// matter.
TCropRect CropRect(int32_t aX1, int32_t aY1, int32_t aX2, int32_t aY2, int32_t aControlW, int32_t aControlH,
                   int32_t aPictureW, int32_t aPictureH);

}  // namespace kvimagegrid
