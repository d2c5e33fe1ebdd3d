#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "core/llm/tool.hpp"

namespace nyx::agent {

// The tool definitions of a loop's configuration, shared between copies.
// Every run, branch and child copies its configuration several times, and
// each definition carries a whole JSON Schema: a copy shares the list, and
// the first change made through a copy gives it a list of its own.
class SharedToolDefinitions {
 public:
  using value_type = llm::ToolDefinition;
  using const_iterator = const llm::ToolDefinition*;
  using iterator = const_iterator;

  SharedToolDefinitions() = default;
  SharedToolDefinitions(std::vector<llm::ToolDefinition> definitions)  // NOLINT: a list reads as one
      : list_(std::make_shared<const std::vector<llm::ToolDefinition>>(std::move(definitions))) {}
  SharedToolDefinitions(std::initializer_list<llm::ToolDefinition> definitions)
      : SharedToolDefinitions(std::vector<llm::ToolDefinition>(definitions)) {}

  const std::vector<llm::ToolDefinition>& list() const { return list_ ? *list_ : no_definitions(); }
  operator const std::vector<llm::ToolDefinition>&() const { return list(); }  // NOLINT

  const llm::ToolDefinition* begin() const { return list().data(); }
  const llm::ToolDefinition* end() const { return list().data() + list().size(); }
  const llm::ToolDefinition* data() const { return list().data(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const llm::ToolDefinition& operator[](std::size_t i) const { return list()[i]; }

  void push_back(llm::ToolDefinition definition) {
    std::vector<llm::ToolDefinition> changed = list();
    changed.push_back(std::move(definition));
    *this = SharedToolDefinitions(std::move(changed));
  }
  void clear() { list_.reset(); }

  friend bool operator==(const SharedToolDefinitions& a, const SharedToolDefinitions& b) {
    return a.list_ == b.list_ || a.list() == b.list();
  }

 private:
  static const std::vector<llm::ToolDefinition>& no_definitions() {
    static const std::vector<llm::ToolDefinition> none;
    return none;
  }
  std::shared_ptr<const std::vector<llm::ToolDefinition>> list_;
};

}  // namespace nyx::agent
