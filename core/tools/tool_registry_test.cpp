/*
 * Exercises the registry through its public methods with echo tools in a temporary workspace. The
 * first tests cover who may take or give up a name, the order of listings and the independence of
 * context copies. The rest drive validate_arguments: the shape and limits of its error text, the
 * schema size limit, schemas that do not compile, and whether the cached validator follows the
 * tool currently registered. Log lines are captured and compared as text, so their wording and
 * order are part of what is tested.
 */
#include "core/tools/tool_registry.hpp"

#include <gtest/gtest.h>

#include "base/json/parser.hpp"
#include "base/log.hpp"
#include "core/tools/fake_tool_test_support.hpp"
#include "core/workspace/services.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::tools {
namespace {

using test_support::echo;

// Allows 256 artifacts and 16,777,216 bytes (16 MiB). The tests declare the temporary directory
// before the registry, so the directory is destroyed after it.
std::shared_ptr<ToolRegistry> make_registry(const std::filesystem::path& dir) {
  return ToolRegistry::with_artifact_limits_and_workspace_services(dir, 256, 16'777'216,
                                                                   workspace::WorkspaceServices::local(dir));
}

// Turns captured events into "LEVEL message" strings and checks on the way that each came from the
// registry's own log target.
std::vector<std::string> log_lines(const log::CaptureSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) {
    EXPECT_EQ(e.target, "nyx_code_core::tools::registry");
    out.push_back(std::string(log::level_name(e.level)) + " " + e.message);
  }
  return out;
}

// Follows one name that becomes builtin and one that stays dynamic, then compares the whole log.
// Registering the builtin must win over the earlier dynamic tool, and after that each dynamic
// route must leave it in place.
TEST(ToolRegistry, RegistrationRules) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  auto sink = std::make_shared<log::CaptureSink>();
  // Installed after the registry is built, so only lines logged from here on are compared.
  log::ScopedSink scoped(sink);

  auto dynamic_read = echo("read");
  reg->register_tool(dynamic_read);
  auto builtin_read = echo("read");
  reg->register_builtin(builtin_read);  // replaces the dynamic one silently
  EXPECT_EQ(reg->get("read"), builtin_read);
  reg->register_tool(echo("read"));
  EXPECT_FALSE(reg->unregister("read"));
  EXPECT_EQ(reg->get("read"), builtin_read);
  // This refusal is silent: the expected log below has no line for it, unlike the refusals on
  // either side.
  EXPECT_FALSE(reg->register_if_absent(echo("read")));
  EXPECT_TRUE(reg->register_with_shadow(echo("read")).rejected);

  auto first = echo("mcp__a__b");
  EXPECT_TRUE(reg->register_if_absent(first));
  auto second = echo("mcp__a__b");
  auto shadow = reg->register_with_shadow(second);
  EXPECT_FALSE(shadow.rejected);
  EXPECT_EQ(shadow.replaced, first);
  EXPECT_EQ(reg->register_with_shadow(echo("fresh")).replaced, nullptr);
  EXPECT_TRUE(reg->unregister("mcp__a__b"));
  // Returns false for an unknown name but is still logged, which accounts for the last expected
  // line.
  EXPECT_FALSE(reg->unregister("missing"));

  EXPECT_EQ(log_lines(*sink),
            (std::vector<std::string>{
                "DEBUG Registering tool: read",
                "DEBUG Registering builtin tool: read",
                "WARN Rejected registration of tool 'read': cannot shadow builtin",
                "WARN Rejected unregister of tool 'read': builtin tools cannot be removed through "
                "dynamic unregister",
                "WARN Rejected registration of tool 'read': cannot shadow builtin",
                "DEBUG Registering previously absent dynamic tool: mcp__a__b",
                "DEBUG Registering owned dynamic tool: mcp__a__b",
                "DEBUG Registering owned dynamic tool: fresh",
                "DEBUG Unregistering tool: mcp__a__b",
                "DEBUG Unregistering tool: missing",
            }));
}

// Upper case sorts first because 'S' (0x53) is below 'b' (0x62); "ba" precedes "bash" as its
// prefix, and "bash" precedes "batch" because 's' is below 't'.
TEST(ToolRegistry, ListingIsBytewise) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  EXPECT_TRUE(reg->list().empty());
  EXPECT_TRUE(reg->definitions().empty());
  for (auto n : {"batch", "bash", "Skill", "ba"}) reg->register_tool(echo(n));
  EXPECT_EQ(reg->list(), (std::vector<std::string>{"Skill", "ba", "bash", "batch"}));
  auto defs = reg->definitions();
  ASSERT_EQ(defs.size(), 4u);
  EXPECT_EQ(defs[0].name, "Skill");
  EXPECT_EQ(defs[3].name, "batch");
  EXPECT_EQ(defs[3].description, "echoes batch");
  EXPECT_EQ(defs[3].parameters, json::parse(R"({"type":"object"})"));
}

TEST(ToolRegistry, SharedContextSetters) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  // Taken before the setters run, so it must keep showing neither setting while a later copy shows
  // both.
  auto before = reg->context();
  config::SearchConfig search;
  search.timeout = 99;
  reg->set_search_config(search);
  reg->set_command_env(std::make_shared<const CommandEnv>(CommandEnv{{"A", "1"}}));
  EXPECT_FALSE(before.search_config);
  EXPECT_FALSE(before.command_env);
  auto after = reg->context();
  ASSERT_TRUE(after.search_config && after.command_env);
  EXPECT_EQ(after.search_config->timeout, 99u);
  EXPECT_EQ(after.command_env->at("A"), "1");
}

// A schema of twelve string properties; arguments with numbers break all twelve.
json::Value twelve_strings(int broken) {
  json::Value schema = {{"type", "object"}, {"properties", json::Value::object()}};
  json::Value args = json::Value::object();
  for (int i = 1; i <= 12; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "p%02d", i);
    schema["properties"][key] = {{"type", "string"}};
    // With broken = 8, p01 to p08 get numbers and p09 to p12 get "ok", which makes exactly eight
    // violations.
    args[key] = i <= broken ? json::Value(i) : json::Value("ok");
  }
  return {{"schema", schema}, {"args", args}};
}

TEST(ToolRegistry, ValidationTexts) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  // An unknown tool is not a validation failure here; the execution reports it, so even a bare
  // number as arguments gives no text.
  EXPECT_FALSE(reg->validate_arguments("absent", json::parse("1")));

  // Twelve violations exceed the limit of eight, so eight are listed and a ninth part says that
  // more were omitted. Exactly eight fit, and no such part may appear.
  for (int broken : {12, 8}) {
    SCOPED_TRACE(broken);
    auto fixture = twelve_strings(broken);
    reg->register_tool(echo("t" + std::to_string(broken), fixture["schema"]));
    auto text = reg->validate_arguments("t" + std::to_string(broken), fixture["args"]);
    ASSERT_TRUE(text);
    std::vector<std::string> parts;
    // Splits on the "; " separator. When none is left, e is npos and the substr count runs past
    // the end, which takes the remaining text before the loop stops.
    for (std::size_t s = 0;;) {
      auto e = text->find("; ", s);
      parts.push_back(text->substr(s, e - s));
      if (e == std::string::npos) break;
      s = e + 2;
    }
    ASSERT_EQ(parts.size(), broken == 12 ? 9u : 8u);
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(parts[i].rfind("/p0" + std::to_string(i + 1) + ": ", 0), 0u) << parts[i];
    if (broken == 12) {
      EXPECT_EQ(parts[8], "additional validation errors omitted");
    }
  }

  reg->register_tool(echo("root", {{"type", "object"}}));
  // An array breaks the root type itself. The error then has an empty instance pointer, which is
  // shown as "$" so that the text still names a place.
  auto root = reg->validate_arguments("root", json::parse("[1]"));
  ASSERT_TRUE(root);
  EXPECT_EQ(root->rfind("$: ", 0), 0u) << *root;
  EXPECT_FALSE(reg->validate_arguments("root", json::parse("{}")));

  // An error message longer than the limit is cut on a character boundary.
  json::Value long_enum = {{"enum", json::Value::array({std::string(5000, 'a') + "\xc3\xa9"})}};
  reg->register_tool(echo("long", long_enum));
  auto cut = reg->validate_arguments("long", json::parse("1"));
  ASSERT_TRUE(cut);
  EXPECT_LE(cut->size(), 4096u);
}

TEST(ToolRegistry, SchemaSizeLimitAndInvalidSchema) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  // The bytes the schema takes with an empty description, 34 here. A total of 262,144 therefore
  // needs 262,110 letters, and 'd' is never escaped, so each letter adds exactly one byte.
  const std::size_t frame = std::string(R"({"description":"","type":"object"})").size();
  auto sized = [&](std::size_t total) {
    return json::Value{{"type", "object"}, {"description", std::string(total - frame, 'd')}};
  };
  // The limit itself is allowed and one byte more is refused.
  reg->register_tool(echo("fits", sized(262'144)));
  reg->register_tool(echo("big", sized(262'145)));
  EXPECT_FALSE(reg->validate_arguments("fits", json::parse("{}")));
  // An oversized schema returns before anything is cached, so the second call measures it again
  // and must give the same text.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reg->validate_arguments("big", json::parse("{}")),
              "tool parameter schema exceeds the 262144 byte safety limit");
  }

  reg->register_tool(echo("bad", {{"type", 5}}));
  auto bad = reg->validate_arguments("bad", json::parse("{}"));
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->rfind("tool has an invalid parameter schema: ", 0), 0u) << *bad;
  // The compile failure is cached as text, so asking again repeats it word for word.
  EXPECT_EQ(reg->validate_arguments("bad", json::parse("{}")), bad);
  // A changed schema is compiled afresh.
  reg->register_tool(echo("bad", {{"type", "string"}}));
  EXPECT_FALSE(reg->validate_arguments("bad", json::parse(R"("s")")));
  // A remote reference is never fetched: the schema is refused instead.
  reg->register_tool(echo("remote", {{"$ref", "http://127.0.0.1:1/schema.json"}}));
  auto remote = reg->validate_arguments("remote", json::parse("{}"));
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->rfind("tool has an invalid parameter schema: ", 0), 0u);
}

// A tool that hands out one shared schema value, as the built-in ones do.
class SharedSchemaTool : public test_support::EchoTool {
 public:
  // The base is initialized first and receives the schema as an lvalue, so the value is still
  // intact when it is moved into schema_.
  SharedSchemaTool(std::string name, json::Value schema)
      : EchoTool(std::move(name), schema), schema_(std::move(schema)) {}
  // Returning the stored value lets validate_arguments recognize it by address and skip
  // serializing the schema.
  json::SharedValue shared_parameters() const override { return schema_; }

 private:
  json::SharedValue schema_;
};

// Changes the schema behind one name between calls. A cache that trusted the name alone would go
// on applying the validator of a tool that is no longer registered.
TEST(ToolRegistry, SharedSchemaValidationFollowsTheToolRegistered) {
  testing::TempDir dir;
  auto reg = make_registry(dir.path());
  const json::Value strings = {{"type", "object"}, {"properties", {{"p", {{"type", "string"}}}}}};
  const json::Value numbers = {{"type", "object"}, {"properties", {{"p", {{"type", "number"}}}}}};
  // The description alone fills the limit, so the braces, keys and type push the serialized schema
  // over it.
  const json::Value too_big = {{"type", "object"}, {"description", std::string(262'144, 'd')}};
  const std::string limit = "tool parameter schema exceeds the 262144 byte safety limit";
  struct Step {
    const json::Value* schema;  // registered afresh under "t" when set
    const char* args;
    std::optional<std::string> verdict;  // the expected text, or valid
  };
  // Steps with a null schema call the same tool again and so take the cached path. The oversized
  // schema is never cached, so the last step finds the entry for numbers still there and must
  // replace it with one for strings.
  const std::vector<Step> steps = {
      {&strings, R"({"p":"a"})", std::nullopt},
      {nullptr, R"({"p":1})", "/p: "},
      {nullptr, R"({"p":"b"})", std::nullopt},
      // The same name with another schema: the old value is gone, the new
      // one may sit where it was.
      {&numbers, R"({"p":"a"})", "/p: "},
      {nullptr, R"({"p":1})", std::nullopt},
      {&too_big, "{}", limit},
      {nullptr, "{}", limit},
      {&strings, R"({"p":1})", "/p: "},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    if (steps[i].schema) reg->register_tool(std::make_shared<SharedSchemaTool>("t", *steps[i].schema));
    const auto verdict = reg->validate_arguments("t", json::parse(steps[i].args));
    if (!steps[i].verdict) {
      EXPECT_EQ(verdict, std::nullopt);
    } else {
      ASSERT_TRUE(verdict);
      // Only the start is compared, so "/p: " checks the location without depending on the
      // validator's wording.
      EXPECT_EQ(verdict->rfind(*steps[i].verdict, 0), 0u) << *verdict;
    }
  }
}

}  // namespace
}  // namespace nyx::tools
