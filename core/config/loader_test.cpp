/*
 * Checks how QON text and files become a CodeConfig, and how llm_config derives the settings of
 * one model from it. The RealisticConfig tests share one large sample, whose env() calls read
 * variables that the fixture sets before each test. The remaining tests use short texts, many of
 * them in tables whose rows pair a text with a check or an expected message. Error messages are
 * compared in full, so rewording one in the loader or the parser means changing it here too.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "base/log.hpp"
#include "core/config/code_config.hpp"
#include "core/error/code_error.hpp"
#include "testing/temp_dir.hpp"

namespace nyx::config {
namespace {

using mcp::McpServerConfig;
using mcp::McpTransportConfig;

// Gives the message of the CodeError thrown by the load, or a marker text if nothing is thrown, so
// that a load which wrongly succeeds shows up as a mismatch in the caller's comparison. The error
// kind is checked here once for all callers.
std::string load_error(std::string_view text) {
  try {
    CodeConfig::from_qon(text);
  } catch (const error::CodeError& e) {
    EXPECT_EQ(e.kind(), error::CodeError::Kind::Config);
    return e.message();
  }
  return "<no error>";
}

// Does the same for a load from disk, where messages also carry the path.
std::string file_error(const std::filesystem::path& path) {
  try {
    CodeConfig::from_file(path);
  } catch (const error::CodeError& e) {
    EXPECT_EQ(e.kind(), error::CodeError::Kind::Config);
    return e.message();
  }
  return "<no error>";
}

// The function expected() below repeats this content by hand, so a change to one needs the same
// change in the other. The sample mixes forms that must lead to the same kind of record: api_key
// and apiKey, a transport given as an attribute and as a nested block, and single paths next to
// lists of paths. Its env() calls are resolved during the load, so the variables must be set by
// then.
constexpr std::string_view kAgentQon = R"(# A complete agent configuration.
default_model = "openai/gpt-4o"
max_tool_rounds = 40
llm_api_timeout_ms = 90000
thinking_budget = 2048
storage_backend = "Memory"
sessions_dir = "/var/lib/agent/sessions"
memory_dir = "/var/lib/agent/memory"
skills = ["./skills", "~/.agent/skills"]
agent_dirs = "./agents"
os = "  http://os.local:9000  "

providers "openai" {
  api_key = env("NYX_CFG_TEST_OPENAI_KEY")
  base_url = "https://llm.example.com"
  headers = { X_Team = "core" }

  models "gpt-4o" {
    name = "GPT-4o"
    family = "gpt"
    attachment = true
    modalities = { input = ["text", "image"], output = ["text"] }
    cost = { input = 2.5, output = 10, cache_read = 1.25 }
    limit = { context = 128000, output = 16384 }
  }

  models "o3" {
    reasoning = true
    temperature = false
    api_key = env("NYX_CFG_TEST_O3_KEY")
    headers = { X_Team = "research", X_Tier = "high" }
    limit = { output = 5e9 }
  }
}

providers "anthropic" {
  apiKey = env("NYX_CFG_TEST_ANTHROPIC_KEY")
  models "claude-sonnet" {
    releaseDate = "2025-05-14"
    reasoning = true
  }
}

mcp_servers "files" {
  transport = "stdio"
  command = "npx"
  args = ["-y", "files-server", "/work"]
  env = { LOG_LEVEL = "debug" }
}

mcp_servers "docs" {
  transport = "http"
  url = "http://127.0.0.1:8931"
  headers = { Authorization = env("NYX_CFG_TEST_DOCS_TOKEN") }
  tool_timeout_secs = 15
}

mcp_servers "tracker" {
  enabled = false
  transport { type = "streamable-http", url = "http://127.0.0.1:8932/mcp" }
  oauth {
    auth_url = "https://auth.example.com/authorize"
    token_url = "https://auth.example.com/token"
    client_id = "agent"
    client_secret = env("NYX_CFG_TEST_CLIENT_SECRET")
    scopes = ["read", "write"]
    redirect_uri = "http://127.0.0.1:1/callback"
  }
}

queue {
  query_max_concurrency = 8
  enable_dlq = true
  dlq_max_size = 50
  default_timeout_ms = 120000
  storage_path = "/var/lib/agent/queue"
  lane_handlers {
    execute { mode = "external", timeout_ms = 30000 }
    generate { mode = "Hybrid", timeout_ms = 1000 }
  }
  lane_timeouts = { query = 5000 }
}

memory {
  max_short_term = 200
  llm_extraction = false
  relevance { decay_days = 14 }
  prune { max_items = 5000, max_age_days = 30 }
}

auto_delegation {
  enabled = true
  max_tasks = 6
  min_confidence = 0.8
}
auto_parallel = false

search {
  timeout = 15
  health { max_failures = 2, suspend_seconds = 120 }
  engine "duckduckgo" { weight = 1.5 }
  engine "wikipedia" { enabled = false }
  headless {
    backend = "chrome"
    max_tabs = 6
    chrome_path = "/usr/bin/chromium"
    launch_args = ["--no-sandbox"]
  }
}

document_parser {
  max_file_size_mb = 25
  ocr { model = "vision-1", api_key = env("NYX_CFG_TEST_OCR_KEY") }
}
)";

// Environment variables belong to the whole process, so the fixture sets them before each test and
// removes them afterwards; otherwise values would leak into tests that run later.
class RealisticConfig : public ::testing::Test {
 protected:
  // The OCR variable is removed rather than set, so a value inherited from the surrounding
  // environment cannot alter the result. This gives the sample one key whose variable is missing.
  void SetUp() override {
    ::setenv("NYX_CFG_TEST_OPENAI_KEY", "sk-openai", 1);
    ::setenv("NYX_CFG_TEST_O3_KEY", "sk-o3", 1);
    ::setenv("NYX_CFG_TEST_ANTHROPIC_KEY", "sk-ant", 1);
    ::setenv("NYX_CFG_TEST_DOCS_TOKEN", "Bearer docs", 1);
    ::setenv("NYX_CFG_TEST_CLIENT_SECRET", "client-secret", 1);
    ::unsetenv("NYX_CFG_TEST_OCR_KEY");
  }
  void TearDown() override {
    // The OCR variable is not listed, because SetUp has already removed it.
    for (const char* name : {"NYX_CFG_TEST_OPENAI_KEY", "NYX_CFG_TEST_O3_KEY", "NYX_CFG_TEST_ANTHROPIC_KEY",
                             "NYX_CFG_TEST_DOCS_TOKEN", "NYX_CFG_TEST_CLIENT_SECRET"}) {
      ::unsetenv(name);
    }
  }

  // Members not assigned here keep their start values, so the comparison also proves that the
  // loader leaves alone what the sample does not mention.
  static CodeConfig expected() {
    CodeConfig c;
    c.default_model = "openai/gpt-4o";
    c.max_tool_rounds = 40;
    c.llm_api_timeout_ms = 90000;
    c.thinking_budget = 2048;
    c.storage_backend = StorageBackend::Memory;
    c.sessions_dir = "/var/lib/agent/sessions";
    c.memory_dir = "/var/lib/agent/memory";
    c.skill_dirs = {"./skills", "~/.agent/skills"};
    // The sample gives a single string here, which must become a list of one path.
    c.agent_dirs = {"./agents"};
    // The blanks around the address in the sample are trimmed away.
    c.os = OsConfig{"http://os.local:9000"};

    ModelConfig gpt;
    gpt.id = "gpt-4o";
    gpt.name = "GPT-4o";
    gpt.family = "gpt";
    gpt.attachment = true;
    gpt.modalities = {{"text", "image"}, {"text"}};
    // The order is input, output, cache read, cache write; the sample names no cache write cost,
    // so the last stays 0.
    gpt.cost = {2.5, 10, 1.25, 0};
    // Context comes first, then output, whichever order the text uses.
    gpt.limit = {128000, 16384};
    ModelConfig o3;
    o3.id = o3.name = "o3";
    o3.reasoning = true;
    o3.temperature = false;
    o3.api_key = "sk-o3";
    // Only the model's own headers belong here. The provider's X_Team = core is not mixed in at
    // load time; llm_config does that later.
    o3.headers = {{"X_Team", "research"}, {"X_Tier", "high"}};
    // The sample asks for 5e9, which is above the largest u32 and is therefore clamped to it.
    o3.limit.output = 4294967295u;
    ProviderConfig openai;
    openai.name = "openai";
    openai.api_key = "sk-openai";
    openai.base_url = "https://llm.example.com";
    openai.headers = {{"X_Team", "core"}};
    openai.models = {gpt, o3};
    ModelConfig claude;
    claude.id = claude.name = "claude-sonnet";
    claude.release_date = "2025-05-14";
    claude.reasoning = true;
    ProviderConfig anthropic;
    anthropic.name = "anthropic";
    anthropic.api_key = "sk-ant";
    anthropic.models = {claude};
    // Vectors compare in order, so the providers must stand as they do in the text.
    c.providers = {openai, anthropic};

    // Sets only name and transport; the other members keep their start values unless a line below
    // changes them.
    auto server = [](std::string name, McpTransportConfig transport) {
      McpServerConfig s;
      s.name = std::move(name);
      s.transport = std::move(transport);
      return s;
    };
    McpServerConfig files =
        server("files", {McpTransportConfig::Stdio{"npx", {"-y", "files-server", "/work"}}});
    files.env = {{"LOG_LEVEL", "debug"}};
    McpServerConfig docs = server(
        "docs", {McpTransportConfig::Http{"http://127.0.0.1:8931", {{"Authorization", "Bearer docs"}}}});
    docs.tool_timeout_secs = 15;
    // The sample writes this transport as a nested block with a type, whereas the other two
    // servers use an attribute beside command or url.
    McpServerConfig tracker =
        server("tracker", {McpTransportConfig::StreamableHttp{"http://127.0.0.1:8932/mcp", {}}});
    tracker.enabled = false;
    // The sample has six OAuth attributes and nothing for the last member, which stays empty.
    tracker.oauth = mcp::OAuthConfig{"https://auth.example.com/authorize",
                                     "https://auth.example.com/token",
                                     "agent",
                                     "client-secret",
                                     {"read", "write"},
                                     "http://127.0.0.1:1/callback",
                                     std::nullopt};
    c.mcp_servers = {files, docs, tracker};

    queue::SessionQueueConfig q;
    // Of the four concurrency limits the sample sets only the query one. The values 4, 4 and 2 for
    // the others are what a queue block must yield when it leaves them out.
    q.control_max_concurrency = 4;
    q.query_max_concurrency = 8;
    q.execute_max_concurrency = 4;
    q.generate_max_concurrency = 2;
    q.enable_dlq = true;
    q.dlq_max_size = 50;
    q.default_timeout_ms = 120000;
    q.storage_path = "/var/lib/agent/queue";
    // Handlers come from nested blocks, while the timeouts below come from an object. The sample
    // writes "external" in lower case and "Hybrid" with a capital, and both must be recognised.
    q.lane_handlers = {{queue::SessionLane::Execute, {queue::TaskHandlerMode::External, 30000}},
                       {queue::SessionLane::Generate, {queue::TaskHandlerMode::Hybrid, 1000}}};
    q.lane_timeouts = {{queue::SessionLane::Query, 5000}};
    c.queue = q;

    memory::MemoryConfig m;
    m.max_short_term = 200;
    m.llm_extraction = false;
    m.relevance.decay_days = 14;
    // The sample gives 5000 and 30; 0.5 is the value expected when the prune block does not name
    // the third setting.
    m.prune_policy = memory::PrunePolicy{5000, 30, 0.5f};
    c.memory = m;

    // The false flag comes from the top-level auto_parallel = false, which stands outside the
    // auto_delegation block and is copied into it once all blocks are applied.
    c.auto_delegation = {true, false, true, 0.8f, 6};
    c.auto_parallel = false;

    SearchConfig s;
    s.timeout = 15;
    s.health = SearchHealthConfig{2, 120};
    // The first engine gives only a weight and the second only the enabled flag, so true and 1.0
    // are the values expected where the text is silent.
    s.engine = {{"duckduckgo", {true, 1.5, std::nullopt}}, {"wikipedia", {false, 1.0, std::nullopt}}};
    s.headless =
        HeadlessConfig{BrowserBackend::Chrome, 6, "/usr/bin/chromium", {"--no-sandbox"}, std::nullopt};
    c.search = s;

    DocumentParserConfig d;
    d.max_file_size_mb = 25;
    // The ocr block still produces a record although the variable for its key is unset; only the
    // model is filled in.
    d.ocr = DocumentOcrConfig{};
    d.ocr->model = "vision-1";
    c.document_parser = d;
    return c;
  }
};

// Uses a real file, so reading, parsing and applying the blocks are covered in one pass.
TEST_F(RealisticConfig, LoadsFromFile) {
  testing::TempDir dir;
  auto path = dir.write("agent.qon", kAgentQon);
  CodeConfig c = CodeConfig::from_file(path);
  CodeConfig want = expected();
  // Field by field first, for readable failures.
  EXPECT_EQ(c.providers, want.providers);
  EXPECT_EQ(c.mcp_servers, want.mcp_servers);
  EXPECT_EQ(c.queue, want.queue);
  EXPECT_EQ(c.memory, want.memory);
  EXPECT_EQ(c.search, want.search);
  EXPECT_EQ(c.document_parser, want.document_parser);
  EXPECT_EQ(c.auto_delegation, want.auto_delegation);
  // Also covers settings not compared above, such as the directories, the storage backend and the
  // os address.
  EXPECT_EQ(c, want);
}

TEST_F(RealisticConfig, ModelSettings) {
  CodeConfig c = CodeConfig::from_qon(kAgentQon);

  auto gpt = c.llm_config("openai", "gpt-4o");
  ASSERT_TRUE(gpt.has_value());
  // The expected values come from three levels: the timeout from the top level, the key, URL and
  // headers from the provider, and the token limit from the model.
  llm::LlmConfig want_gpt("openai", "gpt-4o", "sk-openai");
  want_gpt.base_url = "https://llm.example.com";
  want_gpt.headers = {{"X_Team", "core"}};
  want_gpt.api_timeout_ms = 90000;
  want_gpt.max_tokens = 16384;
  EXPECT_EQ(*gpt, want_gpt);  // no reasoning: the thinking budget stays behind

  auto o3 = c.llm_config("openai", "o3");
  ASSERT_TRUE(o3.has_value());
  EXPECT_EQ(o3->api_key, "sk-o3");
  // X_Team is in both header maps and the model's value wins; X_Tier exists only on the model and
  // is added.
  EXPECT_EQ(o3->headers, (std::map<std::string, std::string>{{"X_Team", "research"}, {"X_Tier", "high"}}));
  // This model is marked as reasoning, so the top-level budget of 2048 is passed on, unlike for
  // the model above.
  EXPECT_EQ(o3->thinking_budget, 2048u);
  EXPECT_EQ(o3->max_tokens, 4294967295u);
  EXPECT_TRUE(o3->disable_temperature);

  // Covers absent settings: this model has no output limit, and neither it nor its provider has a
  // base URL or headers, so the fields must stay empty rather than hold zero or blank text.
  auto claude = c.llm_config("anthropic", "claude-sonnet");
  ASSERT_TRUE(claude.has_value());
  EXPECT_FALSE(claude->max_tokens.has_value());
  EXPECT_FALSE(claude->base_url.has_value());
  EXPECT_TRUE(claude->headers.empty());

  EXPECT_FALSE(c.llm_config("anthropic", "gpt-4o").has_value());  // another provider's model
  // Names are compared exactly, so a difference in letter case finds nothing.
  EXPECT_FALSE(c.llm_config("OpenAI", "gpt-4o").has_value());
  EXPECT_FALSE(c.llm_config("openai", "gpt-5").has_value());
}

TEST_F(RealisticConfig, DebugFormsHideSecrets) {
  CodeConfig c = CodeConfig::from_qon(kAgentQon);
  std::string all;
  for (const auto& p : c.providers) all += p.debug_string();
  for (const auto& s : c.mcp_servers) all += s.debug_string();
  all += c.llm_config("openai", "o3")->debug_string();
  // The last entry is a header value rather than a key: header values must not show up in debug
  // output either.
  for (const char* secret : {"sk-openai", "sk-o3", "sk-ant", "Bearer docs", "client-secret", "research"}) {
    EXPECT_EQ(all.find(secret), std::string::npos) << secret;
  }
  // Guards against passing with empty output, since the searches above would also find nothing in
  // an empty string.
  EXPECT_NE(all.find("gpt-4o"), std::string::npos);
}

TEST(LlmConfigFromProviders, KeysHeadersAndDuplicates) {
  ::unsetenv("NYX_CFG_TEST_UNSET");
  // The model "plain" has no settings and must inherit the provider's, while "own" overrides each
  // of them. The name "p" is used twice, and the last provider has a key whose variable is unset.
  auto c = CodeConfig::from_qon(R"(
    providers "p" {
      api_key = "provider-key"
      session_id_header = "X-Session"
      models "plain" {}
      models "own" { api_key = "model-key", base_url = "http://m", session_id_header = "X-Model-Session" }
    }
    providers "p" { api_key = "second", models "only-second" {} }
    providers "nokey" { api_key = env("NYX_CFG_TEST_UNSET"), models "m" {} }
  )");
  auto plain = c.llm_config("p", "plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->api_key, "provider-key");
  EXPECT_EQ(plain->session_id_header, "X-Session");
  // This text sets no top-level timeout, so none may be invented.
  EXPECT_FALSE(plain->api_timeout_ms);
  auto own = c.llm_config("p", "own");
  ASSERT_TRUE(own);
  EXPECT_EQ(own->api_key, "model-key");
  EXPECT_EQ(own->base_url, "http://m");
  // The model's own session header must win, just as its key and URL do.
  EXPECT_EQ(own->session_id_header, "X-Model-Session");
  // Only the first provider of a name is searched.
  EXPECT_FALSE(c.llm_config("p", "only-second"));
  // Provider and model exist, but no key is set anywhere.
  EXPECT_FALSE(c.llm_config("nokey", "m"));
}

TEST(CodeConfigLoad, EmptyTextGivesStartValues) {
  CodeConfig c = CodeConfig::from_qon("");
  EXPECT_EQ(c, CodeConfig{});
  EXPECT_TRUE(c.providers.empty());
  EXPECT_EQ(c.storage_backend, StorageBackend::File);
  EXPECT_FALSE(c.auto_delegation.enabled);
  // This flag starts as true even though delegation itself starts disabled.
  EXPECT_TRUE(c.auto_delegation.auto_parallel);
  // Comments and blank lines produce no blocks, so the result equals that of empty text.
  EXPECT_EQ(CodeConfig::from_qon("# only a comment\n\n"), CodeConfig{});
}

TEST(CodeConfigLoad, TopLevelSettings) {
  ::setenv("NYX_CFG_TEST_VAR_NAME", "NYX_CFG_TEST_VALUE", 1);
  ::setenv("NYX_CFG_TEST_VALUE", "resolved", 1);
  // A failing ASSERT inside a check returns from that lambda only. It ends the row, and the loop
  // goes on with the next one.
  struct Case {
    const char* text;
    std::function<void(const CodeConfig&)> check;
  };
  // Rows with two assignments show whether the later one replaces the earlier or is ignored as
  // unusable. The number 1e400 is beyond the range of a double and must clamp to the largest u64.
  // In the memoryDir row the inner env() yields the text NYX_CFG_TEST_VALUE, and the outer one
  // reads the variable of that name and yields "resolved".
  const Case cases[] = {
      {R"(default_model = "a/b")", [](auto& c) { EXPECT_EQ(c.default_model, "a/b"); }},
      {R"(default_model "a/b" { default_model = "x/y" })",
       [](auto& c) { EXPECT_EQ(c.default_model, "a/b"); }},
      {R"(default_model { default_model = "x/y" })", [](auto& c) { EXPECT_EQ(c.default_model, "x/y"); }},
      {R"(storage_backend = "MEMORY")",
       [](auto& c) { EXPECT_EQ(c.storage_backend, StorageBackend::Memory); }},
      {R"(storage_backend = "Custom")",
       [](auto& c) { EXPECT_EQ(c.storage_backend, StorageBackend::Custom); }},
      {"storage_backend = \"memory\"\nstorage_backend = \"s3\"",
       [](auto& c) { EXPECT_EQ(c.storage_backend, StorageBackend::File); }},
      {"storage_backend = \"memory\"\nstorage_backend = \"\"",
       [](auto& c) { EXPECT_EQ(c.storage_backend, StorageBackend::File); }},
      {"storage_backend = \"memory\"\nstorage_backend = 1",
       [](auto& c) { EXPECT_EQ(c.storage_backend, StorageBackend::Memory); }},
      {"max_tool_rounds = 2.9", [](auto& c) { EXPECT_EQ(c.max_tool_rounds, 2u); }},
      {"max_tool_rounds = -1", [](auto& c) { EXPECT_FALSE(c.max_tool_rounds); }},
      {"max_tool_rounds = \"5\"", [](auto& c) { EXPECT_FALSE(c.max_tool_rounds); }},
      {"max_tool_rounds = 1e400", [](auto& c) { EXPECT_EQ(c.max_tool_rounds, UINT64_MAX); }},
      {"max_parallel_tasks = 3", [](auto& c) { EXPECT_EQ(c.max_parallel_tasks, 3u); }},
      {"model_api_timeout_ms = 5000", [](auto& c) { EXPECT_EQ(c.llm_api_timeout_ms, 5000u); }},
      {"api_timeout_ms = 7000", [](auto& c) { EXPECT_EQ(c.llm_api_timeout_ms, 7000u); }},
      {"skills = \"one\"",
       [](auto& c) { EXPECT_EQ(c.skill_dirs, std::vector<std::filesystem::path>{"one"}); }},
      {"skill_dirs = [\"a\", 1, \"b\"]",
       [](auto& c) {
         // The number in the list is dropped, and the strings around it keep their order.
         EXPECT_EQ(c.skill_dirs, (std::vector<std::filesystem::path>{"a", "b"}));
       }},
      {"skills = [\"a\"]\nskill_dirs = []", [](auto& c) { EXPECT_TRUE(c.skill_dirs.empty()); }},
      {"skills = [\"a\"]\nskills = 5", [](auto& c) { EXPECT_EQ(c.skill_dirs.size(), 1u); }},
      {"auto_parallel = false\nauto_delegation { auto_parallel = true }",
       [](auto& c) {
         // The block says true and comes later, yet the top-level false wins because from_qon
         // copies it in after the last block.
         EXPECT_FALSE(c.auto_delegation.auto_parallel);
         EXPECT_EQ(c.auto_parallel, false);
       }},
      {"auto_parallel_enabled = false", [](auto& c) { EXPECT_FALSE(c.auto_delegation.auto_parallel); }},
      {R"(os = "   ")", [](auto& c) { EXPECT_FALSE(c.os); }},
      {"os = \" \u3000host:1\u00a0 \"", [](auto& c) { EXPECT_EQ(c.os, OsConfig{"host:1"}); }},
      {R"(os "label" { address = "ignored" })", [](auto& c) { EXPECT_EQ(c.os, OsConfig{"label"}); }},
      {R"(os { base_url = "http://b" })", [](auto& c) { EXPECT_EQ(c.os, OsConfig{"http://b"}); }},
      {R"(memoryDir = env(env("NYX_CFG_TEST_VAR_NAME")))",
       [](auto& c) { EXPECT_EQ(c.memory_dir, "resolved"); }},
      {R"(storage_url = "s3://bucket/prefix")",
       [](auto& c) { EXPECT_EQ(c.storage_url, "s3://bucket/prefix"); }},
      {R"(Default_Model = "a/b")", [](auto& c) { EXPECT_FALSE(c.default_model); }},
      {R"(unknown { x = 1 })", [](auto& c) { EXPECT_EQ(c, CodeConfig{}); }},
      {"memory { max_working = 3 }\nmemory { max_short_term = 7 }",
       [](auto& c) {
         // Has to be an ASSERT: the lines below dereference the optional.
         ASSERT_TRUE(c.memory);
         // Set by the first block and kept by the second, because the record so far is handed to
         // the block parser.
         EXPECT_EQ(c.memory->max_working, 3u);
         EXPECT_EQ(c.memory->max_short_term, 7u);
       }},
      {"search { timeout = 3 }\nsearch { health {} }",
       [](auto& c) {
         ASSERT_TRUE(c.search);
         EXPECT_EQ(c.search->timeout, 10u);  // a later block replaces the record
         // An empty health block is enough to create the record.
         EXPECT_TRUE(c.search->health);
       }},
      {R"(documentParser { enabled = false })",
       [](auto& c) {
         ASSERT_TRUE(c.document_parser);
         EXPECT_FALSE(c.document_parser->enabled);
       }},
      {R"(providers "p" { models = "m" })",
       [](auto& c) {
         ASSERT_EQ(c.providers.size(), 1u);
         // An attribute named models is not a nested block, so the provider is kept without a
         // model.
         EXPECT_TRUE(c.providers[0].models.empty());
       }},
      // Two spellings of one text setting: the one written later wins.
      {R"(providers "p" { api_key = "first", apiKey = "second", models "m" { baseUrl = "a", base_url = "b" } })",
       [](auto& c) {
         EXPECT_EQ(c.providers.at(0).api_key, "second");
         EXPECT_EQ(c.providers.at(0).models.at(0).base_url, "b");
       }},
      {R"(providers "p" "extra" { api_key = env("NYX_CFG_TEST_UNSET") })",
       [](auto& c) {
         ASSERT_EQ(c.providers.size(), 1u);
         // Only the first label is used as the name; further labels are ignored.
         EXPECT_EQ(c.providers[0].name, "p");
         // An unset variable must leave the key absent, not set to an empty string, so that
         // llm_config can report that there is none.
         EXPECT_FALSE(c.providers[0].api_key);
       }},
  };
  ::unsetenv("NYX_CFG_TEST_UNSET");
  for (const auto& c : cases) {
    // Adds the row's text to failure output, which shows which row failed.
    SCOPED_TRACE(c.text);
    c.check(CodeConfig::from_qon(c.text));
  }
  ::unsetenv("NYX_CFG_TEST_VAR_NAME");
  ::unsetenv("NYX_CFG_TEST_VALUE");
}

TEST(CodeConfigLoad, ModelFields) {
  // Feeds wrong types, out-of-range numbers and double spellings into the model fields. Nothing
  // here may throw: an unusable value leaves the field at its start value or, for a modality list,
  // empty.
  auto c = CodeConfig::from_qon(R"(providers "p" {
    models "a" {
      toolCall = "no"
      temperature = 1
      cost = { cacheRead = 9, cache_read = 0.5, cacheWrite = 2, input = "x" }
      limit = { output = -5, context = 1e12 }
      modalities = { input = "text", output = ["a", 1, "b"] }
    }
    models "b" { tool_call = false, maxTokens = 4096.7, contextTokens = -1 }
  })");
  const auto& a = c.providers.at(0).models.at(0);
  // The text "no" is not a boolean, so the start value true remains; the same goes for temperature
  // = 1 below.
  EXPECT_TRUE(a.tool_call);
  EXPECT_TRUE(a.temperature);
  // The snake case name is tried first, so 0.5 wins over cacheRead = 9. For the write cost only
  // the camel case name exists and 2 is used, while input = "x" is no number and stays 0.
  EXPECT_EQ(a.cost, (ModelCost{0, 0, 0.5, 2}));
  // The context of 1e12 clamps to the largest u32, and the negative output is refused and stays 0.
  EXPECT_EQ(a.limit, (ModelLimit{4294967295u, 0}));
  // Input was a bare string rather than a list, hence empty; output loses its number.
  EXPECT_EQ(a.modalities, (ModelModalities{{}, {"a", "b"}}));
  const auto& b = c.providers.at(0).models.at(1);
  EXPECT_FALSE(b.tool_call);
  // The flat fields fill the same record: 4096.7 loses its fraction, and -1 for the context is
  // refused.
  EXPECT_EQ(b.limit, (ModelLimit{0, 4096}));
}

TEST(CodeConfigLoad, FlatLimitFieldsWarnOncePerAttribute) {
  auto sink = std::make_shared<log::CaptureSink>();
  // Must be in place before the load, since the warnings are logged while the model block is read.
  log::ScopedSink scope(sink);
  auto c = CodeConfig::from_qon(R"(providers "p" { models "m" { maxTokens = 4096, contextTokens = "x" } })");
  EXPECT_EQ(c.providers.at(0).models.at(0).limit.output, 4096u);
  auto events = sink->events();
  // Two attributes give two warnings, although contextTokens = "x" is unusable and sets nothing.
  ASSERT_EQ(events.size(), 2u);
  for (const auto& e : events) {
    EXPECT_EQ(e.level, log::Level::Warn);
    EXPECT_EQ(e.target, "nyx_code_core::config::loader");
    EXPECT_EQ(
        e.message,
        "Flat QON model token limit fields are deprecated; use limit = { output = ..., context = ... }");
    EXPECT_EQ(log::field_text(*e.field("provider")), "p");
    EXPECT_EQ(log::field_text(*e.field("model")), "m");
  }
  // The warnings follow the order of the attributes in the text.
  EXPECT_EQ(log::field_text(*events[0].field("field")), "maxTokens");
  EXPECT_EQ(log::field_text(*events[1].field("field")), "contextTokens");
}

TEST(CodeConfigLoad, Errors) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"default_model = \"a/b\"\nproviders { api_key = \"k\" }",
       R"(Config error: providers block requires a label (e.g., providers "openai" { ... }))"},
      {R"(providers = "openai")",
       R"(Config error: providers block requires a label (e.g., providers "openai" { ... }))"},
      {R"(providers "p" { models { id = "x" } })",
       R"(Config error: models block requires a label (e.g., models "gpt-4" { ... }))"},
      {"a = 1\n  = 2",
       "Config error: Failed to parse QON: Parse error at line 2, column 3: Unexpected token: Equal"},
      {R"(queue { enable_metrics = 1 })",
       "Config error: Invalid queue configuration: invalid type: integer `1`, expected a boolean"},
      {R"(mcp_servers "x" { transport = "ws" })",
       "Config error: Invalid MCP server configuration: unknown variant `ws`, expected one of `stdio`, "
       "`http`, "
       "`streamable-http`"},
      {R"(search { timeout = -1 })",
       "Config error: Invalid search configuration: invalid value: integer `-1`, expected u64"},
      {R"(document_parser { cache { enabled = "yes" } })",
       R"(Config error: Invalid document parser configuration: invalid type: string "yes", expected a boolean)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(load_error(c.text), c.message);
  }
}

TEST(CodeConfigLoad, FileErrors) {
  testing::TempDir dir;
  // This path is only put together and never written, so opening it must fail.
  auto missing = dir / "missing.qon";
  EXPECT_EQ(file_error(missing), "Config error: Failed to read config file " + missing.string() +
                                     ": No such file or directory (os error 2)");
  // The byte e9 opens a three-byte sequence in UTF-8, but a quote follows instead of a
  // continuation byte. The failure comes from reading, before any parsing.
  auto latin1 = dir.write("latin1.qon", "name = \"caf\xe9\"\n");
  EXPECT_EQ(file_error(latin1), "Config error: Failed to read config file " + latin1.string() +
                                    ": stream did not contain valid UTF-8");
  // A directory exists but cannot be read as a file, so the message differs from that of a missing
  // path. The expected error numbers, 2 and 21, are those of Linux.
  EXPECT_EQ(file_error(dir.path()), "Config error: Failed to read config file " + dir.path().string() +
                                        ": Is a directory (os error 21)");
  auto broken = dir.write("broken.qon", "providers \"p\" {\n  models {}\n}\n");
  // from_file puts the path in front of the complete message from from_qon, so "Config error: "
  // occurs twice.
  EXPECT_EQ(file_error(broken),
            "Config error: Failed to parse QON config " + broken.string() +
                R"(: Config error: models block requires a label (e.g., models "gpt-4" { ... }))");
  auto syntax = dir.write("syntax.qon", "x = ]");
  // Three layers appear in turn: the file, the failed parse, and the parser's position. The
  // bracket is the fifth character of the only line, hence column 5.
  EXPECT_EQ(file_error(syntax), "Config error: Failed to parse QON config " + syntax.string() +
                                    ": Config error: Failed to parse QON: Parse error at line 1, column 5: "
                                    "Unexpected token in value position: RightBracket");
}

}  // namespace
}  // namespace nyx::config
