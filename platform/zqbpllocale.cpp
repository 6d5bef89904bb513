// Locale services through ICU: the system's locale table (the engine's
// locale database), collation by locale and insensitivity flags,
// linguistic case mapping and code-page conversion.
//
// Thread safety: the locale table is constant. Collators are created once per
// (locale, flags) under CollatorLock and afterwards only used through ICU's
// const operations, which are safe from several threads. Converters are not
// thread-safe, so each thread keeps its own.
#include "platform/zqbpllocale.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucol.h>
#include <unicode/unorm2.h>
#include <unicode/uset.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

namespace zqbpl {

namespace {

// The system's locales in enumeration order: locale identifier (LCID),
// abbreviated language name, language display name, default ANSI code page
// (0 for Unicode-only locales) and the ICU locale that serves it.
// 66567 (German, Germany with sort identifier 1) is not enumerated by the
// system; it is here only so that its ICU locale is known.
constexpr TZQBSystemLocale kLocales[] = {
    {1025, "ARA", "Arabic (Saudi Arabia)", 1256, "ar_SA"},
    {1026, "BGR", "Bulgarian", 1251, "bg_BG"},
    {1027, "CAT", "Catalan", 1252, "ca_ES"},
    {1028, "CHT", "Chinese (Taiwan)", 950, "zh_TW"},
    {1029, "CSY", "Czech", 1250, "cs_CZ"},
    {1030, "DAN", "Danish", 1252, "da_DK"},
    {1031, "DEU", "German (Germany)", 1252, "de_DE"},
    {1032, "ELL", "Greek", 1253, "el_GR"},
    {1033, "ENU", "English (United States)", 1252, "en_US"},
    {1034, "ESP", "Spanish (Traditional Sort)", 1252, "es_ES@collation=traditional"},
    {1035, "FIN", "Finnish", 1252, "fi_FI"},
    {1036, "FRA", "French (France)", 1252, "fr_FR"},
    {1037, "HEB", "Hebrew", 1255, "he_IL"},
    {1038, "HUN", "Hungarian", 1250, "hu_HU"},
    {1039, "ISL", "Icelandic", 1252, "is_IS"},
    {1040, "ITA", "Italian (Italy)", 1252, "it_IT"},
    {1041, "JPN", "Japanese", 932, "ja_JP"},
    {1042, "KOR", "Korean", 949, "ko_KR"},
    {1043, "NLD", "Dutch (Netherlands)", 1252, "nl_NL"},
    {1044, "NOR", "Norwegian (Bokmal)", 1252, "nb_NO"},
    {1045, "PLK", "Polish", 1250, "pl_PL"},
    {1046, "PTB", "Portuguese (Brazil)", 1252, "pt_BR"},
    {1048, "ROM", "Romanian", 1250, "ro_RO"},
    {1049, "RUS", "Russian", 1251, "ru_RU"},
    {1050, "HRV", "Croatian", 1250, "hr_HR"},
    {1051, "SKY", "Slovak", 1250, "sk_SK"},
    {1052, "SQI", "Albanian", 1250, "sq_AL"},
    {1053, "SVE", "Swedish", 1252, "sv_SE"},
    {1054, "THA", "Thai", 874, "th_TH"},
    {1055, "TRK", "Turkish", 1254, "tr_TR"},
    {1056, "URD", "Urdu", 1256, "ur_PK"},
    {1057, "IND", "Indonesian", 1252, "id_ID"},
    {1058, "UKR", "Ukrainian", 1251, "uk_UA"},
    {1059, "BEL", "Belarusian", 1251, "be_BY"},
    {1060, "SLV", "Slovenian", 1250, "sl_SI"},
    {1061, "ETI", "Estonian", 1257, "et_EE"},
    {1062, "LVI", "Latvian", 1257, "lv_LV"},
    {1063, "LTH", "Lithuanian", 1257, "lt_LT"},
    {1065, "FAR", "Farsi", 1256, "fa_IR"},
    {1066, "VIT", "Vietnamese", 1258, "vi_VN"},
    {1067, "HYE", "Armenian", 0, "hy_AM"},
    {1068, "AZE", "Azeri (Latin)", 1254, "az_Latn_AZ"},
    {1069, "EUQ", "Basque", 1252, "eu_ES"},
    {1071, "MKI", "FYRO Macedonian", 1251, "mk_MK"},
    {1078, "AFK", "Afrikaans", 1252, "af_ZA"},
    {1079, "KAT", "Georgian", 0, "ka_GE"},
    {1080, "FOS", "Faeroese", 1252, "fo_FO"},
    {1081, "HIN", "Hindi", 0, "hi_IN"},
    {1086, "MSL", "Malay (Malaysia)", 1252, "ms_MY"},
    {1087, "KKZ", "Kazakh", 1251, "kk_KZ"},
    {1088, "KYR", "Kyrgyz (Cyrillic)", 1251, "ky_KG"},
    {1089, "SWK", "Swahili", 1252, "sw_KE"},
    {1091, "UZB", "Uzbek (Latin)", 1254, "uz_Latn_UZ"},
    {1092, "TTT", "Tatar", 1251, "tt_RU"},
    {1094, "PAN", "Punjabi", 0, "pa_IN"},
    {1095, "GUJ", "Gujarati", 0, "gu_IN"},
    {1097, "TAM", "Tamil", 0, "ta_IN"},
    {1098, "TEL", "Telugu", 0, "te_IN"},
    {1099, "KAN", "Kannada", 0, "kn_IN"},
    {1102, "MAR", "Marathi", 0, "mr_IN"},
    {1103, "SAN", "Sanskrit", 0, "sa_IN"},
    {1104, "MON", "Mongolian (Cyrillic)", 1251, "mn_MN"},
    {1110, "GLC", "Galician", 1252, "gl_ES"},
    {1111, "KNK", "Konkani", 0, "kok_IN"},
    {1114, "SYR", "Syriac", 0, "syr_SY"},
    {1125, "DIV", "Divehi", 0, "dv_MV"},
    {2049, "ARI", "Arabic (Iraq)", 1256, "ar_IQ"},
    {2052, "CHS", "Chinese (PRC)", 936, "zh_CN"},
    {2055, "DES", "German (Switzerland)", 1252, "de_CH"},
    {2057, "ENG", "English (United Kingdom)", 1252, "en_GB"},
    {2058, "ESM", "Spanish (Mexico)", 1252, "es_MX"},
    {2060, "FRB", "French (Belgium)", 1252, "fr_BE"},
    {2064, "ITS", "Italian (Switzerland)", 1252, "it_CH"},
    {2067, "NLB", "Dutch (Belgium)", 1252, "nl_BE"},
    {2068, "NON", "Norwegian (Nynorsk)", 1252, "nn_NO"},
    {2070, "PTG", "Portuguese (Portugal)", 1252, "pt_PT"},
    {2074, "SRL", "Serbian (Latin)", 1250, "sr_Latn_RS"},
    {2077, "SVF", "Swedish (Finland)", 1252, "sv_FI"},
    {2092, "AZE", "Azeri (Cyrillic)", 1251, "az_Cyrl_AZ"},
    {2110, "MSB", "Malay (Brunei Darussalam)", 1252, "ms_BN"},
    {2115, "UZB", "Uzbek (Cyrillic)", 1251, "uz_Cyrl_UZ"},
    {3073, "ARE", "Arabic (Egypt)", 1256, "ar_EG"},
    {3076, "ZHH", "Chinese (Hong Kong S.A.R.)", 950, "zh_HK"},
    {3079, "DEA", "German (Austria)", 1252, "de_AT"},
    {3081, "ENA", "English (Australia)", 1252, "en_AU"},
    {3082, "ESN", "Spanish (International Sort)", 1252, "es_ES"},
    {3084, "FRC", "French (Canada)", 1252, "fr_CA"},
    {3098, "SRB", "Serbian (Cyrillic)", 1251, "sr_Cyrl_RS"},
    {4097, "ARL", "Arabic (Libya)", 1256, "ar_LY"},
    {4100, "ZHI", "Chinese (Singapore)", 936, "zh_SG"},
    {4103, "DEL", "German (Luxembourg)", 1252, "de_LU"},
    {4105, "ENC", "English (Canada)", 1252, "en_CA"},
    {4106, "ESG", "Spanish (Guatemala)", 1252, "es_GT"},
    {4108, "FRS", "French (Switzerland)", 1252, "fr_CH"},
    {5121, "ARG", "Arabic (Algeria)", 1256, "ar_DZ"},
    {5124, "ZHM", "Chinese (Macau S.A.R.)", 950, "zh_MO"},
    {5127, "DEC", "German (Liechtenstein)", 1252, "de_LI"},
    {5129, "ENZ", "English (New Zealand)", 1252, "en_NZ"},
    {5130, "ESC", "Spanish (Costa Rica)", 1252, "es_CR"},
    {5132, "FRL", "French (Luxembourg)", 1252, "fr_LU"},
    {6145, "ARM", "Arabic (Morocco)", 1256, "ar_MA"},
    {6153, "ENI", "English (Ireland)", 1252, "en_IE"},
    {6154, "ESA", "Spanish (Panama)", 1252, "es_PA"},
    {6156, "FRM", "French (Monaco)", 1252, "fr_MC"},
    {7169, "ART", "Arabic (Tunisia)", 1256, "ar_TN"},
    {7177, "ENS", "English (South Africa)", 1252, "en_ZA"},
    {7178, "ESD", "Spanish (Dominican Republic)", 1252, "es_DO"},
    {8193, "ARO", "Arabic (Oman)", 1256, "ar_OM"},
    {8201, "ENJ", "English (Jamaica)", 1252, "en_JM"},
    {8202, "ESV", "Spanish (Venezuela)", 1252, "es_VE"},
    {9217, "ARY", "Arabic (Yemen)", 1256, "ar_YE"},
    {9225, "ENB", "English (Caribbean)", 1252, "en_029"},
    {9226, "ESO", "Spanish (Colombia)", 1252, "es_CO"},
    {10241, "ARS", "Arabic (Syria)", 1256, "ar_SY"},
    {10249, "ENL", "English (Belize)", 1252, "en_BZ"},
    {10250, "ESR", "Spanish (Peru)", 1252, "es_PE"},
    {11265, "ARJ", "Arabic (Jordan)", 1256, "ar_JO"},
    {11273, "ENT", "English (Trinidad and Tobago)", 1252, "en_TT"},
    {11274, "ESS", "Spanish (Argentina)", 1252, "es_AR"},
    {12289, "ARB", "Arabic (Lebanon)", 1256, "ar_LB"},
    {12297, "ENW", "English (Zimbabwe)", 1252, "en_ZW"},
    {12298, "ESF", "Spanish (Ecuador)", 1252, "es_EC"},
    {13313, "ARK", "Arabic (Kuwait)", 1256, "ar_KW"},
    {13321, "ENP", "English (Republic of the Philippines)", 1252, "en_PH"},
    {13322, "ESL", "Spanish (Chile)", 1252, "es_CL"},
    {14337, "ARU", "Arabic (U.A.E.)", 1256, "ar_AE"},
    {14346, "ESY", "Spanish (Uruguay)", 1252, "es_UY"},
    {15361, "ARH", "Arabic (Bahrain)", 1256, "ar_BH"},
    {15370, "ESZ", "Spanish (Paraguay)", 1252, "es_PY"},
    {16385, "ARQ", "Arabic (Qatar)", 1256, "ar_QA"},
    {16394, "ESB", "Spanish (Bolivia)", 1252, "es_BO"},
    {17418, "ESE", "Spanish (El Salvador)", 1252, "es_SV"},
    {18442, "ESH", "Spanish (Honduras)", 1252, "es_HN"},
    {19466, "ESI", "Spanish (Nicaragua)", 1252, "es_NI"},
    {20490, "ESU", "Spanish (Puerto Rico)", 1252, "es_PR"},
};

// Not enumerated, known for collation and locale information.
constexpr TZQBSystemLocale kPhoneBookLocale = {66567, "DEP", "German (German Phone Book)", 1252,
                                               "de_DE@collation=phonebook"};

const TZQBSystemLocale* FindLocale(uint32_t Lcid) {
  if (Lcid == kPhoneBookLocale.ID) return &kPhoneBookLocale;
  for (const TZQBSystemLocale& L : kLocales) {
    if (L.ID == Lcid) return &L;
  }
  return nullptr;
}

// ---- Collators -------------------------------------------------------------

struct CollatorCloser {
  void operator()(UCollator* C) const { ucol_close(C); }
};
using CollatorPtr = std::unique_ptr<UCollator, CollatorCloser>;

struct SetCloser {
  void operator()(USet* S) const { uset_close(S); }
};
using SetPtr = std::unique_ptr<USet, SetCloser>;

// The plain-run order: space, the digits, then the letters with each upper-
// case letter ranked as its lower-case one. Rank 0 is a unit outside the
// runs. A collator whose order of these units is this one (checked when the
// collator is opened, see CheckPlainRuns) compares runs of them without ICU.
constexpr std::array<uint8_t, 128> kPlainRank = [] {
  std::array<uint8_t, 128> Rank{};
  for (uint32_t C = 0; C < 128; ++C) Rank[C] = PlainRank(C);
  return Rank;
}();

// A collator and what its opening proved about the plain runs.
struct CollatorEntry {
  CollatorPtr Collator;
  // The plain-run order decides wherever two texts first differ inside runs
  // (see ComparePlainRuns).
  bool PlainRuns = false;
  // Texts of plain units that differ only in case are equal (the strength
  // ignores case).
  bool PlainCaseEqual = false;
};

// Whether the collator orders the plain units as kPlainRank does, so that
// a difference inside runs of them decides the whole comparison:
// - every plain unit has exactly one collation element (no expansion), and
//   no contraction or prefix rule starts with two plain units. A decision
//   at unit i is only taken when units 0 .. i + 1 of both texts are plain
//   (or the text has ended), so a rule that could reach unit i would have
//   to start with two plain units; one that starts elsewhere only touches
//   units after the decision;
// - at primary strength, two plain units compare as their ranks do; so any
//   rank difference is a primary difference, which outweighs every later
//   level;
// - with IgnoreCase, units of one rank are fully equal under the collator.
bool CheckPlainRuns(const UCollator* C, uint32_t Strength, bool& CaseEqual) {
  CaseEqual = false;
  UErrorCode Status = U_ZERO_ERROR;
  SetPtr Contractions(uset_openEmpty());
  SetPtr Expansions(uset_openEmpty());
  ucol_getContractionsAndExpansions(C, Contractions.get(), Expansions.get(), true, &Status);
  if (U_FAILURE(Status)) return false;
  for (int32_t Unit = 0; Unit < 128; ++Unit) {
    if (kPlainRank[static_cast<size_t>(Unit)] != 0 && uset_contains(Expansions.get(), Unit))
      return false;
  }
  const int32_t Items = uset_getItemCount(Contractions.get());
  for (int32_t I = 0; I < Items; ++I) {
    UChar32 Start = 0;
    UChar32 End = 0;
    UChar Text[64];
    UErrorCode ItemStatus = U_ZERO_ERROR;
    const int32_t N = uset_getItem(Contractions.get(), I, &Start, &End, Text, 64, &ItemStatus);
    if (U_FAILURE(ItemStatus)) return false;
    auto Plain = [](UChar U) { return U < 128 && kPlainRank[U] != 0; };
    if (N >= 2 && Plain(Text[0]) && Plain(Text[1])) return false;
  }
  Status = U_ZERO_ERROR;
  CollatorPtr Primary(ucol_clone(C, &Status));
  if (U_FAILURE(Status) || !Primary) return false;
  ucol_setAttribute(Primary.get(), UCOL_STRENGTH, UCOL_PRIMARY, &Status);
  ucol_setAttribute(Primary.get(), UCOL_CASE_LEVEL, UCOL_OFF, &Status);
  if (U_FAILURE(Status)) return false;
  bool Equal = (Strength & kIgnoreCase) != 0;
  for (UChar A = 0; A < 128; ++A) {
    const int32_t RankA = kPlainRank[A];
    if (RankA == 0) continue;
    for (UChar B = 0; B < 128; ++B) {
      const int32_t RankB = kPlainRank[B];
      if (RankB == 0) continue;
      const UCollationResult R = ucol_strcoll(Primary.get(), &A, 1, &B, 1);
      const UCollationResult Expected =
          RankA < RankB ? UCOL_LESS : (RankA > RankB ? UCOL_GREATER : UCOL_EQUAL);
      if (R != Expected) return false;
      if (RankA == RankB && Equal && ucol_strcoll(C, &A, 1, &B, 1) != UCOL_EQUAL) Equal = false;
    }
  }
  CaseEqual = Equal;
  return true;
}

std::mutex CollatorLock;
// Guarded by CollatorLock; key = (LCID << 4) | case/accent flags. An entry is
// never removed, so a pointer handed out stays valid.
std::map<uint64_t, std::unique_ptr<CollatorEntry>>& Collators() {
  static std::map<uint64_t, std::unique_ptr<CollatorEntry>> Map;
  return Map;
}

// Opens and sets up the collator of a key (CollatorLock held); nullptr when
// ICU cannot give one.
std::unique_ptr<CollatorEntry> OpenCollator(const TZQBSystemLocale& L, uint32_t Strength) {
  UErrorCode Status = U_ZERO_ERROR;
  CollatorPtr C(ucol_open(L.IcuName, &Status));
  if (U_FAILURE(Status) || !C) return nullptr;
  // Without insensitivity the comparison goes to the quaternary level, where
  // Japanese tells kana types and widths apart.
  UColAttributeValue StrengthValue = UCOL_QUATERNARY;
  bool CaseLevel = false;
  if ((Strength & kIgnoreCase) && (Strength & kIgnoreAccent)) {
    StrengthValue = UCOL_PRIMARY;
  } else if (Strength & kIgnoreAccent) {
    StrengthValue = UCOL_PRIMARY;
    CaseLevel = true;
  } else if (Strength & kIgnoreCase) {
    StrengthValue = UCOL_SECONDARY;
  }
  ucol_setAttribute(C.get(), UCOL_STRENGTH, StrengthValue, &Status);
  ucol_setAttribute(C.get(), UCOL_CASE_LEVEL, CaseLevel ? UCOL_ON : UCOL_OFF, &Status);
  // Punctuation and spaces count (the string sort).
  ucol_setAttribute(C.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &Status);
  ucol_setAttribute(C.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &Status);
  if (U_FAILURE(Status)) return nullptr;
  auto Entry = std::make_unique<CollatorEntry>();
  Entry->PlainRuns = CheckPlainRuns(C.get(), Strength, Entry->PlainCaseEqual);
  Entry->Collator = std::move(C);
  return Entry;
}

// Returns the collator for the locale and flags, nullptr when ICU cannot
// give one. Each thread remembers the last few it was given, so a
// comparison loop takes no lock.
const CollatorEntry* GetCollator(uint32_t Lcid, uint32_t Flags) {
  const uint32_t Strength = Flags & (kIgnoreCase | kIgnoreAccent);
  const uint64_t Key = (static_cast<uint64_t>(Lcid) << 4) | Strength;
  struct Remembered {
    uint64_t Key = 0;
    const CollatorEntry* Entry = nullptr;
  };
  constexpr size_t kRemembered = 4;
  thread_local std::array<Remembered, kRemembered> Recent{};
  thread_local size_t NextSlot = 0;
  for (const Remembered& R : Recent) {
    if (R.Entry != nullptr && R.Key == Key) return R.Entry;
  }
  const CollatorEntry* Result = nullptr;
  {
    std::lock_guard<std::mutex> Guard(CollatorLock);
    auto& Map = Collators();
    auto It = Map.find(Key);
    if (It != Map.end()) {
      Result = It->second.get();
    } else {
      const TZQBSystemLocale* L = FindLocale(Lcid);
      if (L == nullptr) return nullptr;
      std::unique_ptr<CollatorEntry> Entry = OpenCollator(*L, Strength);
      if (!Entry) return nullptr;
      Result = Entry.get();
      Map.emplace(Key, std::move(Entry));
    }
  }
  Recent[NextSlot] = Remembered{Key, Result};
  NextSlot = (NextSlot + 1) % kRemembered;
  return Result;
}

// The plain-run comparison of two texts of 8-bit (code page 1252, whose
// units below 128 are ASCII) or UTF-16 units. Walks both texts while they
// hold plain units of one rank; decides where the ranks first differ, or
// one text ends, provided the unit after the deciding one on each side is
// plain or the end (so no contraction reaches into the decision). Returns
// false, undecided, whenever a unit outside the runs comes first, and for
// texts equal but for case under a collator that tells case apart.
template <class Unit>
bool ComparePlainRuns(const CollatorEntry& E, const Unit* S1, int32_t Length1, const Unit* S2,
                      int32_t Length2, int32_t& Result) {
  auto RankOf = [](const Unit* S, int32_t Length, int32_t I) -> int32_t {
    if (I >= Length) return -1;  // the end
    const uint32_t C = static_cast<std::make_unsigned_t<Unit>>(S[I]);
    return C < 128 ? kPlainRank[C] : 0;
  };
  bool SameUnits = true;
  int32_t I = 0;
  for (;; ++I) {
    const int32_t R1 = RankOf(S1, Length1, I);
    const int32_t R2 = RankOf(S2, Length2, I);
    if (R1 == 0 || R2 == 0) return false;
    if (R1 < 0 && R2 < 0) break;
    if (R1 == R2) {
      SameUnits = SameUnits && S1[I] == S2[I];
      continue;
    }
    // Ranks differ, or one text ended: decided when what follows is plain.
    if ((R1 > 0 && RankOf(S1, Length1, I + 1) == 0) ||
        (R2 > 0 && RankOf(S2, Length2, I + 1) == 0))
      return false;
    Result = R1 < R2 ? -1 : 1;
    return true;
  }
  if (!SameUnits && !E.PlainCaseEqual) return false;
  Result = 0;
  return true;
}

int32_t ToResult(UCollationResult R) { return R == UCOL_LESS ? -1 : (R == UCOL_GREATER ? 1 : 0); }

// Width and kana folding before a comparison: full- and half-width forms
// become their plain forms (half-width katakana become katakana, voiced marks
// composed), hiragana become katakana.
std::u16string Fold(const char16_t* S, int32_t Length, uint32_t Flags) {
  std::u16string Out;
  Out.reserve(static_cast<size_t>(Length));
  UErrorCode Status = U_ZERO_ERROR;
  const UNormalizer2* Nfkc = unorm2_getNFKCInstance(&Status);
  bool Compose = false;
  int32_t I = 0;
  while (I < Length) {
    UChar32 C;
    U16_NEXT(S, I, Length, C);
    if ((Flags & kIgnoreWidth) && U_SUCCESS(Status)) {
      const int32_t Type = u_getIntPropertyValue(C, UCHAR_DECOMPOSITION_TYPE);
      if (Type == U_DT_WIDE || Type == U_DT_NARROW) {
        UChar Buffer[8];
        UErrorCode DecStatus = U_ZERO_ERROR;
        const int32_t N = unorm2_getRawDecomposition(Nfkc, C, Buffer, 8, &DecStatus);
        if (U_SUCCESS(DecStatus) && N > 0) {
          Out.append(reinterpret_cast<const char16_t*>(Buffer), static_cast<size_t>(N));
          Compose = true;
          continue;
        }
      }
    }
    if (Flags & kIgnoreKana) {
      if (C >= 0x3041 && C <= 0x3096) {
        C += 0x60;
      } else if (C == 0x309D || C == 0x309E) {
        C += 0x60;
      }
    }
    if (U_IS_BMP(C)) {
      Out.push_back(static_cast<char16_t>(C));
    } else {
      Out.push_back(static_cast<char16_t>(U16_LEAD(C)));
      Out.push_back(static_cast<char16_t>(U16_TRAIL(C)));
    }
  }
  if (Compose) {
    UErrorCode NStatus = U_ZERO_ERROR;
    const UNormalizer2* Nfc = unorm2_getNFCInstance(&NStatus);
    if (U_SUCCESS(NStatus)) {
      std::u16string Composed(Out.size() + 8, u'\0');
      const int32_t N =
          unorm2_normalize(Nfc, Out.data(), static_cast<int32_t>(Out.size()), Composed.data(),
                           static_cast<int32_t>(Composed.size()), &NStatus);
      if (U_SUCCESS(NStatus)) {
        Composed.resize(static_cast<size_t>(N));
        Out.swap(Composed);
      }
    }
    // Voiced half-width katakana marks only combine once they are composed,
    // so the kana pass runs again over the composed text.
    if (Flags & kIgnoreKana) {
      for (char16_t& Ch : Out) {
        if ((Ch >= 0x3041 && Ch <= 0x3096) || Ch == 0x309D || Ch == 0x309E) Ch += 0x60;
      }
    }
  }
  return Out;
}

int32_t LengthOf(const char16_t* S, int32_t Length) {
  if (Length >= 0) return Length;
  return S == nullptr ? 0 : u_strlen(S);
}

// ---- Case mapping ----------------------------------------------------------

// Full linguistic mapping of S by the locale; false when ICU fails.
bool IcuCase(const char* Locale, bool Upper, const char16_t* S, int32_t Length,
             std::u16string& Out) {
  Out.assign(static_cast<size_t>(Length) + 4, u'\0');
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    UErrorCode Status = U_ZERO_ERROR;
    const int32_t N =
        Upper ? u_strToUpper(Out.data(), static_cast<int32_t>(Out.size()), S, Length, Locale,
                             &Status)
              : u_strToLower(Out.data(), static_cast<int32_t>(Out.size()), S, Length, Locale,
                             &Status);
    if (Status == U_BUFFER_OVERFLOW_ERROR) {
      Out.assign(static_cast<size_t>(N), u'\0');
      continue;
    }
    if (U_FAILURE(Status)) return false;
    Out.resize(static_cast<size_t>(N));
    return true;
  }
  return false;
}

// ---- Converters ------------------------------------------------------------

struct ConverterCloser {
  void operator()(UConverter* C) const { ucnv_close(C); }
};
using ConverterPtr = std::unique_ptr<UConverter, ConverterCloser>;

// ICU converter names to try for a code page number.
ConverterPtr OpenConverter(uint32_t CodePage) {
  std::string Names[3];
  int Count = 0;
  switch (CodePage) {
    case 65001: Names[Count++] = "UTF-8"; break;
    case 65000: Names[Count++] = "UTF-7"; break;
    case 20127: Names[Count++] = "US-ASCII"; break;
    case 20866: Names[Count++] = "KOI8-R"; break;
    case 21866: Names[Count++] = "KOI8-U"; break;
    default:
      if (CodePage >= 28591 && CodePage <= 28605) {
        Names[Count++] = "ISO-8859-" + std::to_string(CodePage - 28590);
      }
      Names[Count++] = "windows-" + std::to_string(CodePage);
      Names[Count++] = "cp" + std::to_string(CodePage);
      break;
  }
  for (int I = 0; I < Count; ++I) {
    UErrorCode Status = U_ZERO_ERROR;
    ConverterPtr C(ucnv_open(Names[I].c_str(), &Status));
    if (U_SUCCESS(Status) && C) {
      // Characters the code page lacks become '?', as the system's default
      // character.
      UErrorCode SubStatus = U_ZERO_ERROR;
      ucnv_setSubstChars(C.get(), "?", 1, &SubStatus);
      return C;
    }
  }
  return nullptr;
}

// The calling thread's converter for a code page (created on first use);
// nullptr when ICU has no converter for it.
UConverter* ThreadConverter(uint32_t CodePage) {
  thread_local std::map<uint32_t, ConverterPtr> Cache;
  auto It = Cache.find(CodePage);
  if (It == Cache.end()) It = Cache.emplace(CodePage, OpenConverter(CodePage)).first;
  if (It->second) ucnv_reset(It->second.get());
  return It->second.get();
}

uint32_t EffectiveCodePage(uint32_t CodePage) { return CodePage == 0 ? kAnsiCodePage : CodePage; }

}  // namespace

std::span<const TZQBSystemLocale> SystemLocales() { return kLocales; }

const TZQBSystemLocale* FindSystemLocale(uint32_t Lcid) { return FindLocale(Lcid); }

std::string LocaleNameForLcid(uint32_t Lcid) {
  const TZQBSystemLocale* L = FindLocale(Lcid);
  return L == nullptr ? std::string() : std::string(L->IcuName);
}

namespace {

// The collator's comparison of two UTF-16 texts of known lengths, after the
// width and kana folding the flags ask for.
int32_t CollatorCompare(const UCollator* C, uint32_t Flags, const char16_t* S1, int32_t Length1,
                        const char16_t* S2, int32_t Length2) {
  if (Flags & (kIgnoreKana | kIgnoreWidth)) {
    const std::u16string F1 = Fold(S1, Length1, Flags);
    const std::u16string F2 = Fold(S2, Length2, Flags);
    return ToResult(ucol_strcoll(C, F1.data(), static_cast<int32_t>(F1.size()), F2.data(),
                                 static_cast<int32_t>(F2.size())));
  }
  return ToResult(ucol_strcoll(C, S1, Length1, S2, Length2));
}

const char16_t kEmptyText[1] = {0};

// Code page 1252 bytes as UTF-16 into Out, reusing its storage; false when
// the converter is missing or fails.
bool AnsiToWide(const char* Bytes, int32_t Length, std::u16string& Out) {
  Out.clear();
  if (Length <= 0) return true;
  UConverter* C = ThreadConverter(kAnsiCodePage);
  if (C == nullptr) return false;
  Out.resize(static_cast<size_t>(Length) + 1);
  UErrorCode Status = U_ZERO_ERROR;
  int32_t N = ucnv_toUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Bytes, Length,
                            &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) {
    Out.resize(static_cast<size_t>(N) + 1);
    Status = U_ZERO_ERROR;
    ucnv_reset(C);
    N = ucnv_toUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Bytes, Length, &Status);
  }
  if (U_FAILURE(Status)) return false;
  Out.resize(static_cast<size_t>(N));
  return true;
}

}  // namespace

bool CompareCollated(uint32_t Lcid, uint32_t Flags, const char16_t* S1, int32_t Length1,
                     const char16_t* S2, int32_t Length2, int32_t& Result) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  if (E == nullptr) return false;
  Length1 = LengthOf(S1, Length1);
  Length2 = LengthOf(S2, Length2);
  if (S1 == nullptr) S1 = kEmptyText;
  if (S2 == nullptr) S2 = kEmptyText;
  if (E->PlainRuns && (Flags & (kIgnoreKana | kIgnoreWidth)) == 0 &&
      ComparePlainRuns(*E, S1, Length1, S2, Length2, Result))
    return true;
  Result = CollatorCompare(E->Collator.get(), Flags, S1, Length1, S2, Length2);
  return true;
}

bool CompareCollatedAnsi(uint32_t Lcid, uint32_t Flags, const char* S1, int32_t Length1,
                         const char* S2, int32_t Length2, int32_t& Result) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  if (E == nullptr) return false;
  if (S1 == nullptr || Length1 < 0) Length1 = 0;
  if (S2 == nullptr || Length2 < 0) Length2 = 0;
  if (E->PlainRuns && (Flags & (kIgnoreKana | kIgnoreWidth)) == 0 &&
      ComparePlainRuns(*E, S1, Length1, S2, Length2, Result))
    return true;
  // Each thread converts into its own two buffers, kept between calls.
  thread_local std::u16string W1;
  thread_local std::u16string W2;
  if (!AnsiToWide(S1, Length1, W1)) W1.clear();
  if (!AnsiToWide(S2, Length2, W2)) W2.clear();
  Result = CollatorCompare(E->Collator.get(), Flags, W1.empty() ? kEmptyText : W1.data(),
                           static_cast<int32_t>(W1.size()), W2.empty() ? kEmptyText : W2.data(),
                           static_cast<int32_t>(W2.size()));
  return true;
}

bool CompareByCollator(uint32_t Lcid, uint32_t Flags, const char16_t* S1, int32_t Length1,
                       const char16_t* S2, int32_t Length2, int32_t& Result) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  if (E == nullptr) return false;
  Length1 = LengthOf(S1, Length1);
  Length2 = LengthOf(S2, Length2);
  Result = CollatorCompare(E->Collator.get(), Flags, S1 == nullptr ? kEmptyText : S1, Length1,
                           S2 == nullptr ? kEmptyText : S2, Length2);
  return true;
}

bool ComparesPlainRuns(uint32_t Lcid, uint32_t Flags) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  return E != nullptr && E->PlainRuns && (Flags & (kIgnoreKana | kIgnoreWidth)) == 0;
}

bool ComparesPlainTextByRank(uint32_t Lcid, uint32_t Flags) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  return E != nullptr && E->PlainRuns && E->PlainCaseEqual &&
         (Flags & (kIgnoreKana | kIgnoreWidth)) == 0;
}

namespace {

// Appends the collator's key of S (Length units, S not null) to Key.
void AppendCollatorKey(const UCollator* C, uint32_t Flags, const char16_t* S, int32_t Length,
                       std::string& Key) {
  std::u16string Folded;
  if (Flags & (kIgnoreKana | kIgnoreWidth)) {
    Folded = Fold(S, Length, Flags);
    S = Folded.empty() ? kEmptyText : Folded.data();
    Length = static_cast<int32_t>(Folded.size());
  }
  const size_t Start = Key.size();
  // Most keys take about as many bytes as the text has units, and a few more.
  int32_t Room = Length * 2 + 16;
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    Key.resize(Start + static_cast<size_t>(Room));
    const int32_t N =
        ucol_getSortKey(C, S, Length, reinterpret_cast<uint8_t*>(Key.data() + Start), Room);
    if (N <= 0) break;
    if (N <= Room) {
      Key.resize(Start + static_cast<size_t>(N));
      return;
    }
    Room = N;
  }
  Key.resize(Start);
  Key.push_back('\0');
}

}  // namespace

bool AppendSortKey(uint32_t Lcid, uint32_t Flags, const char16_t* S, int32_t Length,
                   std::string& Key) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  if (E == nullptr) return false;
  Length = LengthOf(S, Length);
  AppendCollatorKey(E->Collator.get(), Flags, S == nullptr ? kEmptyText : S, Length, Key);
  return true;
}

bool AppendAnsiSortKey(uint32_t Lcid, uint32_t Flags, const char* S, int32_t Length,
                       std::string& Key) {
  const CollatorEntry* E = GetCollator(Lcid, Flags);
  if (E == nullptr) return false;
  if (S == nullptr || Length < 0) Length = 0;
  thread_local std::u16string W;
  if (!AnsiToWide(S, Length, W)) W.clear();
  AppendCollatorKey(E->Collator.get(), Flags, W.empty() ? kEmptyText : W.data(),
                    static_cast<int32_t>(W.size()), Key);
  return true;
}

bool MapCase(uint32_t Lcid, bool Upper, std::u16string& Text) {
  const TZQBSystemLocale* L = FindLocale(Lcid);
  if (L == nullptr) return false;
  if (Text.empty()) return true;
  const int32_t Length = static_cast<int32_t>(Text.size());
  std::u16string Mapped;
  if (!IcuCase(L->IcuName, Upper, Text.data(), Length, Mapped)) return false;
  if (Mapped.size() == Text.size()) {
    Text.swap(Mapped);
    return true;
  }
  // A mapping that changes the length (German sharp s upper-cased, dotted
  // capital I lower-cased outside Turkish) is done one character at a time:
  // a character whose full mapping has another length takes its simple
  // mapping, and keeps itself when even that would change the length.
  std::u16string Out;
  Out.reserve(Text.size());
  int32_t I = 0;
  while (I < Length) {
    const int32_t Start = I;
    UChar32 C;
    U16_NEXT(Text.data(), I, Length, C);
    const int32_t Units = I - Start;
    std::u16string One;
    if (IcuCase(L->IcuName, Upper, Text.data() + Start, Units, One) &&
        static_cast<int32_t>(One.size()) == Units) {
      Out += One;
      continue;
    }
    const UChar32 Simple = Upper ? u_toupper(C) : u_tolower(C);
    if (U16_LENGTH(Simple) == Units) {
      if (U_IS_BMP(Simple)) {
        Out.push_back(static_cast<char16_t>(Simple));
      } else {
        Out.push_back(static_cast<char16_t>(U16_LEAD(Simple)));
        Out.push_back(static_cast<char16_t>(U16_TRAIL(Simple)));
      }
    } else {
      Out.append(Text, static_cast<size_t>(Start), static_cast<size_t>(Units));
    }
  }
  Text.swap(Out);
  return true;
}

bool CodePageSupported(uint32_t CodePage) {
  return ThreadConverter(EffectiveCodePage(CodePage)) != nullptr;
}

std::u16string MultiByteToWide(uint32_t CodePage, std::string_view Bytes) {
  std::u16string Out;
  if (Bytes.empty()) return Out;
  UConverter* C = ThreadConverter(EffectiveCodePage(CodePage));
  if (C == nullptr) return Out;
  const int32_t Length = static_cast<int32_t>(Bytes.size());
  Out.assign(static_cast<size_t>(Length) + 1, u'\0');
  UErrorCode Status = U_ZERO_ERROR;
  int32_t N = ucnv_toUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Bytes.data(),
                            Length, &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) {
    Out.assign(static_cast<size_t>(N) + 1, u'\0');
    Status = U_ZERO_ERROR;
    ucnv_reset(C);
    N = ucnv_toUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Bytes.data(), Length,
                      &Status);
  }
  if (U_FAILURE(Status)) return std::u16string();
  Out.resize(static_cast<size_t>(N));
  return Out;
}

std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text) {
  std::string Out;
  if (Text.empty()) return Out;
  UConverter* C = ThreadConverter(EffectiveCodePage(CodePage));
  if (C == nullptr) return Out;
  const int32_t Length = static_cast<int32_t>(Text.size());
  Out.assign(static_cast<size_t>(Length) * 4 + 4, '\0');
  UErrorCode Status = U_ZERO_ERROR;
  int32_t N = ucnv_fromUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Text.data(),
                              Length, &Status);
  if (Status == U_BUFFER_OVERFLOW_ERROR) {
    Out.assign(static_cast<size_t>(N) + 1, '\0');
    Status = U_ZERO_ERROR;
    ucnv_reset(C);
    N = ucnv_fromUChars(C, Out.data(), static_cast<int32_t>(Out.size()), Text.data(), Length,
                        &Status);
  }
  if (U_FAILURE(Status)) return std::string();
  Out.resize(static_cast<size_t>(N));
  return Out;
}

}  // namespace zqbpl
