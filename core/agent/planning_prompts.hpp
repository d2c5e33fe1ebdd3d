#pragma once

#include <string_view>

namespace nyx::agent {

// The fixed system texts of the planning model calls.
extern const std::string_view kPreAnalysisSystemText;
extern const std::string_view kGoalExtractionSystemText;
extern const std::string_view kPlanCreationSystemText;
extern const std::string_view kAchievementSystemText;

}  // namespace nyx::agent
