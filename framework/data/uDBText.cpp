#include "framework/data/uDBText.h"

namespace kvtext {

std::u16string UpperText(std::u16string S) {
  for (auto& c : S)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return S;
}

std::u16string Replaced(std::u16string S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  for (size_t at = S.find(From); at != std::u16string::npos; at = S.find(From, at + To.size()))
    S.replace(at, From.size(), To);
  return S;
}

std::u16string ReplacedNoCase(const std::u16string& S, const std::u16string& From, const std::u16string& To) {
  if (From.empty()) return S;
  const std::u16string upper = UpperText(S), from = UpperText(From);
  std::u16string out;
  size_t last = 0;
  for (size_t at = upper.find(from); at != std::u16string::npos; at = upper.find(from, at + from.size())) {
    out += S.substr(last, at - last) + To;
    last = at + from.size();
  }
  return out + S.substr(last);
}

}  // namespace kvtext
