#include "framework/layouts/uLayoutControllersLogic.h"

#include "framework/business/uFrameworkFunctions.h"

std::u16string LayoutCleanName(const std::u16string& aName) {
  // The shared cleaning turns line breaks into blanks after it removed the
  // blanks; a settings name has none of either.
  TkvFrameworkFunctions functions(nullptr);
  std::u16string s;
  for (char16_t c : functions.RemoveSpacesCommasStops(aName))
    if (c != u' ') s += c;
  return s;
}

std::u16string LayoutSectionName(const std::u16string& aIniName) { return u"DataLayout" + aIniName; }

std::u16string LayoutFileName(const std::u16string& aIniName) { return aIniName + u".ini"; }

std::u16string LayoutItemName(const std::u16string& aName) { return u"Item" + aName; }
