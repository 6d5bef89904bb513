// The texts the HTML editors insert, name and run: the snippets of the
// editor's keys and menus, the save-file rule, the image-source rule of the
// Images table, the help-item query and the data editor's query and update.
// Names spliced into SQL are double-quoted with inner quotes doubled.
//
// No Qt here; threading: none.
#pragma once

#include <cstdint>
#include <string>

extern const char16_t kHtmlTipSnippet[];        // "<p class="tip">&nbsp;</p><p>&nbsp;</p>"
extern const char16_t kHtmlSQLScriptSnippet[];  // "<p class="SQLScript">&nbsp;</p><p>&nbsp;</p>"
extern const char16_t kHtmlNewDocument[];       // "<p>&nbsp;</p>"
extern const char16_t kHtmlEmptyDocument[];     // "<html></html>"
extern const char16_t kHtmlTableClass[];        // "TwoColTable"
extern const char16_t kHtmlPostNotSetMessage[];
extern const char16_t kHtmlEditorHint[];
extern const char16_t kHtmlTocStyleSheet[];
extern const char16_t kHtmlStylesHtml[];

// "<open>inner</close>": the inner text is aSelected, or "&nbsp;" when it is
// empty; an empty closing string repeats the opening one.
std::u16string StyleAtCursorHtml(const std::u16string& aOpening, const std::u16string& aClosing,
                                 const std::u16string& aSelected);
// The file a document is saved to: aChosen, with ".html" added when
// "html" appears nowhere in it.
std::u16string HtmlSaveFileName(const std::u16string& aChosen);
// The block tag of Ctrl+Shift+<digit> for 0..4 ("p", "h1".."h4"); "" else.
std::u16string BlockTagOfDigit(int32_t aDigit);
// The document with "<p>&nbsp;</p>" twice at the bottom: its first
// "</body>" and first "</html>" (letter case ignored) taken out, then the
// paragraphs, CRs and "</body></html>".
std::u16string AddSpaceAtBottom(const std::u16string& aOuterHtml);
// The Images-table ID of an image source: its first "ID=" (letter case
// ignored) removed, the rest a whole number above 0; 0 when it is not one.
int32_t ImagesSourceID(const std::u16string& aSource);
// A link's target as a help item: a whole number above 0, else 0.
int32_t HelpItemTarget(const std::u16string& aHref);
std::u16string HelpItemSQL(int32_t aID);
// The inserted forms of pictures and links.
std::u16string ImagesRecordHtml(int32_t aID, const std::u16string& aName);
std::u16string ImageLinkHtml(const std::u16string& aSource, const std::u16string& aCaption);
std::u16string LinkHtml(const std::u16string& aURL, const std::u16string& aDescription);
// The style of a resized picture.
std::u16string ImageSizeStyle(int32_t aHeight, int32_t aWidth);

// The data editor's statements.
std::u16string DataHtmlSelectSQL(const std::u16string& aDataField, const std::u16string& aTableName);
std::u16string DataHtmlUpdateSQL(const std::u16string& aTableName, const std::u16string& aDataField, int32_t aID);
