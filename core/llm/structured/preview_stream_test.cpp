/*
 * Holds PreviewStream to a plain model of its own rule. RereadingPreviews parses the whole buffer
 * again at each step, and expect_same_previews feeds both the same pieces, requiring that they
 * give a preview at the same appends and with the same text. The two tests supply the documents,
 * piece sizes and envelope kinds, chosen to reach both the incremental path and the cases where it
 * gives way to re-reading. Both objects keep state from piece to piece, so a fresh pair is made
 * for each run.
 */
#include "core/llm/structured/preview_stream.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/json/writer.hpp"
#include "core/llm/structured/json_equality.hpp"
#include "core/llm/structured/json_scan.hpp"
#include "core/llm/structured/partial_json.hpp"

namespace nyx::llm::structured {
namespace {

// The preview rule read literally: after every 8 new bytes, re-read the whole
// text from where the JSON starts, project it, and give it out when it differs
// from the last one given out.
class RereadingPreviews {
 public:
  RereadingPreviews(EnvelopeKind kind, bool from_text) : kind_(kind), from_text_(from_text) {}

  // Returns its own copy of the preview, while PreviewStream returns a pointer that lasts only
  // until its next append; the two are therefore compared before another piece goes in.
  std::optional<json::Value> append(std::string_view piece) {
    buffer_ += piece;
    // Steps are counted from the last step, not from multiples of 8: pieces of 5 and 4 bytes step
    // at byte 9, and the next step comes at 17 or later. A single 20-byte piece gives one step,
    // not two.
    if (buffer_.size() - last_step_ < 8) return std::nullopt;
    // Set before the parse, so a step that yields no preview still uses up its bytes.
    // PreviewStream does the same, and the two would drift apart otherwise.
    last_step_ = buffer_.size();
    std::size_t start = 0;
    if (from_text_) {
      auto found = find_json_start(buffer_);
      if (!found) return std::nullopt;
      start = *found;
    }
    auto parsed = parse_partial_json(std::string_view(buffer_).substr(start));
    if (!parsed) return std::nullopt;
    auto preview = SchemaEnvelope::project_partial(kind_, std::move(parsed->value), parsed->partial);
    // `last_` moves only when a preview is given out, so an unchanged or unusable step leaves the
    // comparison at what the caller last saw.
    if (!preview || (last_ && json_equal(*preview, *last_))) return std::nullopt;
    last_ = preview;
    return preview;
  }

 private:
  EnvelopeKind kind_;
  bool from_text_;
  std::string buffer_;
  std::size_t last_step_ = 0;
  std::optional<json::Value> last_;
};

// Streams `text` in pieces of 1 to `max_piece` bytes and checks that every
// append gives the same preview (as text) as re-reading does; returns how many
// previews were given out.
std::size_t expect_same_previews(const std::string& text, EnvelopeKind kind, bool from_text,
                                 std::size_t max_piece, std::uint64_t seed) {
  PreviewStream stream(kind, from_text);
  RereadingPreviews reference(kind, from_text);
  std::size_t delivered = 0;
  for (std::size_t at = 0; at < text.size();) {
    // A linear congruential step, wrapping modulo 2^64. The seed is passed by value and fixed by
    // the caller, so a failing split into pieces comes back on the next run.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    // Takes the high bits, since the low bits of such a generator repeat after short cycles. With
    // `max_piece` 9 the size is 1 to 9, capped at what is left; with 1 it is one byte each time.
    std::size_t n = std::min(text.size() - at, 1 + static_cast<std::size_t>((seed >> 33) % max_piece));
    std::string_view piece = std::string_view(text).substr(at, n);
    at += n;
    const json::Value* got = stream.append(piece);
    auto want = reference.append(piece);
    // The message is built only on a mismatch, when exactly one of the two holds a preview, so
    // whichever is printed exists.
    EXPECT_EQ(got != nullptr, want.has_value())
        << "after " << at << " bytes: " << (got ? json::to_string(*got) : json::to_string(*want));
    if (got && want) {
      EXPECT_EQ(json::to_string(*got), json::to_string(*want)) << "after " << at << " bytes";
      ++delivered;
    }
    // Once the two differ, later pieces would only repeat the failure. HasFailure covers the whole
    // test, so after one failure a later run in the same test stops after its first piece.
    if (::testing::Test::HasFailure()) break;
  }
  return delivered;
}

TEST(PreviewStream, GivesTheSamePreviewsAsRereadingTheWholeText) {
  std::string records = "{\"items\": [";
  // Each record mixes what a cut may split: escaped quotes, raw multi-byte characters, a surrogate
  // pair in escapes, exponents, and an integer of 21 digits, which is beyond 64 bits.
  for (int i = 0; i < 12; ++i) {
    records += (i ? ", " : "") + std::string("{\"id\": ") + std::to_string(i) + ", \"name\": \"item \\\"" +
               std::to_string(i * 37) + "\\\" \u00e9t\u00e9 \\u00e9\\ud83d\\ude00 \U0001F432\"" +
               ", \"score\": " + std::to_string(i) + ".5e-1, \"neg\": -" + std::to_string(i) +
               ", \"big\": 18446744073709551615" + std::to_string(i % 3) +
               ", \"tags\": [\"alpha\", true, false, null, []], \"nested\": {\"a\": {}}}";
  }
  records += "]}";
  // Several texts force the change to re-reading midway: a key given twice replaces a member
  // already in the tree, and "[1, 2 3]" stops being JSON. Others put prose around the JSON, nest
  // deeply, or break escapes, literals and UTF-8.
  const std::vector<std::string> direct_texts = {
      records,
      "Here is the answer:\n```json\n" + records + "\n```\nThat is all, {\"not\": 1}.",
      "```json\n[1, 2.50, -0, 0.1000000000000000000001, 1e400, 3]\n```",
      "{\"a\": \"x\u2028y\u3000\", \"b\": [1,2 ,3 ] ,\"c\":\"trailing \u00a0 \u3000  \"   \u3000",
      "{\"a\": 1, \"a\": 2, \"b\": \"dup keys fall back\", \"a\": 2}",
      "{\"a\": [1, 2 3], \"b\": \"not JSON any more\", \"c\": [4, 5, 6, 7, 8, 9]}",
      "{\"a\\\":\\\"x\": 1, \"b\": \"escaped quote in a key\", \"c\": [true, false, null]}",
      "[\"control \x01 char\", \"more text after it\", 12345678]",
      "{\"s\": \"\\u12\\u00e9\\ud800\\udc00 lone \\ud800 x\", \"t\": \"after\"}",
      "{\"n\": 01, \"m\": \"after a bad number\", \"o\": [1, 2, 3, 4]}",
      "{\"x\": tru, \"y\": nulll, \"z\": falsey, \"w\": [1, 2, 3, 4, 5]}",
      std::string(130, '[') + std::string(130, ']'),
      std::string(126, '[') + "1, 2, 3, 4, 5, 6, 7, 8" + std::string(126, ']'),
      "no json at all, only prose that goes on and on for a while",
      "   {\"lead\": \"white space\", \"v\": [1, 2]} and prose [3] after",
      "{\"emoji\": \"\xF0\x9F\x90\xB2\xF0\x9F\x90\xB2\", \"bad\": \"\xC3(\", \"after\": 1}",
  };
  std::uint64_t seed = 1;
  for (const auto& text : direct_texts) {
    SCOPED_TRACE(text.substr(0, 80));
    for (std::size_t max_piece : {1, 9}) {
      // With `from_text` false, a text that opens with prose is read as JSON from its first
      // character that is not white space; both sides must agree on that outcome too.
      for (bool from_text : {true, false}) {
        expect_same_previews(text, EnvelopeKind::Direct, from_text, max_piece, ++seed);
      }
    }
  }
  // Agreement alone would also hold if neither side gave anything, so a minimum number of previews
  // is required.
  EXPECT_GT(expect_same_previews(records, EnvelopeKind::Direct, false, 1, ++seed), 100u);
  // One text serves both envelopes, since it holds both members; each kind has to pass over the
  // member it does not show.
  const std::string wrapped =
      "{\"value\": {\"list\": [1, 2, 3], \"name\": \"a value under the envelope\"}, \"elements\": [{\"a\": "
      "1}, "
      "{\"b\": 2}, {\"c\": [3, 4]}, 5, \"six\"]}";
  for (EnvelopeKind kind : {EnvelopeKind::Value, EnvelopeKind::Elements}) {
    expect_same_previews(wrapped, kind, true, 1, ++seed);
    expect_same_previews(wrapped, kind, false, 5, ++seed);
  }
}

TEST(PreviewStream, EnvelopesGiveTheSamePreviewsAsRereadingAtEveryStep) {
  struct Case {
    EnvelopeKind kind;
    std::string text;
  };
  std::string many = "{\"elements\": [";
  for (int i = 0; i < 40; ++i) many += (i ? ", " : "") + std::string("{\"n\": ") + std::to_string(i) + "}";
  many += "]}";
  // The rows include the envelope's member missing at the top but present deeper down, given
  // twice, of the wrong type, or followed by members that must not change the preview.
  const std::vector<Case> cases = {
      {EnvelopeKind::Value, "{\"value\": {\"list\": [1, 2, 3], \"name\": \"a value \\u00e9 under it\"}}"},
      {EnvelopeKind::Value, "{\"value\": \"a string that grows byte by byte \u00e9t\u00e9\"}"},
      {EnvelopeKind::Value, "{\"value\": 1234567.25e-3}"},
      {EnvelopeKind::Value, "{\"value\": [true, false, null, [], {}]}"},
      {EnvelopeKind::Value,
       "{\"before\": \"changes outside the member show nothing\", \"value\": 5, "
       "\"after\": [1, 2, 3, 4, 5, 6]}"},
      {EnvelopeKind::Value, "{\"other\": {\"value\": \"nested, not the envelope\"}, \"x\": 1}"},
      {EnvelopeKind::Value, "{\"value\": 1, \"value\": \"given twice falls back\", \"z\": [1, 2]}"},
      {EnvelopeKind::Value, "[\"not an object\", {\"value\": 1}]"},
      {EnvelopeKind::Value, "Sure:\n```json\n{\"value\": {\"a\": [1, 2]}}\n```\nand prose {\"value\": 2}"},
      {EnvelopeKind::Elements, many},
      {EnvelopeKind::Elements, "{\"elements\": [1, 22, 333, \"four\", [5, 55], {\"six\": 6}, null]}"},
      {EnvelopeKind::Elements, "{\"elements\": [\"a\", \"b\"], \"after\": \"closed list, other members\"}"},
      {EnvelopeKind::Elements, "{\"elements\": \"not a list\", \"more\": [1, 2, 3]}"},
      {EnvelopeKind::Elements, "{\"lead\": [9, 9, 9], \"elements\": [], \"tail\": 1}"},
      {EnvelopeKind::Elements, "{\"elements\": [1, 2], \"elements\": [3, 4, 5, 6]}"},
      {EnvelopeKind::Elements, "{\"elements\": [1, 2 3, 4, 5, 6, 7, 8, 9]}"},
      {EnvelopeKind::Elements, "Here:\n{\"elements\": [{\"a\": 1}, {\"b\": [2, 3]}, 4]} trailing {\"x\": 1}"},
  };
  std::uint64_t seed = 99;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    for (std::size_t max_piece : {1, 9}) {
      for (bool from_text : {true, false}) expect_same_previews(c.text, c.kind, from_text, max_piece, ++seed);
    }
  }
  // An element with its separator takes 10 or 11 bytes, more than an 8-byte step, so no step gains
  // two. Nearly every one of the 40 elements should thus bring its own preview, as the next one
  // starts.
  EXPECT_GT(expect_same_previews(many, EnvelopeKind::Elements, false, 1, ++seed), 30u);
}

}  // namespace
}  // namespace nyx::llm::structured
