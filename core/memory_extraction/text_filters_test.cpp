// The cutter, the secret filters and the label cleaners of memory extraction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory_extraction/compact.hpp"
#include "core/memory_extraction/memory_tag.hpp"
#include "core/memory_extraction/relation_ids.hpp"
#include "core/memory_extraction/sensitive_material.hpp"

namespace nyx::memory_extraction {
namespace {

const std::string kMark(kRedactedMarker);

TEST(CompactTest, TrimsAndCutsByCharacters) {
  struct Case {
    const char* text;
    std::size_t max;
    std::string expected;
  };
  const Case cases[] = {
      {"  abc  ", 3, "abc"},
      {"abcd", 3, "abc\n... (truncated)"},
      {"\xe3\x80\x80"
       "abc\xc2\xa0",
       3, "abc"},  // ideographic and no-break spaces are trimmed
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 2, "\xc3\xa9\xc3\xa9\n... (truncated)"},
      {"abc", 0, "\n... (truncated)"},
      {"   ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(compact(c.text, c.max), c.expected);
  }
  EXPECT_EQ(kTruncationMarker.size(), 16u);
}

TEST(SensitiveMaterialTest, RedactsEachPatternAndPemBlocks) {
  struct Case {
    const char* name;
    std::string text;
    std::string redacted;
    bool sensitive;
  };
  const std::string cert = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----";
  const std::string key = "-----begin PRIVATE KEY-----\nMIIE\n-----END PRIVATE KEY-----";
  const Case cases[] = {
      {"openai key in capitals", "use SK-ABCDEFGHIJKLMNOP1234 now", "use " + kMark + " now", true},
      {"openai key too short", "sk-abc123", "sk-abc123", false},
      {"github token", "t=x ghp_abcdefghijklmnop1234 y", "t=x " + kMark + " y", true},
      {"github refresh token, any case", "GHR_ABCDEFGHIJKLMNOPQ", kMark, true},
      {"fine-grained token", "github_pat_11ABCDEFGHIJKLMNOPQRST_x", kMark, true},
      {"aws key id", "id AKIAABCDEFGHIJKLMNOP.", "id " + kMark + ".", true},
      {"aws key id in lower case", "akiaabcdefghijklmnop", "akiaabcdefghijklmnop", false},
      {"password of eight", "password: hunter22", kMark, true},
      {"password of seven", "password: hunter2", "password: hunter2", false},
      {"quoted api-key assignment", "Api-Key = 'abcdefgh', next", kMark + "', next", true},
      {"token is", "the token is abcd1234;", "the " + kMark + ";", true},
      {"blank inside the key word", "api key: abcdefgh", "api key: abcdefgh", false},
      {"glued to a letter of another script", "\xc3\xa9sk-ABCDEFGHIJKLMNOP1234",
       "\xc3\xa9sk-ABCDEFGHIJKLMNOP1234", false},
      {"dollar signs stay literal", "pwd=$1$2$3$4$5 ok", kMark + " ok", true},
      {"certificate", "see " + cert, kMark, false},
      {"private key", key, kMark, true},
      {"plain prose", "Always run the tests before pushing.", "Always run the tests before pushing.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redact_sensitive_text(c.text), c.redacted);
    EXPECT_EQ(contains_sensitive_memory_material(c.text), c.sensitive);
  }
}

TEST(SensitiveMaterialTest, TextThatIsNotUtf8IsStillFiltered) {
  const std::string text = "bad \xff byte password=abcdefgh1";
  EXPECT_TRUE(contains_sensitive_memory_material(text));
  EXPECT_EQ(redact_sensitive_text(text), "bad \xef\xbf\xbd byte " + kMark);
}

TEST(MemoryTagTest, CleansToAsciiLabels) {
  struct Case {
    std::string tag;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"  Build Tools! ", "buildtools"},
      {"v1.2_rc-3", "v1.2_rc-3"},
      {"#@!", std::nullopt},
      {"caf\xc3\xa9 \xe6\x97\xa5", "caf"},
      {std::string(60, 'A'), std::string(40, 'a')},
      {"\xe2\x80\x83", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(sanitize_tag(c.tag), c.expected);
  }
}

TEST(RelationIdsTest, MetadataIdsAreCleanedAndLimited) {
  auto item = memory::MemoryItem::create("x");
  item.metadata["supersedes"] = "a,, b/c:1 ,with blank,x," + std::string(121, 'l') + ",a";
  item.metadata["conflicts_with"] = "1,2,3,4,5,6,7";
  EXPECT_EQ(metadata_relation_ids(item, "supersedes"), (std::vector<std::string>{"a", "b/c:1", "x", "a"}));
  EXPECT_EQ(metadata_relation_ids(item, "conflicts_with"),
            (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  item.metadata.erase("supersedes");
  EXPECT_TRUE(metadata_relation_ids(item, "supersedes").empty());
}

TEST(RelationIdsTest, OnlyShownIdsAreAcceptedOnce) {
  const std::set<std::string> shown = {"m1", "m2", "m3", "m4", "m5", "m6"};
  EXPECT_EQ(normalize_related_ids({"m2", " m2 ", "nope", "m1"}, shown),
            (std::vector<std::string>{"m2", "m1"}));
  EXPECT_EQ(normalize_related_ids({"m6", "m5", "m4", "m3", "m2", "m1"}, shown).size(), 5u);
  EXPECT_TRUE(normalize_related_ids({"m1"}, {}).empty());
}

}  // namespace
}  // namespace nyx::memory_extraction
