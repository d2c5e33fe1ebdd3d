#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core/tools/builtin/builtin_tool.hpp"
#include "web/resolve_public_target.hpp"
#include "web/url.hpp"

namespace nyx::tools::builtin {

// "web_fetch": one public page or PDF, redirects followed hop by hop under
// the URL rules, bodies up to 5 MiB, HTML as Markdown or text, PDF as text,
// one page of characters at a time.
class WebFetchTool final : public BuiltinTool {
 public:
  WebFetchTool() : BuiltinTool("web_fetch") {}
  boost::asio::awaitable<ToolOutput> execute(json::Value arguments, ToolContext context) const override;
};

inline constexpr std::size_t kWebFetchMaxBodyBytes = 5242880;

struct FetchedPage {
  std::string content;
  std::string content_type;  // media type, lower case; empty when absent
  std::string final_url;
  std::string document_kind;  // "html", "pdf" or "text"
};

// The checked target of a direct hop; resolve_public_target unless a test
// pins names of its own.
using FetchTargetResolver =
    std::function<boost::asio::awaitable<std::variant<web::ResolvedTarget, std::string>>(web::Url url)>;

// The request loop of one fetch; index 1 is the failure text.
boost::asio::awaitable<std::variant<FetchedPage, std::string>> fetch_url(web::Url url, std::string format,
                                                                         bool body_only,
                                                                         std::optional<std::string> proxy,
                                                                         FetchTargetResolver resolver = {});

// A failed output for a bad argument: the text, kind invalid argument.
ToolOutput invalid_fetch_argument(std::string message);

}  // namespace nyx::tools::builtin
