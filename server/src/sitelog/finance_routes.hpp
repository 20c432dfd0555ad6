#pragma once
// Petty cash over REST (devices only read it): amounts are whole rials in 64 bits.
//   GET  /api/v1/projects/{projectId}/finance/accounts             with balance
//   POST /api/v1/projects/{projectId}/finance/accounts             finance.manage
//   GET  /api/v1/projects/{projectId}/finance/transactions?from&to voided rows included
//   POST /api/v1/projects/{projectId}/finance/transactions         finance.write
//   POST /api/v1/projects/{projectId}/finance/transactions/{transactionId}/void  finance.manage
//   GET  /api/v1/projects/{projectId}/finance/summary?from&to
//   GET  /api/v1/projects/{projectId}/finance/categories
//   POST /api/v1/projects/{projectId}/finance/receipts/presign     finance.write
// balance = opening + income - (expense + wage) over all the account's transactions that
// are not voided; month figures count those of [from, to).
#include "app/context.hpp"
#include "http/router.hpp"
#include "objects/object_store.hpp"

namespace sv::sitelog {

// The store must outlive the router.
void register_finance_routes(http::Router& router, AppContext& ctx, objects::ObjectStore& store);

}  // namespace sv::sitelog
