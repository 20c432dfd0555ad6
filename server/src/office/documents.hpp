#pragma once
// A project's versioned documents. The bytes go straight to the object store through an
// upload link; a document or a new version then names the upload's key, which must be
// one this project was issued for a document, whose bytes arrived and that no version
// holds yet. Every endpoint takes document.read, the only key documents have.
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::office {

// GET    /projects/{projectId}/documents
// GET    /projects/{projectId}/documents/{documentId}
// POST   /projects/{projectId}/documents/presign                 {file_name, size}
// POST   /projects/{projectId}/documents                         {title, folder, tags, media_key, file_name}
// POST   /projects/{projectId}/documents/{documentId}/versions   {media_key, file_name, note}
// GET    /projects/{projectId}/documents/{documentId}/versions/{versionId}/url
void register_document_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store);

}  // namespace sv::office
