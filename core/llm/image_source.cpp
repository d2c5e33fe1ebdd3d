/*
 * Converts the image record to and from JSON, taking its three strings as they stand without
 * decoding the data.
 */
#include "core/llm/image_source.hpp"

#include <string_view>

#include "base/json/record_reader.hpp"

namespace nyx::llm {
namespace {
constexpr std::string_view kFields[] = {"type", "media_type", "data"};
}  // namespace

// Writes type, media_type, data in that order, whereas the object from to_value comes out with
// sorted keys.
void ImageSource::to_json(json::Writer& w) const {
  w.begin_object().field("type", type).field("media_type", media_type).field("data", data).end_object();
}

json::Value ImageSource::to_value() const {
  json::Value v = json::Value::object();
  v["type"] = type;
  v["media_type"] = media_type;
  v["data"] = data;
  return v;
}

ImageSource ImageSource::from_json(const json::Value& v) {
  // A missing field is an error, even when its value could be empty.
  json::RecordReader r(v, "struct ImageSource", kFields);
  return ImageSource{r.required<std::string>("type"), r.required<std::string>("media_type"),
                     r.required<std::string>("data")};
}

}  // namespace nyx::llm
