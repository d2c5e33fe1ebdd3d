/*
 * Encodes bytes as base64 and decodes them back strictly, for two alphabets. The four public
 * functions only choose an alphabet or its reverse table and whether padding is used; encode and
 * decode do the work for both forms. decode checks the symbols, the padding and the length before
 * it builds any output, and throws Base64Error at the first thing that does not fit.
 */
#include "base/encoding/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace nyx::encoding {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// Symbol values stop at 63, so this cannot be mistaken for one.
constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

constexpr DecodeTable make_table(std::string_view alphabet) {
  DecodeTable table{};
  for (auto& v : table) v = kInvalid;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr DecodeTable kStandardTable = make_table(kStandard);
constexpr DecodeTable kUrlSafeTable = make_table(kUrlSafe);

std::string encode(std::string_view bytes, std::string_view alphabet, bool pad) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes make 24 bits, read as four groups of 6: abc is 0x616263, which gives 24, 22, 9,
    // 35 and so YWJj.
    const std::uint32_t v = p[i] << 16 | p[i + 1] << 8 | p[i + 2];
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero, so the spare bits of the last symbol are zero, as decode
    // demands: a alone gives 24 and 16, written YQ.
    const std::uint32_t v = p[i] << 16 | (rest == 2 ? p[i + 1] << 8 : 0);
    out.push_back(alphabet[v >> 18]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (rest == 2) out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.append(rest == 2 ? "=" : "==");
  }
  return out;
}

// A space, a control character or a byte beyond ASCII is shown in hex, as it would be hard to see
// in a message.
std::string describe(unsigned char c) {
  if (c >= 0x21 && c < 0x7F) return fmt::format("'{}'", static_cast<char>(c));
  return fmt::format("0x{:02x}", c);
}

std::string decode(std::string_view text, const DecodeTable& table, bool padded) {
  const std::size_t data_len = text.find('=') == std::string_view::npos ? text.size() : text.find('=');
  for (std::size_t i = 0; i < data_len; ++i) {
    if (table[static_cast<unsigned char>(text[i])] == kInvalid) {
      throw Base64Error(fmt::format("invalid base64 symbol {} at offset {}", describe(text[i]), i));
    }
  }
  const std::size_t rem = data_len % 4;
  const std::size_t pad_len = text.size() - data_len;
  if (padded) {
    // Padding fills the last group up to four: 2 symbols need two =, 3 need one. The search for
    // other characters catches YQ=a, whose length alone would pass.
    const std::size_t want = rem == 0 ? 0 : 4 - rem;
    if (pad_len != want || text.substr(data_len).find_first_not_of('=') != std::string_view::npos) {
      throw Base64Error("invalid base64 padding");
    }
  } else if (pad_len != 0) {
    throw Base64Error("invalid base64 padding: none is allowed");
  }
  // One symbol carries 6 bits, too few for a byte. In the padded form A=== gets this far; A alone
  // has already failed above.
  if (rem == 1) throw Base64Error(fmt::format("invalid base64 length: {} symbols", data_len));

  std::string out;
  out.reserve(data_len / 4 * 3 + 2);
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  for (; i + 4 <= data_len; i += 4) {
    const std::uint32_t v =
        table[p[i]] << 18 | table[p[i + 1]] << 12 | table[p[i + 2]] << 6 | table[p[i + 3]];
    out.push_back(static_cast<char>(v >> 16));
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v));
  }
  if (rem > 0) {
    std::uint32_t v = table[p[i]] << 18 | table[p[i + 1]] << 12;
    if (rem == 3) v |= table[p[i + 2]] << 6;
    // The bits of the last symbol beyond the final byte must be zero.
    const std::uint32_t stray = rem == 2 ? v & 0xFFFF : v & 0xFF;
    // YR== would give the same byte as YQ==, but R is 17 where Q is 16, which leaves 0x1000 here,
    // so it is refused.
    if (stray != 0) {
      const std::size_t last = data_len - 1;
      throw Base64Error(
          fmt::format("invalid last base64 symbol {} at offset {}: stray bits set", describe(p[last]), last));
    }
    out.push_back(static_cast<char>(v >> 16));
    if (rem == 3) out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return encode(bytes, kStandard, true); }
std::string base64_decode(std::string_view text) { return decode(text, kStandardTable, true); }

std::string base64url_encode(std::string_view bytes) { return encode(bytes, kUrlSafe, false); }
std::string base64url_decode(std::string_view text) { return decode(text, kUrlSafeTable, false); }

}  // namespace nyx::encoding
