// libFuzzer target over the substitution of typed prompt values into stored
// SQL: a resource's "%s" (FormatSQLTextValues, uResources.h) and a saved
// search's "[STR]" (ExpandMacros, uSQLPromptMacrosLogic.h).
// Input: a template and a typed value in UTF-8, split at the first NUL
// byte. The template's "%" and "[" are dropped and its first "@" (or its
// end) becomes the placeholder, so it holds exactly one. What must hold
// for any template and value:
//   - the text around the value is kept, and each of its characters stands
//     where it stood in the template, read as the engine reads SQL
//     (kvtext::SQLTextPlaces): the value opens, closes or ends nothing;
//   - the value's own characters stand where the placeholder stood, or,
//     where that was code, inside one literal (blanks around it aside).
// corpus/promptvalue_fuzz/ seeds it with comments, quoted identifiers and
// literals around the placeholder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/business/uResources.h"
#include "framework/data/uDBText.h"
#include "framework/forms/uSQLPromptMacrosLogic.h"
#include "platform/core/zqbsysutils.h"

using kvtext::TSQLPlace;

namespace {

class TOneAnswer : public TkvMacroAnswers {
 public:
  explicit TOneAnswer(std::u16string aValue) : FValue(std::move(aValue)) {}
  std::u16string DateText(bool) override { return u"2026-01-01"; }
  bool PromptText(TkvMacroKind, const std::u16string&, std::u16string& aText) override {
    aText = FValue;
    return true;
  }
  bool PromptBool(const std::u16string&, bool& aValue) override {
    aValue = true;
    return true;
  }
  bool LookupChoice(const std::u16string&, int32_t& aID, std::u16string& aShown) override {
    aID = 1;
    aShown = u"one";
    return true;
  }
  int32_t CurrentUserID() override { return 1; }

 private:
  std::u16string FValue;
};

// Out is Prefix, the value, Suffix; Template is Prefix, Hole blanks where
// the placeholder stood, Suffix.
void Check(const std::u16string& Template, size_t At, size_t Hole, const std::u16string& Out) {
  const std::u16string prefix = Template.substr(0, At), suffix = Template.substr(At + Hole);
  if (Out.size() < prefix.size() + suffix.size() || Out.compare(0, prefix.size(), prefix) != 0 ||
      Out.compare(Out.size() - suffix.size(), suffix.size(), suffix) != 0)
    std::abort();
  const std::vector<TSQLPlace> was = kvtext::SQLTextPlaces(Template);
  const std::vector<TSQLPlace> now = kvtext::SQLTextPlaces(Out);
  for (size_t i = 0; i < prefix.size(); ++i)
    if (now[i] != was[i]) std::abort();
  const size_t tail = Out.size() - suffix.size();
  for (size_t j = 0; j < suffix.size(); ++j)
    if (now[tail + j] != was[At + Hole + j]) std::abort();
  const TSQLPlace place = was.empty() || At >= was.size() ? TSQLPlace::Code : was[At];
  for (size_t i = prefix.size(); i < tail; ++i) {
    if (place == TSQLPlace::Code ? Out[i] != u' ' && now[i] != TSQLPlace::Literal : now[i] != place) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Size > 4096) return 0;
  const std::string input(reinterpret_cast<const char*>(Data), Size);
  const size_t split = input.find('\0');
  std::u16string text = ZQBFromUtf8(input.substr(0, split));
  const std::u16string value = split == std::string::npos ? u"" : ZQBFromUtf8(input.substr(split + 1));
  std::u16string clean;
  for (char16_t c : text)
    if (c != u'%' && c != u'[') clean += c;
  size_t at = clean.find(u'@');
  if (at == std::u16string::npos) {
    at = clean.size();
    clean += u'@';
  }
  // "%s", read with the placeholder as blanks.
  const std::u16string resource = clean.substr(0, at) + u"%s" + clean.substr(at + 1);
  Check(clean.substr(0, at) + u"  " + clean.substr(at + 1), at, 2, FormatSQLTextValues(resource, {value}));
  // "[STR]": read with the macro as blanks, the expansion ending in three.
  const std::u16string macro = u"[STR Name]";
  const std::u16string search = clean.substr(0, at) + macro + clean.substr(at + 1);
  TOneAnswer answer(value);
  const TkvMacroExpansion e = ExpandMacros(search, answer);
  if (!e.Error.empty() || e.Text.size() < 3 || e.Text.compare(e.Text.size() - 3, 3, u"   ") != 0) std::abort();
  const std::u16string masked = clean.substr(0, at) + std::u16string(macro.size(), u' ') + clean.substr(at + 1);
  Check(masked, at, macro.size(), e.Text.substr(0, e.Text.size() - 3));
  return 0;
}
