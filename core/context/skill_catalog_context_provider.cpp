/*
 * Wraps the registry's prompt text in one scored item and hands it to a temporary
 * StaticContextProvider, so the catalog is counted and cut by the same rule as fixed items. The
 * registry is asked again for each answer; no text is kept between queries.
 */
#include "core/context/skill_catalog_context_provider.hpp"

#include "core/context/static_context_provider.hpp"

namespace nyx::context {

SkillCatalogContextProvider::SkillCatalogContextProvider(
    std::shared_ptr<const skills::SkillRegistry> registry)
    : registry_(std::move(registry)) {}

boost::asio::awaitable<ContextResult> SkillCatalogContextProvider::query(ContextQuery query) {
  co_return answer(query);
}

ContextResult SkillCatalogContextProvider::answer(const ContextQuery& query) const {
  std::string catalog = registry_->to_system_prompt();
  // Without this return the empty text would still become an item, which the static rule counts as
  // one token.
  if (catalog.empty()) {
    ContextResult empty;
    empty.provider = name();
    return empty;
  }
  ContextItem item = ContextItem::create("skills_catalog", ContextType::Skill, std::move(catalog))
                         .with_source("nyx://skills/catalog")
                         .with_provenance("skill_registry")
                         .with_priority(0.85f)
                         .with_trust(0.9f)
                         .with_freshness(1.0f);
  item.relevance = 1.0f;
  return StaticContextProvider(name(), {std::move(item)}).answer(query);
}

}  // namespace nyx::context
