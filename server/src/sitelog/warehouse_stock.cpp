/*
 * Keeps running in and out sums of the material movements and turns them into stock per item.
 * catch_up_movements copies movements synced since the last stamp read into a facts table, page by
 * page, and keeps a sum per item id, name key and unit key. StockBook must catch up first; it then
 * loads the items and credits each group by live item id, or by a name that one item alone has,
 * and goods matching no item become unregistered. The register and alerts use the figures made in
 * the constructor, while stock_as_of goes back to the facts.
 */
#include "sitelog/warehouse_stock.hpp"

#include <algorithm>
#include <cmath>
#include <set>
#include <tuple>

#include "http/json_parse.hpp"
#include "sitelog/persian_text.hpp"
#include "sitelog/warehouse_coding.hpp"

namespace sv::sitelog {

namespace {

using nlohmann::json;

constexpr std::int64_t kCatchUpPage = 2000;

std::string text_of(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

double number_of(const json& data, const char* key) {
  auto it = data.find(key);
  return it != data.end() && it->is_number() ? it->get<double>() : 0.0;
}

using GroupKey = std::tuple<std::string, std::string, std::string>;  // item id, name key, unit key

// Rebuilds one group from the facts table, for when a movement was changed or removed: the
// earliest day and name cannot be had back by subtracting.
void recount_group(store::Database& db, std::int64_t project_id, const GroupKey& g) {
  const auto& [item_id, name_key, unit_key] = g;
  const store::Params key{project_id, item_id, name_key, unit_key};
  constexpr const char* kWhere =
      " FROM warehouse_movement_facts WHERE project_id = ? AND item_id = ? AND name_key = ? AND unit_key = ?";
  // An aggregate without GROUP BY answers one row even when nothing matches, so n tells an empty
  // group. COALESCE turns the null SUM of no rows into 0, while MIN stays null for a group with no
  // incoming movement.
  auto sums = db.query_one(std::string("SELECT COUNT(*) AS n, "
                                       "COALESCE(SUM(CASE WHEN direction = 'in' THEN qty ELSE 0 END), 0) AS total_in, "
                                       "COALESCE(SUM(CASE WHEN direction = 'out' THEN qty ELSE 0 END), 0) AS total_out, "
                                       "MIN(CASE WHEN direction = 'in' THEN occurred_on END) AS first_in_on") +
                           kWhere,
                       key);
  // The last movement has left the group; its row must go, or the old sums would still be
  // credited.
  if (!sums || sums->integer("n") == 0) {
    db.exec("DELETE FROM warehouse_stock_groups WHERE project_id = ? AND item_id = ? AND name_key = ? AND unit_key = ?",
            key);
    return;
  }
  // The earliest movement lends the group its displayed name and unit; created_at and id settle
  // equal days.
  auto first =
      db.query_one(std::string("SELECT name, unit, occurred_on, created_at") + kWhere +
                       " ORDER BY occurred_on, created_at, id LIMIT 1",
                   key);
  store::Value first_in = sums->is_null("first_in_on") ? store::Value(nullptr) : store::Value(sums->text("first_in_on"));
  db.exec(
      "INSERT INTO warehouse_stock_groups (project_id, item_id, name_key, unit_key, name, unit, total_in, total_out, "
      "first_on, first_created, first_in_on) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
      "ON CONFLICT (project_id, item_id, name_key, unit_key) DO UPDATE SET name = excluded.name, unit = excluded.unit, "
      "total_in = excluded.total_in, total_out = excluded.total_out, first_on = excluded.first_on, "
      "first_created = excluded.first_created, first_in_on = excluded.first_in_on",
      {project_id, item_id, name_key, unit_key, first->text("name"), first->text("unit"), sums->real("total_in"),
       sums->real("total_out"), first->text("occurred_on"), first->integer("created_at"), first_in});
}

// Adds one new movement to its group's sums; a movement earlier than the group's first
// becomes its first (name, unit and day).
void add_to_group(store::Database& db, std::int64_t project_id, const GroupKey& g, const std::string& name,
                  const std::string& unit, const std::string& direction, double qty, const std::string& day,
                  std::int64_t created_at) {
  const bool in = direction == "in";
  // Every CASE in the update sees the row as it was before the statement, so setting first_on does
  // not disturb the tests beside it. On a full tie the stored name and unit stay.
  constexpr const char* kEarlier =
      "(excluded.first_on < warehouse_stock_groups.first_on OR (excluded.first_on = warehouse_stock_groups.first_on "
      "AND excluded.first_created < warehouse_stock_groups.first_created))";
  static const std::string sql =
      std::string(
          "INSERT INTO warehouse_stock_groups (project_id, item_id, name_key, unit_key, name, unit, total_in, "
          "total_out, first_on, first_created, first_in_on) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
          "ON CONFLICT (project_id, item_id, name_key, unit_key) DO UPDATE SET "
          "total_in = warehouse_stock_groups.total_in + excluded.total_in, "
          "total_out = warehouse_stock_groups.total_out + excluded.total_out, "
          "name = CASE WHEN ") +
      kEarlier + " THEN excluded.name ELSE warehouse_stock_groups.name END, unit = CASE WHEN " + kEarlier +
      " THEN excluded.unit ELSE warehouse_stock_groups.unit END, first_created = CASE WHEN " + kEarlier +
      " THEN excluded.first_created ELSE warehouse_stock_groups.first_created END, first_on = CASE WHEN " + kEarlier +
      " THEN excluded.first_on ELSE warehouse_stock_groups.first_on END, "
      "first_in_on = CASE WHEN excluded.first_in_on IS NOT NULL AND (warehouse_stock_groups.first_in_on IS NULL OR "
      "excluded.first_in_on < warehouse_stock_groups.first_in_on) THEN excluded.first_in_on "
      "ELSE warehouse_stock_groups.first_in_on END";
  // The quantity goes to one side and 0 to the other: a group at 10 in and 4 out that gets 3 out
  // becomes 10 and 7. An outgoing movement passes null for first_in_on, which leaves the stored
  // day alone.
  db.exec(sql, {project_id, std::get<0>(g), std::get<1>(g), std::get<2>(g), name, unit, in ? qty : 0.0,
                in ? 0.0 : qty, day, created_at, in ? store::Value(day) : store::Value(nullptr)});
}

// One page of writes after `after`, up to `upto`, in one transaction of its own: a new
// movement is added to its group, a changed or deleted one has its groups summed again.
// The last stamp read, or none when nothing is left.
std::optional<std::int64_t> apply_page(store::Database& db, std::int64_t project_id, std::int64_t after,
                                       std::int64_t upto) {
  // By stamp alone, so that the stamp index serves it; other entities' rows are passed over.
  auto rows = db.query(
      "SELECT id, entity, row_json, deleted, created_at, stamp FROM synced_records WHERE project_id = ? AND "
      "stamp > ? AND stamp <= ? ORDER BY stamp LIMIT " +
          std::to_string(kCatchUpPage),
      {project_id, after, upto});
  if (rows.empty()) return std::nullopt;
  struct Fact {
    GroupKey group;
    std::string name, unit, direction, day;
    double qty;
    std::int64_t created_at;
  };
  std::set<GroupKey> recount;
  std::vector<Fact> added;
  for (const auto& row : rows) {
    if (row.text("entity") != "material_movement") continue;
    const std::string id = row.text("id");
    // Taking out the movement's old fact first makes a rewrite replace it. The group it was in is
    // marked for recount, so a unit changed from kg to ton corrects the kg group, while the ton
    // group gains the new fact. A new movement returns no rows here.
    for (const auto& old : db.query("DELETE FROM warehouse_movement_facts WHERE project_id = ? AND id = ? "
                                    "RETURNING item_id, name_key, unit_key",
                                    {project_id, id}))
      recount.emplace(old.text("item_id"), old.text("name_key"), old.text("unit_key"));
    if (row.integer("deleted") != 0) continue;
    json data;
    const std::string text = row.text("row_json");
    if (!http::parse_json(text, data, 64) || !data.is_object()) continue;
    Fact f;
    f.direction = text_of(data, "direction");
    if (f.direction != "in" && f.direction != "out") continue;
    f.name = text_of(data, "item_name");
    f.unit = text_of(data, "unit");
    // Name and unit are grouped by their normalized form, so spellings that normalize alike share
    // a group; the raw text is kept for display.
    f.group = GroupKey{text_of(data, "item_id"), normalize_persian(f.name), normalize_persian(f.unit)};
    f.qty = number_of(data, "qty");
    f.day = text_of(data, "occurred_on");
    f.created_at = row.integer("created_at");
    static const std::string insert =
        "INSERT INTO warehouse_movement_facts (project_id, id, item_id, name_key, name, unit_key, unit, direction, "
        "qty, occurred_on, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
    db.exec(insert, {project_id, id, std::get<0>(f.group), std::get<1>(f.group), f.name, std::get<2>(f.group), f.unit,
                     f.direction, f.qty, f.day, f.created_at});
    added.push_back(std::move(f));
  }
  // Groups due for a recount are left out: recount_group reads the facts just inserted and
  // replaces the sums, so a movement edited from 10 to 12 beside a new one of 5 gives 17 by
  // itself.
  for (const auto& f : added)
    if (!recount.count(f.group))
      add_to_group(db, project_id, f.group, f.name, f.unit, f.direction, f.qty, f.day, f.created_at);
  for (const auto& g : recount) recount_group(db, project_id, g);
  // The stamp of the last row of whatever entity, so a page without movements still makes
  // progress.
  return rows.back().integer("stamp");
}

std::int64_t stamp_of(store::Database& db, const char* sql, std::int64_t project_id) {
  auto row = db.query_one(sql, {project_id});
  return row ? row->integer("stamp") : 0;
}

constexpr const char* kLastStamp = "SELECT last_stamp AS stamp FROM sync_counters WHERE project_id = ?";
constexpr const char* kSeenStamp = "SELECT stamp FROM warehouse_progress WHERE project_id = ?";

json other_units_json(const std::vector<OtherUnit>& units) {
  json out = json::array();
  for (const auto& u : units) out.push_back({{"unit", u.unit}, {"in", tidy(u.in)}, {"out", tidy(u.out)}});
  return out;
}

}  // namespace

// Rounds to six decimals so that sums of doubles compare and print as expected: 0.1 + 0.2 comes
// out as 0.3, not 0.30000000000000004.
double tidy(double v) { return std::round(v * 1e6) / 1e6; }

void catch_up_movements(store::Database& db, std::int64_t project_id) {
  // Nothing written since the last read: no write transaction at all.
  if (stamp_of(db, kSeenStamp, project_id) >= stamp_of(db, kLastStamp, project_id)) return;
  // A page a transaction, so that a long history is read in short writes; the stamp read
  // so far is kept with each page.
  bool more = true;
  while (more) {
    db.transaction([&] {
      // Both stamps are read again inside the transaction, since another request may have caught
      // up in the meantime.
      const std::int64_t upto = stamp_of(db, kLastStamp, project_id);
      const std::int64_t seen = stamp_of(db, kSeenStamp, project_id);
      more = false;
      if (seen >= upto) return;
      const auto last = apply_page(db, project_id, seen, upto);
      // With stamps 101 to 5100 unread and a row for each, pages end at 2100, 4100 and 5100. If
      // the last row lies below upto, one more pass finds nothing and moves the mark to upto.
      more = last.has_value() && *last < upto;
      // Written with the page's facts and sums in one transaction, so a failure leaves the old
      // mark and the page is read again.
      db.exec(
          "INSERT INTO warehouse_progress (project_id, stamp) VALUES (?, ?) "
          "ON CONFLICT (project_id) DO UPDATE SET stamp = excluded.stamp",
          {project_id, more ? *last : upto});
    });
  }
}

StockBook::StockBook(store::Database& db, std::int64_t project_id) : db_(db), project_id_(project_id) {
  catch_up_movements(db, project_id);
  items_ = sync::list_records(db, project_id, "inventory_item");
  // Sorted before the indexes are built, because by_id_, by_name_, figures_ and ambiguous_ all
  // refer to items by position. Items without a numeric code sort as 0, and equal codes keep the
  // order of list_records.
  std::stable_sort(items_.begin(), items_.end(), [](const sync::Record& a, const sync::Record& b) {
    return number_of(a.data, "code") < number_of(b.data, "code");
  });
  for (std::size_t i = 0; i < items_.size(); ++i) {
    name_keys_.push_back(normalize_persian(text_of(items_[i].data, "name")));
    by_id_[items_[i].id] = i;
    by_name_[name_keys_.back()].push_back(i);
  }
  figures_.resize(items_.size());
  ambiguous_.assign(items_.size(), false);
  for (const auto& [key, list] : by_name_)
    if (list.size() > 1)
      for (std::size_t i : list) ambiguous_[i] = true;

  struct Group {
    std::string unit_key, unit, name;
    double in, out;
    std::string first_on;
    std::int64_t first_created;
    std::optional<std::string> first_in_on;
  };
  std::vector<std::vector<Group>> of_item(items_.size());
  std::map<std::string, std::vector<Group>> of_name;
  for (const auto& r : db.query(
           "SELECT item_id, name_key, unit_key, name, unit, total_in, total_out, first_on, first_created, first_in_on "
           "FROM warehouse_stock_groups WHERE project_id = ?",
           {project_id})) {
    Group g{r.text("unit_key"), r.text("unit"),      r.text("name"),          r.real("total_in"),
            r.real("total_out"), r.text("first_on"), r.integer("first_created"), r.opt_text("first_in_on")};
    // A live item's id decides, whatever name the movement carries. An empty id, or that of an
    // item no longer listed, falls through to the name.
    auto by_id = by_id_.find(r.text("item_id"));
    if (by_id != by_id_.end()) {
      of_item[by_id->second].push_back(std::move(g));
      continue;
    }
    const std::string name_key = r.text("name_key");
    auto named = by_name_.find(name_key);
    if (named == by_name_.end())
      of_name[name_key].push_back(std::move(g));
    else if (named->second.size() == 1)
      of_item[named->second.front()].push_back(std::move(g));
    // several items of that name: credited to none of them
  }

  // Sums a set of groups in one unit, without converting. For an item in kg with kg groups of 100
  // in and 30 out, a unitless group of 5 in and a bag group of 4 in, it gives total_in 105 and
  // total_out 30, with the bags apart in other_units.
  auto figure = [](std::vector<Group>& groups, const std::string& own_unit) {
    StockFigures f;
    f.unit = own_unit;
    f.unit_key = normalize_persian(own_unit);
    // Without a unit of its own, the item takes that of its earliest group that has one.
    if (f.unit_key.empty()) {
      const Group* first = nullptr;
      for (const auto& g : groups)
        if (!g.unit_key.empty() &&
            (!first || std::tie(g.first_on, g.first_created) < std::tie(first->first_on, first->first_created)))
          first = &g;
      if (first) {
        f.unit = first->unit;
        f.unit_key = first->unit_key;
      }
    }
    std::map<std::string, OtherUnit> others;
    for (const auto& g : groups) {
      if (g.first_in_on && (!f.first_in_on || *g.first_in_on < *f.first_in_on)) f.first_in_on = g.first_in_on;
      if (g.unit_key.empty() || g.unit_key == f.unit_key) {
        f.total_in += g.in;
        f.total_out += g.out;
      } else {
        auto& o = others[g.unit_key];
        if (o.unit.empty()) o.unit = g.unit;
        o.in += g.in;
        o.out += g.out;
      }
    }
    f.total_in = tidy(f.total_in);
    f.total_out = tidy(f.total_out);
    for (auto& [k, o] : others) f.other_units.push_back(std::move(o));
    return f;
  };
  for (std::size_t i = 0; i < items_.size(); ++i) figures_[i] = figure(of_item[i], text_of(items_[i].data, "unit"));
  for (auto& [key, groups] : of_name) {
    Unregistered u;
    // The list is never empty, since a push_back made it. Its groups can differ in unit or in the
    // item id they carried, so the earliest names the goods.
    const Group* first = &groups.front();
    for (const auto& g : groups)
      if (std::tie(g.first_on, g.first_created) < std::tie(first->first_on, first->first_created)) first = &g;
    u.name = first->name;
    u.figures = figure(groups, "");
    unregistered_.push_back(std::move(u));
  }
}

std::optional<double> StockBook::min_stock(std::size_t item) const {
  auto it = items_[item].data.find("min_stock");
  if (it == items_[item].data.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

bool StockBook::alert(std::size_t item) const {
  auto min = min_stock(item);
  // Strictly below: with a minimum of 10, stock of 10 gives no alert and 9.5 does. Rounding first
  // keeps a residue such as 9.9999999999 from raising one.
  return min && tidy(figures_[item].stock()) < *min;
}

std::optional<std::size_t> StockBook::resolve(const std::string& item_id, const std::string& item_name) const {
  // Same rule as for crediting groups in the constructor: a live id wins, then a name held by
  // exactly one item. Unknown and shared names give none.
  if (auto it = by_id_.find(item_id); !item_id.empty() && it != by_id_.end()) return it->second;
  auto named = by_name_.find(normalize_persian(item_name));
  if (named == by_name_.end() || named->second.size() != 1) return std::nullopt;
  return named->second.front();
}

// Sums the facts themselves, since groups keep no daily figures. In 10 on the 1st, out 4 on the
// 3rd and in 5 on the 8th give 6 as of the 5th; movements of the day itself count.
double StockBook::stock_as_of(std::size_t item, const std::string& day) const {
  const std::string& id = items_[item].id;
  const std::string& name_key = name_keys_[item];
  const bool name_credits = by_name_.at(name_key).size() == 1;
  const std::string& unit_key = figures_[item].unit_key;
  // A movement with both this item's id and its name comes back from both queries; the set lets it
  // count once.
  std::set<std::string> seen;
  double stock = 0;
  auto add = [&](const std::vector<store::Row>& rows) {
    for (const auto& r : rows) {
      if (!seen.insert(r.text("id")).second) continue;
      const std::string fact_item = r.text("item_id");
      const bool by_id = fact_item == id;
      // A movement that names another live item belongs to that one, even under this item's name.
      const bool live_other = !by_id && !fact_item.empty() && by_id_.count(fact_item) > 0;
      if (!by_id && (live_other || !name_credits || r.text("name_key") != name_key)) continue;
      const std::string u = r.text("unit_key");
      // Unitless movements count and other units do not, as in the constructor, so that this
      // agrees with the register's totals.
      if (!u.empty() && u != unit_key) continue;
      stock += r.text("direction") == "in" ? r.real("qty") : -r.real("qty");
    }
  };
  constexpr const char* kColumns = "SELECT id, item_id, name_key, unit_key, direction, qty FROM warehouse_movement_facts ";
  add(db_.query(std::string(kColumns) + "WHERE project_id = ? AND item_id = ? AND occurred_on <= ?",
                {project_id_, id, day}));
  if (name_credits)
    add(db_.query(std::string(kColumns) + "WHERE project_id = ? AND name_key = ? AND occurred_on <= ?",
                  {project_id_, name_key, day}));
  return tidy(stock);
}

json StockBook::register_json() const {
  json items = json::array();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    const auto& rec = items_[i];
    const StockFigures& f = figures_[i];
    // Starts from the stored fields, so a computed key replaces a stored one of the same name.
    json row = rec.data;
    row["id"] = rec.id;
    row["group_label"] = coding_label("group", text_of(rec.data, "group"));
    row["owner_label"] = coding_label("owner", text_of(rec.data, "owner"));
    row["source_label"] = coding_label("source", text_of(rec.data, "source"));
    row["condition_label"] = coding_label("condition", text_of(rec.data, "condition"));
    // The item's own unit stays as stored (the form edits it); the stock's may come from a movement.
    row["stock_unit"] = f.unit.empty() ? json(nullptr) : json(f.unit);
    row["total_in"] = f.total_in;
    row["total_out"] = f.total_out;
    row["stock"] = tidy(f.stock());
    row["alert"] = alert(i);
    row["first_in_on"] = f.first_in_on ? json(*f.first_in_on) : json(nullptr);
    row["ambiguous"] = static_cast<bool>(ambiguous_[i]);
    row["other_units"] = other_units_json(f.other_units);
    items.push_back(std::move(row));
  }
  json unregistered = json::array();
  for (const auto& u : unregistered_) {
    const StockFigures& f = u.figures;
    // Goods without an item carry the same figure keys; having no minimum, they cannot alert.
    unregistered.push_back({{"name", u.name},
                            {"code", nullptr},
                            {"unit", f.unit.empty() ? json(nullptr) : json(f.unit)},
                            {"stock_unit", f.unit.empty() ? json(nullptr) : json(f.unit)},
                            {"total_in", f.total_in},
                            {"total_out", f.total_out},
                            {"stock", tidy(f.stock())},
                            {"alert", false},
                            {"first_in_on", f.first_in_on ? json(*f.first_in_on) : json(nullptr)},
                            {"ambiguous", false},
                            {"other_units", other_units_json(f.other_units)}});
  }
  return {{"items", std::move(items)}, {"unregistered", std::move(unregistered)}};
}

}  // namespace sv::sitelog
