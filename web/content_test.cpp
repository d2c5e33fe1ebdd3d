/*
 * Checks the HTML and PDF helpers on short literal pages: PDF detection, the refresh target in
 * meta tags, cutting out the body, and conversion to Markdown and wrapped text. The last test
 * builds very deep pages and bounds the time they take. The tests share no state.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "web/html_convert.hpp"
#include "web/html_scan.hpp"
#include "web/pdf_text.hpp"

namespace nyx::web {
namespace {

TEST(ContentTest, PdfIsKnownByTypeOrSignature) {
  EXPECT_TRUE(response_is_pdf("APPLICATION/PDF; qs=1", ""));
  // Without a type the first bytes decide, and the dash is part of the signature: "%PDF" alone is
  // refused.
  EXPECT_TRUE(response_is_pdf("", "%PDF-"));
  EXPECT_TRUE(response_is_pdf("application/octet-stream", "%PDF-1.7 ..."));
  EXPECT_FALSE(response_is_pdf("", "%PDF"));
  EXPECT_FALSE(response_is_pdf("text/html", "<html>"));
}

TEST(ContentTest, MetaRefresh) {
  const auto meta = [](const char* attrs) { return std::string("<meta ") + attrs + ">"; };
  // Pairs of page and expected target. Several rows settle which tag wins: an empty or absent url
  // moves on to the next refresh tag, while content without a delay, or no content at all, ends
  // the search with no result. An unquoted http-equiv value is not matched.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {meta(R"(http-equiv="Refresh" content="5; URL='/next'")"), "/next"},
      {meta(R"(content="0;url=/a" http-equiv='refresh')"), "/a"},
      {meta(R"(http-equiv="refresh" content="0; url=''")") +
           meta(R"(http-equiv="refresh" content="1; url=/b")"),
       "/b"},
      {meta(R"(http-equiv="refresh" content="/next")") + meta(R"(http-equiv="refresh" content="1; url=/b")"),
       std::nullopt},
      {meta(R"(http-equiv="refresh" content="0; target=/x")") +
           meta(R"(http-equiv="refresh" content="0;url=/c")"),
       "/c"},
      {meta(R"(http-equiv="refresh")") + meta(R"(http-equiv="refresh" content="1; url=/b")"), std::nullopt},
      {meta(R"(http-equiv=refresh content="0; url=/x")"), std::nullopt},
      {meta(R"(charset="utf-8")") + meta(R"(http-equiv="refresh" content='0; url = "/q"')"), "/q"},
  };
  for (const auto& [html, expected] : cases) {
    // Names the page in a failure message, which otherwise would not tell the rows apart.
    SCOPED_TRACE(html);
    EXPECT_EQ(html_refresh_location(html), expected);
  }
}

TEST(ContentTest, BodyCutOut) {
  EXPECT_EQ(extract_html_body("<p>no body</p>"), std::nullopt);
  // The first body wins, tag names match in either case, and a space inside the closing tag is
  // accepted.
  EXPECT_EQ(extract_html_body("<html><BODY class=x>one</body ><body>two</body>"), "one");
  EXPECT_EQ(extract_html_body("<body>\na\n</body>"), "\na\n");
}

TEST(ContentTest, MarkdownOfCommonElements) {
  // The script must vanish, the nested list must take its indent from the outer "- ", and the pre
  // block must keep its double space.
  const std::string html =
      "<h1>Title</h1><p>Some <b>bold</b> and <em>soft</em> text with a <a href=\"/x\">link</a>.</p>"
      "<ul><li>one</li><li>two<ol><li>inner</li></ol></li></ul>"
      "<blockquote><p>quoted</p></blockquote><pre><code>a  b\n  c</code></pre>"
      "<table><tr><th>k</th><th>v</th></tr><tr><td>1</td><td>2</td></tr></table>"
      "<script>var x = 1;</script><p>a_b * c</p><img src=\"i.png\" alt=\"pic\">";
  EXPECT_EQ(html_to_markdown(html),
            "# Title\n\nSome **bold** and _soft_ text with a [link](/x).\n\n- one\n- two\n  1. inner\n\n"
            "> quoted\n\n```\na  b\n  c\n```\n\n| k | v |\n| --- | --- |\n| 1 | 2 |\n\n"
            "a\\_b \\* c\n\n![pic](i.png)");
}

TEST(ContentTest, TextIsPlainAndWrappedAt120) {
  std::string words;
  // The digit stays single, so all 60 words have five letters and fill three lines. A 21st word on
  // a line would need 119 + 1 + 5 = 125 columns.
  for (int i = 0; i < 60; ++i) words += "word" + std::to_string(i % 10) + " ";
  const std::string text = html_to_text("<h2>Head</h2><p><b>" + words + "</b></p><ul><li>item</li></ul>");
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Head");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].size(), 119u);  // 20 words of 5 letters and their spaces
  EXPECT_EQ(lines[3].size(), 119u);
  EXPECT_EQ(lines.back(), "* item");
  EXPECT_EQ(text.find("**"), std::string::npos);
}

// Deep nesting is walked without recursion, and a page nested past what the
// parser handles in reasonable time (its work grows with the square of the
// depth) is read as flat text.
TEST(ContentTest, DeeplyNestedPagesConvertQuickly) {
  std::string nested;
  // Gives 1000 open elements, just under the converter's limit of 1024, so this page still goes
  // through the parser.
  for (int i = 0; i < 500; ++i) nested += "<blockquote><b>";
  nested += "deep &amp; down";
  EXPECT_NE(html_to_markdown(nested).find("deep & down"), std::string::npos);
  // The "a<b" must not be taken for a tag, nor the script text show up in the result.
  std::string hostile = "<script>if (a<b) x();</script>";
  for (int i = 0; i < 400000; ++i) hostile += "<b>";
  hostile += "deep &amp; <i>down</i>";
  const auto started = std::chrono::steady_clock::now();
  // Even the Markdown result has no emphasis marks, because the flat reading drops the b and i
  // tags.
  EXPECT_EQ(html_to_markdown(hostile), "deep & down");
  EXPECT_EQ(html_to_text(hostile), "deep & down");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace nyx::web
