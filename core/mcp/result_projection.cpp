/*
 * Turns the result of one MCP tool call into a ToolOutput. The item count and the JSON sizes are
 * checked first, so a result that fails them stores no file. The items are then walked in order,
 * and each adds to one shared accumulator of text, attachments, stored files and summaries. Base64
 * data passes through decode_bounded, which charges a total kept for the whole call, and then
 * through materialize_artifact. An error halfway throws away the output but leaves the files
 * already stored.
 */
#include "core/mcp/result_projection.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/error.hpp"
#include "base/json/writer.hpp"
#include "base/text/trim.hpp"
#include "core/mcp/result_artifacts.hpp"

namespace nyx::mcp {

namespace asio = boost::asio;

namespace {

// Each item adds exactly one content entry, hence the reserve, but a resource with both text and a
// blob adds two text parts. decoded_bytes must live across items: 15, 15 and 3 MiB only break the
// 32 MiB limit at the third.
struct ToolResultProjection {
  explicit ToolResultProjection(std::size_t items) { content.reserve(items); }

  std::vector<std::string> text_parts;
  std::vector<llm::Attachment> attachments;
  std::vector<json::Value> artifacts;
  std::vector<json::Value> content;
  std::uint64_t decoded_bytes = 0;
};

// No parts give an empty string, and an empty part still gets its newline.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\n';
    out += parts[i];
  }
  return out;
}

}  // namespace

void validate_json_size(std::string_view field, const std::optional<json::Value>& value,
                        std::uint64_t limit) {
  if (!value) return;
  std::string text;
  try {
    text = json::to_string(*value);
  } catch (const std::exception& e) {
    throw Error(fmt::format("failed to encode MCP {} for bounded projection", field), e);
  }
  // A text of exactly `limit` bytes passes.
  if (text.size() > limit) {
    throw Error(fmt::format("MCP {} exceeds the {} MiB projection limit", field, limit / 1'048'576));
  }
}

bool model_image_mime_type(std::string_view media_type) {
  // Without a ';' find gives npos and substr keeps the whole text; "image/png; q=1" is cut to
  // "image/png".
  auto essence = text::trim(media_type.substr(0, media_type.find(';')));
  return essence == "image/png" || essence == "image/jpeg" || essence == "image/gif" ||
         essence == "image/webp";
}

// The parameters are taken by value so that the coroutine owns them while it is suspended in
// materialize_artifact.
asio::awaitable<tools::ToolOutput> project_tool_result(std::string tool_name, CallToolResult result,
                                                       tools::ToolContext context) {
  if (result.content.size() > kMaxResultContentItems) {
    throw Error(fmt::format("MCP tool returned {} content items; the limit is {}", result.content.size(),
                            kMaxResultContentItems));
  }
  validate_json_size("structuredContent", result.structured_content, kMaxStructuredContentBytes);
  validate_json_size("_meta", result.meta, kMaxResultMetaBytes);

  ToolResultProjection p(result.content.size());
  for (auto& item : result.content) {
    if (auto* text = std::get_if<ToolContent::Text>(&item.value)) {
      // The size must be read before the next line moves the text away.
      p.content.push_back({{"type", "text"}, {"bytes", text->text.size()}});
      p.text_parts.push_back(std::move(text->text));
    } else if (auto* image = std::get_if<ToolContent::Image>(&item.value)) {
      std::string bytes = decode_bounded(image->data, p.decoded_bytes);
      // Taken now because the bytes are moved into materialize_artifact below; the attachment
      // needs its own copy for the same reason.
      const std::uint64_t size = bytes.size();
      const bool attached = model_image_mime_type(image->mime_type);
      if (attached) p.attachments.push_back({bytes, image->mime_type});
      auto artifact = co_await materialize_artifact(tool_name, image->mime_type, std::move(bytes), context);
      p.text_parts.push_back(
          fmt::format("[Image: {}, {} bytes, artifact: {}]", image->mime_type, size, artifact.path.string()));
      p.content.push_back({{"type", "image"},
                           {"mimeType", image->mime_type},
                           {"bytes", size},
                           {"sha256", artifact.sha256},
                           {"path", artifact.path.string()},
                           {"attachedToModel", attached}});
      p.artifacts.push_back(artifact.value("image", std::nullopt));
    } else {
      // Whatever is neither text nor image must be a resource; std::get throws otherwise.
      auto& resource = std::get<ToolContent::Resource>(item.value).resource;
      json::Value summary = {
          {"type", "resource"},
          {"uri", resource.uri},
          {"mimeType", resource.mime_type ? json::Value(*resource.mime_type) : json::Value()},
          {"hasText", resource.text.has_value()},
          {"hasBlob", resource.blob.has_value()}};
      if (resource.text) {
        summary["textBytes"] = resource.text->size();
        p.text_parts.push_back(*resource.text);
      }
      if (!resource.blob) {
        // The bare URI line stands in only when there is neither text nor blob, so that the item
        // still shows up in the output.
        if (!resource.text) p.text_parts.push_back(fmt::format("[Resource: {}]", resource.uri));
      } else {
        std::string bytes = decode_bounded(*resource.blob, p.decoded_bytes);
        const std::uint64_t size = bytes.size();
        // The fallback type names the file and the text line, while the summary keeps a null
        // mimeType.
        std::string media_type = resource.mime_type.value_or("application/octet-stream");
        const bool attached = model_image_mime_type(media_type);
        if (attached) p.attachments.push_back({bytes, media_type});
        auto artifact = co_await materialize_artifact(tool_name, media_type, std::move(bytes), context);
        p.text_parts.push_back(fmt::format("[Resource: {}, {}, {} bytes, artifact: {}]", resource.uri,
                                           media_type, size, artifact.path.string()));
        summary["blobBytes"] = size;
        summary["sha256"] = artifact.sha256;
        summary["path"] = artifact.path.string();
        summary["attachedToModel"] = attached;
        p.artifacts.push_back(artifact.value("resource", resource.uri));
      }
      p.content.push_back(std::move(summary));
    }
  }
  // Structured content becomes the text only if no item produced a part; even one empty text item
  // prevents it.
  if (p.text_parts.empty() && result.structured_content) {
    try {
      p.text_parts.push_back(json::to_string_pretty(*result.structured_content));
    } catch (const std::exception& e) {
      throw Error("failed to format MCP structured content", e);
    }
  }

  // Absent or empty fields are left out, but isError is written for every result.
  json::Value mcp = json::Value::object();
  if (result.structured_content) mcp["structuredContent"] = *result.structured_content;
  if (result.meta) mcp["_meta"] = *result.meta;
  if (!p.content.empty()) mcp["content"] = std::move(p.content);
  if (!p.artifacts.empty()) mcp["artifacts"] = std::move(p.artifacts);
  mcp["isError"] = result.is_error;

  tools::ToolOutput out;
  out.content = joined(p.text_parts);
  out.attachments = std::move(p.attachments);
  out.metadata = json::Value{{"mcp", std::move(mcp)}};
  // An error reported by the tool is still projected in full and only clears the success flag.
  out.success = !result.is_error;
  co_return out;
}

}  // namespace nyx::mcp
