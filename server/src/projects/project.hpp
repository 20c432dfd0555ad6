#pragma once
// Making a project, shared by the project list and organisation onboarding.
#include <cstdint>
#include <string>

#include "app/context.hpp"

namespace sv::projects {

// A project name as typed: trimmed, 1 to 120 characters. Throws ApiError 400.
std::string project_name(const std::string& raw);

// Inserts a team project into org_id with user_id as its manager, and records it in the
// activity log. Call inside a transaction; returns the new id.
std::int64_t insert_project(AppContext& ctx, std::int64_t org_id, std::int64_t user_id, const std::string& name,
                            std::int64_t now_ms);

}  // namespace sv::projects
