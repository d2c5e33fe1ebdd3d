/*
 * Turns body bytes into UTF-8 text. The charset parameter picks the path: none or UTF-8 goes
 * straight to the lossy decoder, any other name goes to iconv, and a name that iconv_open refuses
 * falls back to the lossy decoder.
 */
#include "core/llm/http/response_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "base/text/ascii_case.hpp"
#include "base/text/lossy_decode.hpp"
#include "base/text/trim.hpp"

namespace nyx::llm::http {

namespace {

// The charset parameter of a media type, lower-cased, unquoted.
std::optional<std::string> charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    // Cuts through the separator last found, so `text/plain; a=b; charset="Latin1"` is tried as
    // `a=b`, then as `charset="Latin1"`, which gives `latin1`.
    content_type.remove_prefix(pos + 1);
    pos = content_type.find(';');
    std::string_view param = nyx::text::trim_blanks(content_type.substr(0, pos));
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos ||
        !nyx::text::equals_ignoring_ascii_case(nyx::text::trim_blanks(param.substr(0, eq)), "charset")) {
      continue;
    }
    std::string_view value = nyx::text::trim_blanks(param.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return nyx::text::ascii_lowercase(value);
  }
  return std::nullopt;
}

std::string utf8_text(std::string_view bytes) {
  // Drops a UTF-8 byte order mark, which would otherwise stay in the text as U+FEFF.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return nyx::text::from_utf8_lossy(bytes);
}

// Decodes with iconv; nothing when the charset is not known.
std::optional<std::string> convert(std::string_view bytes, const std::string& charset) {
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out;
  char buffer[4096];
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  while (in_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &in_left, &dst, &dst_left);
    // Saved before the result is checked, because iconv may convert part of the input before it
    // fails.
    out.append(buffer, dst - buffer);
    if (rc != static_cast<std::size_t>(-1)) break;
    // The buffer is full. The input pointer and count have already moved on, so the next round
    // continues from there.
    if (errno == E2BIG) continue;
    out += "\xEF\xBF\xBD";
    if (errno == EINVAL) break;  // an incomplete sequence ends the input
    // iconv stops at the offending byte, so without this step the loop would never end.
    ++in;                        // EILSEQ: skip the byte that does not decode
    --in_left;
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_body_text(std::string_view bytes, std::optional<std::string_view> content_type) {
  std::optional<std::string> charset;
  if (content_type) charset = charset_of(*content_type);
  if (!charset || *charset == "utf-8" || *charset == "utf8") return utf8_text(bytes);
  if (auto text = convert(bytes, *charset)) return *std::move(text);
  return utf8_text(bytes);
}

}  // namespace nyx::llm::http
