// UTF-8 <-> UTF-16 conversion for the operating system's edge.
#include "platform/zqbpltext.h"

#include <cstdint>

namespace zqbpl {

namespace {

// Converts text both ways between UTF-16 and UTF-8, one code point at a time. Each converter first
// copies the leading ASCII run, then decodes the rest into code points and hands each to the
// encoder of the other form. The decoders replace surrogates and values above U+10FFFF beforehand,
// so the encoders check nothing themselves.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void AppendUtf16(std::u16string& out, uint32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // U+1F600 leaves 0xF600 here; its upper bits 0x3D give 0xD83D and its lower ten bits 0x200
    // give 0xDE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  // The leading run of ASCII units (the whole of most texts, every usual
  // path) narrows unit by unit in one pass.
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) ++i;
  // A remaining unit needs at most three bytes (a surrogate pair takes four for two units), so the
  // text is built without regrowing.
  out.reserve(i == text.size() ? i : text.size() + (text.size() - i) * 2);
  out.resize(i);
  for (size_t k = 0; k < i; ++k) out[k] = static_cast<char>(text[k]);
  for (; i < text.size(); ++i) {
    uint32_t c = text[i];
    // The bound test precedes the look at the next unit, so a high surrogate that ends the text
    // falls to the branch below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  // The leading run of ASCII bytes (the whole of most texts) widens byte by
  // byte in one pass.
  size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  out.resize(i);
  for (size_t k = 0; k < i; ++k)
    out[k] = static_cast<char16_t>(static_cast<unsigned char>(text[k]));
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    uint32_t cp;
    size_t need;
    if (b < 0x80) {
      cp = b;
      need = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      need = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      need = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      need = 3;
    } else {
      AppendUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    // Must come before the loop, which reads up to text[i + need]. A sequence cut off by the end
    // of the text ends the conversion with one U+FFFD.
    if (i + need >= text.size() && need > 0) {
      AppendUtf16(out, 0xFFFD);
      break;
    }
    bool ok = true;
    for (size_t k = 1; k <= need; ++k) {
      const auto cb = static_cast<unsigned char>(text[i + k]);
      if ((cb & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (cb & 0x3F);
    }
    static constexpr uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    // The minimum refuses overlong forms: C0 80 decodes to 0, below 0x80. A refused sequence skips
    // only its first byte, so E2 28 A1 gives U+FFFD, "(" and U+FFFD.
    if (!ok || cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      AppendUtf16(out, 0xFFFD);
      ++i;
      continue;
    }
    AppendUtf16(out, cp);
    i += need + 1;
  }
  return out;
}

}  // namespace zqbpl
