/*
 * Builds the ICU set expression for the characters whose Script_Extensions contain a given script,
 * with newer values laid over an older ICU's data. If ICU's Unicode version is recent enough, its
 * own property set is returned as it is. Otherwise every code point in the table is taken out of
 * that set, and those whose entry lists the script are put back. The version check and the list of
 * removed code points are worked out once and shared by later calls.
 */
#include "jsonschema/script_extensions.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/uversion.h>

namespace nyx::jsonschema {

namespace {

// Unicode's version of the values below.
constexpr std::uint8_t kValuesVersion = 17;

// Both ends are inclusive; a single code point has first equal to last. Names in `scripts` are
// separated by exactly one space, as the search below expects.
struct ChangedRange {
  char32_t first;
  char32_t last;
  std::string_view scripts;  // short names, as far as ICU 72 can name them
};

// The code points assigned in Unicode 15.0 whose Script_Extensions differ in
// Unicode 17.0 (ScriptExtensions.txt), with their values there.
constexpr ChangedRange kChanged[] = {
    {0x00B7, 0x00B7, "Avst Cari Copt Dupl Elba Geor Glag Gong Goth Grek Hani Latn Lydi Mahj Perm Shaw"},
    {0x02BC, 0x02BC, "Beng Cyrl Deva Latn Lisu Thai Toto"},
    {0x02C7, 0x02C7, "Bopo Latn"},
    {0x02C9, 0x02CB, "Bopo Latn"},
    {0x02CD, 0x02CD, "Latn Lisu"},
    {0x02D7, 0x02D7, "Latn Thai"},
    {0x02D9, 0x02D9, "Bopo Latn"},
    {0x0300, 0x0300, "Cher Copt Cyrl Grek Latn Perm Tale"},
    {0x0301, 0x0301, "Cher Cyrl Grek Latn Osge Tale"},
    {0x0302, 0x0302, "Cher Cyrl Latn Tfng"},
    {0x0303, 0x0303, "Glag Latn Syrc Thai"},
    {0x0304, 0x0304, "Aghb Cher Copt Cyrl Goth Grek Latn Osge Syrc Tfng"},
    {0x0305, 0x0305, "Copt Elba Glag Goth Kana Latn"},
    {0x0306, 0x0306, "Cyrl Grek Latn Perm Tfng"},
    {0x0307, 0x0307, "Copt Dupl Hebr Latn Perm Syrc Tale Tfng"},
    {0x0308, 0x0308, "Armn Cyrl Dupl Goth Grek Hebr Latn Perm Syrc Tale Tfng"},
    {0x0309, 0x0309, "Latn Tfng"},
    {0x030A, 0x030A, "Dupl Latn Syrc"},
    {0x030B, 0x030B, "Cher Cyrl Latn Osge"},
    {0x030C, 0x030C, "Cher Latn Tale"},
    {0x030D, 0x030D, "Latn"},
    {0x030E, 0x030E, "Ethi Latn"},
    {0x0310, 0x0310, "Latn"},
    {0x0311, 0x0311, "Cyrl Latn"},
    {0x0313, 0x0313, "Grek Latn Perm"},
    {0x0323, 0x0323, "Cher Dupl Kana Latn Syrc Tfng"},
    {0x0324, 0x0324, "Cher Dupl Latn Syrc"},
    {0x0325, 0x0325, "Latn Syrc"},
    {0x032D, 0x032E, "Latn Syrc"},
    {0x0330, 0x0330, "Cher Latn Syrc"},
    {0x0331, 0x0331, "Aghb Cher Goth Latn Syrc Thai"},
    {0x0358, 0x0358, "Latn Osge"},
    {0x035E, 0x035E, "Aghb Latn"},
    {0x0374, 0x0375, "Copt Grek"},
    {0x0589, 0x0589, "Armn Geor Glag"},
    {0x0951, 0x0951, "Beng Deva Gran Gujr Guru Knda Latn Mlym Nand Newa Orya Shrd Taml Telu Tirh"},
    {0x0952, 0x0952, "Beng Deva Gran Gujr Guru Knda Latn Mlym Newa Orya Taml Telu Tirh"},
    {0x10FB, 0x10FB, "Geor Glag Latn"},
    {0x16EB, 0x16ED, "Runr"},
    {0x1CD3, 0x1CD3, "Deva Gran Knda"},
    {0x1CD5, 0x1CD5, "Beng Deva Newa Telu Tirh"},
    {0x1CD6, 0x1CD6, "Beng Deva Telu"},
    {0x1CD7, 0x1CD7, "Deva Newa Shrd"},
    {0x1CD8, 0x1CD8, "Beng Deva Newa Telu"},
    {0x1CE2, 0x1CE2, "Deva Newa Tirh"},
    {0x1CE9, 0x1CE9, "Deva Nand Newa"},
    {0x1CEA, 0x1CEA, "Beng Deva Shrd"},
    {0x1CEB, 0x1CEB, "Deva Newa"},
    {0x1CED, 0x1CED, "Beng Deva Newa Shrd"},
    {0x1CF2, 0x1CF2, "Beng Deva Gran Knda Mlym Nand Orya Sinh Telu Tirh"},
    {0x1DF8, 0x1DF8, "Cyrl Latn Syrc"},
    {0x202F, 0x202F, "Latn Mong Phag"},
    {0x204F, 0x204F, "Adlm Arab"},
    {0x205A, 0x205A, "Cari Geor Glag Hung Lyci Orkh"},
    {0x205D, 0x205D, "Cari Grek Hung Mero"},
    {0x2E17, 0x2E17, "Copt Latn"},
    {0x2E30, 0x2E30, "Avst Orkh"},
    {0x2E31, 0x2E31, "Avst Cari Geor Hung Kthi Lydi Samr"},
    {0x2E3C, 0x2E3C, "Dupl"},
    {0x2E41, 0x2E41, "Adlm Arab Hung"},
    {0x2FF0, 0x2FFB, "Hani Tang"},
    {0x3001, 0x3001, "Bopo Hang Hani Hira Kana Mong Yiii"},
    {0x3002, 0x3002, "Bopo Hang Hani Hira Kana Mong Phag Yiii"},
    {0x3008, 0x3009, "Bopo Hang Hani Hira Kana Mong Tibt Yiii"},
    {0x300A, 0x300B, "Bopo Hang Hani Hira Kana Lisu Mong Tibt Yiii"},
    {0xA830, 0xA832, "Deva Dogr Gujr Guru Khoj Knda Kthi Mahj Mlym Modi Nand Shrd Sind Takr Tirh"},
    {0xA833, 0xA835, "Deva Dogr Gujr Guru Khoj Knda Kthi Mahj Modi Nand Shrd Sind Takr Tirh"},
    {0xA838, 0xA838, "Deva Dogr Gujr Guru Khoj Kthi Mahj Modi Shrd Sind Takr Tirh"},
};

// Compares whole names between spaces, so "Lat" is not found in "Latn Lisu" as a plain substring
// search would find it.
bool lists(std::string_view scripts, std::string_view name) {
  for (std::size_t at = 0; at < scripts.size();) {
    std::size_t end = scripts.find(' ', at);
    if (end == std::string_view::npos) end = scripts.size();
    if (scripts.substr(at, end - at) == name) return true;
    at = end + 1;
  }
  return false;
}

// Doubled braces print as one: 0x02C9 to 0x02CB becomes \x{2c9}-\x{2cb}, and 0x00B7 alone becomes
// \x{b7}.
void append_range(std::string& out, const ChangedRange& r) {
  fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", static_cast<std::uint32_t>(r.first));
  if (r.last != r.first)
    fmt::format_to(std::back_inserter(out), "-\\x{{{:x}}}", static_cast<std::uint32_t>(r.last));
}

// Asks the ICU library in use at run time and compares only the major version number.
bool icu_is_older() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  return version[0] < kValuesVersion;
}

}  // namespace

// For "Runic", short name "Runr", only 0x16EB to 0x16ED list the script, so an older ICU gets
// [[[:scx=Runic:]-[...]][\x{16eb}-\x{16ed}]], where the dots stand for all the changed ranges.
std::string script_extensions_set(std::string_view long_name) {
  const std::string icu = fmt::format("[:scx={}:]", long_name);
  static const bool older = icu_is_older();
  if (!older) return icu;
  // ICU needs a null-terminated string, which a string_view does not promise.
  const std::string name(long_name);
  const char* short_name = u_getPropertyValueName(
      UCHAR_SCRIPT, u_getPropertyValueEnum(UCHAR_SCRIPT, name.c_str()), U_SHORT_PROPERTY_NAME);
  // The same for every script: made once.
  static const std::string changed = [] {
    std::string out;
    for (const auto& r : kChanged) append_range(out, r);
    return out;
  }();
  std::string holding;
  // The table holds short names, so without one nothing can be matched and the script only loses
  // the changed code points.
  if (short_name != nullptr) {
    for (const auto& r : kChanged) {
      if (lists(r.scripts, short_name)) append_range(holding, r);
    }
  }
  // ICU's set without the changed code points, and those that now hold the script.
  const std::string kept = fmt::format("[{}-[{}]]", icu, changed);
  // The difference is bracketed as one operand and the union comes last. The code points put back
  // are also among those removed, so subtracting afterwards would drop them again.
  return holding.empty() ? kept : fmt::format("[{}[{}]]", kept, holding);
}

}  // namespace nyx::jsonschema
