#pragma once

#include "core/config/code_config.hpp"

namespace nyx::agent_api {

// An OpenAI provider with a model of known context size and one without.
inline config::CodeConfig test_code_config() {
  config::CodeConfig c;
  config::ProviderConfig openai;
  openai.name = "openai";
  openai.api_key = "sk-test";
  config::ModelConfig large;
  large.id = "gpt-4o";
  large.limit.context = 123456;
  config::ModelConfig small;
  small.id = "small";  // no context limit configured
  openai.models = {large, small};
  c.providers = {openai};
  // Extraction after a run asks the model once more; tests that count or
  // script requests see only their own turns. Tests of extraction turn it on.
  memory::MemoryConfig memory;
  memory.llm_extraction = false;
  c.memory = memory;
  return c;
}

}  // namespace nyx::agent_api
