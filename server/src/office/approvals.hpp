#pragma once
// A project's approval chains and the requests that pass them. A step names a code of
// the chain dialog; each code maps to at most one project role, and a step's eligible
// members are the active ones of that role who hold approval.read, never the requester.
// Nobody decides their own request, and of two decisions on one step one lands.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::office {

struct ApprovalStepRole {
  std::string_view code;      // as the chain dialog sends it
  std::string_view title;     // Persian, as the page shows it
  std::string_view role_key;  // the project role that decides it; empty when none does
};

// The step codes in the dialog's order, with their roles.
std::span<const ApprovalStepRole> approval_step_roles();
// The entry of a code, or nullptr for an unknown code.
const ApprovalStepRole* approval_step_role(std::string_view code);

// The user ids who may decide a step of the given code on a request raised by
// requester_id: active members of the code's role holding approval.read in force.
std::vector<std::int64_t> eligible_approvers(AppContext& ctx, std::int64_t project_id, std::string_view code,
                                             std::int64_t requester_id);

// For the dashboard: pending requests, and the requests by status {pending, approved, rejected}.
std::int64_t pending_approvals(store::Database& db, std::int64_t project_id);
nlohmann::json approvals_by_state(store::Database& db, std::int64_t project_id);

// GET  /projects/{projectId}/approval-chains                 oldest first
// POST /projects/{projectId}/approval-chains                 {name, steps}          project.manage
// GET  /projects/{projectId}/approvals?status=               newest first
// GET  /projects/{projectId}/approvals/{approvalId}
// POST /projects/{projectId}/approvals                       {title, chain_id}
// POST /projects/{projectId}/approvals/{approvalId}/act      {action, comment}
void register_approval_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
