/*
 * Converts tool results to and from JSON at two levels. A single part carries a "type" tag that
 * selects how the rest is read, while the field around the parts has no tag and is told apart by
 * its JSON kind, string or array. Reading a field hands its array to the part reader; writing
 * visits the variant and emits the matching form.
 */
#include "core/llm/tool_result_content.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {

// The order matters to from_json: index 0 is read as text, the other as an image.
constexpr std::string_view kVariants[] = {"text", "image"};
constexpr std::string_view kTextFields[] = {"type", "text"};
constexpr std::string_view kImageFields[] = {"type", "source"};
constexpr std::string_view kUntaggedMismatch =
    "data did not match any variant of untagged enum ToolResultContentField";

// Inherits the call operator of each lambda, so std::visit picks the branch by type; an
// alternative that no lambda accepts fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void ToolResultContent::to_json(json::Writer& w) const {
  std::visit(
      Overloaded{
          [&](const Text& t) { w.begin_object().field("type", "text").field("text", t.text).end_object(); },
          [&](const Image& i) {
            w.begin_object().field("type", "image").field("source", i.source).end_object();
          },
      },
      value);
}

json::Value ToolResultContent::to_value() const {
  json::Value v = json::Value::object();
  std::visit(Overloaded{
                 [&](const Text& t) {
                   v["type"] = "text";
                   v["text"] = t.text;
                 },
                 [&](const Image& i) {
                   v["type"] = "image";
                   v["source"] = i.source.to_value();
                 },
             },
             value);
  return v;
}

ToolResultContent ToolResultContent::from_json(const json::Value& v) {
  // The object check comes before the tag lookup, so a wrong kind of value and a missing tag are
  // reported as different errors.
  if (!v.is_object()) throw json::invalid_type(v, "internally tagged enum ToolResultContent");
  auto tag = v.find("type");
  if (tag == v.end()) throw json::missing_field("type");
  switch (json::variant_index(*tag, kVariants)) {
    case 0: {
      json::RecordReader r(v, "struct variant ToolResultContent::Text", kTextFields);
      return Text{r.required<std::string>("text")};
    }
    default: {
      json::RecordReader r(v, "struct variant ToolResultContent::Image", kImageFields);
      return Image{r.required<ImageSource>("source")};
    }
  }
}

std::string ToolResultContentField::as_text() const {
  if (const auto* t = get_if<Text>()) return t->text;
  std::string out;
  bool first = true;
  for (const auto& part : std::get<Parts>(value).parts) {
    if (const auto* t = part.get_if<ToolResultContent::Text>()) {
      // The flag, not out.empty(), decides on the separator, so an empty first text still counts:
      // "" and "a" give "\na".
      if (!first) out += '\n';
      out += t->text;
      first = false;
    }
  }
  return out;
}

void ToolResultContentField::to_json(json::Writer& w) const {
  std::visit(Overloaded{
                 [&](const Text& t) { w.value(t.text); },
                 [&](const Parts& p) { w.value(p.parts); },
             },
             value);
}

json::Value ToolResultContentField::to_value() const {
  if (const auto* t = get_if<Text>()) return json::Value(t->text);
  json::Value v = json::Value::array();
  for (const auto& part : std::get<Parts>(value).parts) v.push_back(part.to_value());
  return v;
}

ToolResultContentField ToolResultContentField::from_json(const json::Value& v) {
  if (v.is_string()) return Text{v.get<std::string>()};
  if (v.is_array()) {
    // Like any untagged form, a part that fails to read only means "not this
    // form"; the reason is not passed on.
    try {
      return Parts{json::from_value<std::vector<ToolResultContent>>(v)};
    } catch (const json::Error&) {
    }
  }
  // Reached by a value that is neither string nor array, such as null, and by an array whose parts
  // did not read.
  throw json::Error(std::string(kUntaggedMismatch));
}

}  // namespace nyx::llm
