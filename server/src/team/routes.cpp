/*
 * Binds each endpoint of the project team to its handler, adding the common path prefix and
 * passing the application context along with the request.
 */
#include "team/routes.hpp"

#include <string>

#include "team/invitations.hpp"
#include "team/members.hpp"
#include "team/roles.hpp"

namespace sv::team {

void register_routes(http::Router& router, AppContext& ctx) {
  // The handlers run after this function has returned, so each stored lambda copies this pointer
  // and its function pointer instead of referring to locals. The context must therefore outlive
  // the router.
  AppContext* c = &ctx;
  auto add = [&](const char* method, const char* path, http::Response (*fn)(AppContext&, const http::Request&)) {
    router.add(method, std::string("/api/v1") + path, [c, fn](const http::Request& req) { return fn(*c, req); });
  };
  add("GET", "/projects/{projectId}/members", list_members);
  add("POST", "/projects/{projectId}/members", add_member);
  add("PATCH", "/projects/{projectId}/members/{memberId}", update_member);
  add("GET", "/projects/{projectId}/roles", list_roles);
  add("GET", "/projects/{projectId}/roles/{roleKey}", role_detail);
  add("PUT", "/projects/{projectId}/roles/{roleKey}/permissions", set_role_permissions);
  add("GET", "/projects/{projectId}/invitations", list_invitations);
  add("POST", "/projects/{projectId}/invitations", invite);
  add("DELETE", "/projects/{projectId}/invitations/{invitationId}", revoke_invitation);
  add("POST", "/invitations/redeem", redeem_invitation);
}

}  // namespace sv::team
