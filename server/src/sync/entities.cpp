/*
 * Holds the fixed table that sync pushes and pulls are checked against. Push looks an entity up by
 * name to find its write permission and audit function, and answers read_only when the write key
 * is empty. Pull walks the whole table in order and keeps the entities whose read key the user
 * has.
 */
#include "sync/entities.hpp"

#include "safety/ncr.hpp"
#include "sync/validators.hpp"

namespace sv::sync {

namespace {

// Areas with only a ".read" key let that key write too; safety records need hse.write.
// cash_transaction and checklist_template are written over REST only.
constexpr EntityInfo kEntities[] = {
    {"attendance", "daily_report.read", "daily_report.read", validate_attendance},
    {"material_movement", "warehouse.read", "warehouse.read", validate_material_movement},
    {"inventory_item", "warehouse.read", "warehouse.read", validate_inventory_item},
    {"photo", "photo.read", "photo.read", validate_photo},
    {"cash_transaction", "finance.read", "", validate_cash_transaction},
    {"hse_event", "hse.read", "hse.write", validate_hse_event},
    {"checklist_run", "checklist.read", "checklist.read", validate_checklist_run},
    {"equipment_log", "equipment.read", "equipment.read", validate_equipment_log},
    {"ppe_issue", "hse.read", "hse.write", validate_ppe_issue},
    {"tbm_log", "hse.read", "hse.write", validate_tbm_log},
    {"ncr", "qc.read", "qc.read", validate_ncr, safety::audit_ncr_push},
    {"equipment", "equipment.read", "equipment.read", validate_equipment},
    {"checklist_template", "checklist.read", "", validate_checklist_template},
    {"work_log", "daily_report.read", "daily_report.read", validate_work_log},
    {"consignment", "warehouse.read", "warehouse.read", validate_consignment},
    {"stock_count", "warehouse.read", "warehouse.read", validate_stock_count},
};
static_assert(std::size(kEntities) == 16);

}  // namespace

// Pull compares its selection with the size of this span and leaves the entity filter out of its
// SQL when all are wanted.
std::span<const EntityInfo> entities() { return kEntities; }

const EntityInfo* find_entity(std::string_view name) {
  for (const auto& e : kEntities)
    if (e.name == name) return &e;
  // Names match exactly, case included; push reports a null result as unknown_entity.
  return nullptr;
}

}  // namespace sv::sync
