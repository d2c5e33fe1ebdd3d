#pragma once

#include <memory>
#include <string>

#include "core/context/context_provider.hpp"
#include "core/skills/skill_registry.hpp"

namespace nyx::context {

// Serves the catalog of the session's skills as one Skill item
// ("skills_catalog", source "nyx://skills/catalog"), within the query's
// token limit; nothing while the catalog is empty. Never fails.
class SkillCatalogContextProvider : public ContextProvider {
 public:
  explicit SkillCatalogContextProvider(std::shared_ptr<const skills::SkillRegistry> registry);

  std::string name() const override { return "skills_catalog"; }
  boost::asio::awaitable<ContextResult> query(ContextQuery query) override;

  ContextResult answer(const ContextQuery& query) const;

 private:
  std::shared_ptr<const skills::SkillRegistry> registry_;
};

}  // namespace nyx::context
