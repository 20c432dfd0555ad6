#pragma once
// A project's own simple forms: a definition (name, ordered fields of five types with
// positional keys) that never changes, and submissions whose answers are checked against
// it before they are kept.
#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "http/router.hpp"

namespace sv::office {

// A definition's fields as stored, from a createForm body; ApiError 400 with a Persian
// detail for anything the page could not have built.
nlohmann::json checked_form_fields(const nlohmann::json& fields);
// The answers as stored, from a submission's data checked against the fields; ApiError
// 400 naming the field's label.
nlohmann::json checked_answers(const nlohmann::json& fields, const nlohmann::json& data);

// GET  /projects/{projectId}/forms                          newest first
// POST /projects/{projectId}/forms                          {name, fields}
// GET  /projects/{projectId}/forms/{formId}/submissions     newest first
// POST /projects/{projectId}/forms/{formId}/submissions     {data}
void register_form_routes(http::Router& router, AppContext& ctx);

}  // namespace sv::office
