/*
 * Holds the database schema as an ordered list of steps and brings a SQLite database up to the
 * latest one. A step's place in the list is its version number: the SQLite-only steps come first
 * and the shared steps, written with type tokens, follow them. migrate expands the tokens, refuses
 * a database newer than the list, then applies each pending step in a transaction of its own
 * together with the new version number. The version is kept in SQLite's user_version, so a run
 * that stops halfway is taken up again at the step that failed. PostgreSQL's starting schema and
 * the shared steps are handed out through accessors for code that sets up that engine.
 */
#include "store/migrations.hpp"

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "store/dialect.hpp"

namespace sv::store {

namespace {

// Times are milliseconds since the Unix epoch (UTC); ids are INTEGER PRIMARY KEY.
constexpr Migration kSteps[] = {
    {"server keys",
     R"sql(
CREATE TABLE server_keys (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL
) WITHOUT ROWID;
)sql"},

    {"users and sessions",
     R"sql(
CREATE TABLE users (
  id                    INTEGER PRIMARY KEY,
  phone                 TEXT NOT NULL UNIQUE,
  display_name          TEXT,
  email                 TEXT,  -- set only once verified
  password_hash         TEXT,
  needs_onboarding      INTEGER NOT NULL DEFAULT 1,
  professional_role_key TEXT,
  created_at            INTEGER NOT NULL
);
CREATE UNIQUE INDEX users_email ON users (email COLLATE NOCASE);

CREATE TABLE sessions (
  id           INTEGER PRIMARY KEY,
  user_id      INTEGER NOT NULL REFERENCES users (id),
  device_label TEXT NOT NULL DEFAULT '',
  platform     TEXT,
  created_at   INTEGER NOT NULL,
  last_used_at INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL,  -- that of its newest refresh token
  revoked_at   INTEGER
);
CREATE INDEX sessions_user ON sessions (user_id);

CREATE TABLE access_tokens (
  hash       TEXT PRIMARY KEY,
  session_id INTEGER NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  expires_at INTEGER NOT NULL
) WITHOUT ROWID;
CREATE INDEX access_tokens_session ON access_tokens (session_id);
CREATE INDEX access_tokens_expiry ON access_tokens (expires_at);

CREATE TABLE refresh_tokens (
  hash        TEXT PRIMARY KEY,
  session_id  INTEGER NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  expires_at  INTEGER NOT NULL,
  replaced_at INTEGER
) WITHOUT ROWID;
CREATE INDEX refresh_tokens_session ON refresh_tokens (session_id);
CREATE INDEX refresh_tokens_expiry ON refresh_tokens (expires_at);

-- One live code per purpose and subject; a new one replaces it.
CREATE TABLE one_time_codes (
  purpose    TEXT NOT NULL,  -- login, reset, email
  subject    TEXT NOT NULL,  -- the phone for login, the user id otherwise
  code_hash  TEXT NOT NULL,
  target     TEXT,           -- the address an e-mail code verifies
  attempts   INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  PRIMARY KEY (purpose, subject)
) WITHOUT ROWID;

CREATE TABLE code_sends (
  id      INTEGER PRIMARY KEY,
  dest    TEXT NOT NULL,  -- phone or e-mail address asked for
  address TEXT NOT NULL,  -- the client's network address
  at      INTEGER NOT NULL
);
CREATE INDEX code_sends_dest ON code_sends (dest, at);
CREATE INDEX code_sends_address ON code_sends (address, at);
CREATE INDEX code_sends_at ON code_sends (at);

CREATE TABLE login_failures (
  id         INTEGER PRIMARY KEY,
  identifier TEXT NOT NULL,
  at         INTEGER NOT NULL
);
CREATE INDEX login_failures_identifier ON login_failures (identifier, at);
CREATE INDEX login_failures_at ON login_failures (at);
)sql"},

    {"organisations",
     R"sql(
CREATE TABLE organisations (
  id            INTEGER PRIMARY KEY,
  name          TEXT NOT NULL,
  owner_user_id INTEGER NOT NULL REFERENCES users (id),
  modules_json  TEXT,  -- keys of the optional modules switched on; NULL: the full package
  created_at    INTEGER NOT NULL
);
CREATE INDEX organisations_owner ON organisations (owner_user_id);

CREATE TABLE org_members (
  id                    INTEGER PRIMARY KEY,
  org_id                INTEGER NOT NULL REFERENCES organisations (id),
  user_id               INTEGER NOT NULL REFERENCES users (id),
  org_role              TEXT NOT NULL CHECK (org_role IN ('owner', 'admin', 'member')),
  status                TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'suspended')),
  created_at            INTEGER NOT NULL,
  UNIQUE (org_id, user_id)
);
CREATE INDEX org_members_user ON org_members (user_id);
)sql"},

    {"projects",
     R"sql(
CREATE TABLE projects (
  id           INTEGER PRIMARY KEY,
  org_id       INTEGER NOT NULL REFERENCES organisations (id),
  name         TEXT NOT NULL,
  mode         TEXT NOT NULL DEFAULT 'team',
  code         TEXT,
  client_name  TEXT NOT NULL DEFAULT '',
  manager_name TEXT NOT NULL DEFAULT '',
  contract_no  TEXT NOT NULL DEFAULT '',
  work_hours   TEXT NOT NULL DEFAULT '',
  created_by   INTEGER REFERENCES users (id),
  created_at   INTEGER NOT NULL,
  updated_at   INTEGER NOT NULL
);
CREATE INDEX projects_org ON projects (org_id);

CREATE TABLE project_members (
  id           INTEGER PRIMARY KEY,
  project_id   INTEGER NOT NULL REFERENCES projects (id),
  user_id      INTEGER NOT NULL REFERENCES users (id),
  display_name TEXT,
  role_key     TEXT NOT NULL,
  status       TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at   INTEGER NOT NULL,
  UNIQUE (project_id, user_id)
);
CREATE INDEX project_members_user ON project_members (user_id, status);
)sql"},

    {"activity log",
     R"sql(
CREATE TABLE audit_log (
  id          INTEGER PRIMARY KEY,
  project_id  INTEGER REFERENCES projects (id),
  at          INTEGER NOT NULL,
  actor_id    INTEGER REFERENCES users (id),
  action      TEXT NOT NULL,
  entity_type TEXT,
  entity_id   TEXT,
  old_json    TEXT,
  new_json    TEXT
);
CREATE INDEX audit_log_project ON audit_log (project_id, id);
)sql"},

    {"synced records",
     R"sql(
-- The project's change counter: every write of a synced record takes the next value.
CREATE TABLE sync_counters (
  project_id INTEGER PRIMARY KEY REFERENCES projects (id),
  last_stamp INTEGER NOT NULL
);

-- One table for every synced entity. id is the device's UUID or one made here; row_json
-- is the record as a pull hands it out: the entity's fields with id, rev, client_rev,
-- deleted and updated_at. A ghost is a tombstone for an id the project never held,
-- written after a refused change so that the device's copy is dropped.
CREATE TABLE synced_records (
  project_id INTEGER NOT NULL REFERENCES projects (id),
  entity     TEXT NOT NULL,
  id         TEXT NOT NULL,
  row_json   TEXT NOT NULL,
  rev        INTEGER NOT NULL,
  client_rev INTEGER NOT NULL DEFAULT 0,
  deleted    INTEGER NOT NULL DEFAULT 0,
  ghost      INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL,
  updated_by INTEGER REFERENCES users (id),
  stamp      INTEGER NOT NULL,
  tags       TEXT NOT NULL DEFAULT ''  -- the latest applied pushed changes, to know repeats
);
CREATE UNIQUE INDEX synced_records_key ON synced_records (id, project_id, entity);
CREATE UNIQUE INDEX synced_records_stamp ON synced_records (project_id, stamp);
CREATE INDEX synced_records_list ON synced_records (project_id, entity, deleted);
)sql"},

    {"stored objects",
     R"sql(
-- Files of the object store: the key is made here; the bytes live in DATA_DIR/objects/<key>.
CREATE TABLE stored_objects (
  key          TEXT PRIMARY KEY,
  project_id   INTEGER NOT NULL REFERENCES projects (id),
  purpose      TEXT NOT NULL,     -- photo
  content_type TEXT NOT NULL,
  max_size     INTEGER NOT NULL,  -- bytes the upload link admits
  size         INTEGER,           -- bytes stored; NULL until uploaded
  created_by   INTEGER REFERENCES users (id),
  created_at   INTEGER NOT NULL,
  stored_at    INTEGER
) WITHOUT ROWID;
CREATE INDEX stored_objects_project ON stored_objects (project_id);
)sql"},

    {"notifications",
     R"sql(
CREATE TABLE notifications (
  id         INTEGER PRIMARY KEY,
  user_id    INTEGER NOT NULL REFERENCES users (id),
  title      TEXT NOT NULL,
  body       TEXT,
  link       TEXT,     -- an in-app path, or NULL
  read_at    INTEGER,  -- NULL while unread
  created_at INTEGER NOT NULL
);
CREATE INDEX notifications_user ON notifications (user_id, id);
CREATE INDEX notifications_unread ON notifications (user_id) WHERE read_at IS NULL;
)sql"},

    {"project invitations",
     R"sql(
-- code is upper-case A-Z0-9; managers are shown it, so it is kept as it was sent.
CREATE TABLE invitations (
  id           INTEGER PRIMARY KEY,
  project_id   INTEGER NOT NULL REFERENCES projects (id),
  phone        TEXT NOT NULL,  -- normalised mobile number of the invitee
  display_name TEXT,
  role_key     TEXT NOT NULL,
  code         TEXT NOT NULL UNIQUE,
  status       TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'revoked')),
  invited_by   INTEGER NOT NULL REFERENCES users (id),
  created_at   INTEGER NOT NULL,
  expires_at   INTEGER NOT NULL,
  accepted_by  INTEGER REFERENCES users (id),
  accepted_at  INTEGER,
  revoked_at   INTEGER
);
CREATE INDEX invitations_project ON invitations (project_id, id);
CREATE UNIQUE INDEX invitations_pending_phone ON invitations (project_id, phone) WHERE status = 'pending';

CREATE TABLE invitation_failures (
  id      INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL,
  at      INTEGER NOT NULL
);
CREATE INDEX invitation_failures_user ON invitation_failures (user_id, at);
CREATE INDEX invitation_failures_at ON invitation_failures (at);
)sql"},

    {"project role copies and organisation log",
     R"sql(
-- A project's own copy of a default role's permission keys (a JSON array, in the order
-- given); without a row the project uses the default.
CREATE TABLE project_roles (
  project_id       INTEGER NOT NULL REFERENCES projects (id),
  role_key         TEXT NOT NULL,
  permissions_json TEXT NOT NULL,
  updated_by       INTEGER REFERENCES users (id),
  updated_at       INTEGER NOT NULL,
  PRIMARY KEY (project_id, role_key)
) WITHOUT ROWID;

-- Entries about a whole organisation (its package, its members) carry no project; every
-- project of the organisation lists them.
ALTER TABLE audit_log ADD COLUMN org_id INTEGER REFERENCES organisations (id);
CREATE INDEX audit_log_org ON audit_log (org_id, id) WHERE project_id IS NULL;
)sql"},

    {"daily reports",
     R"sql(
-- One report a project and day. status is what was decided (draft or approved); whether
-- a draft is locked follows from its day and is worked out when read. content_json is
-- the report as last built from the day's records, frozen once approved; the manual
-- texts live beside it so that a rebuild keeps them.
CREATE TABLE daily_reports (
  id             INTEGER PRIMARY KEY,
  project_id     INTEGER NOT NULL REFERENCES projects (id),
  report_date    TEXT NOT NULL,  -- YYYY-MM-DD
  status         TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'approved')),
  summary_json   TEXT NOT NULL,  -- the summary of content_json, for the list
  content_json   TEXT NOT NULL,
  weather        TEXT NOT NULL DEFAULT '',
  temperature    TEXT NOT NULL DEFAULT '',
  site_status    TEXT NOT NULL DEFAULT '',
  next_day_json  TEXT NOT NULL DEFAULT '[]',
  decisions_json TEXT NOT NULL DEFAULT '[]',
  visits_json    TEXT NOT NULL DEFAULT '[]',
  compiled_by    INTEGER REFERENCES users (id),
  compiled_at    INTEGER NOT NULL,
  approved_by    INTEGER REFERENCES users (id),
  approved_at    INTEGER,
  created_at     INTEGER NOT NULL,
  updated_at     INTEGER NOT NULL,
  UNIQUE (project_id, report_date)
);
)sql"},

    {"project sites",
     R"sql(
-- Where a project's site is, for its weather.
CREATE TABLE project_sites (
  project_id INTEGER PRIMARY KEY REFERENCES projects (id),
  name       TEXT NOT NULL DEFAULT '',
  latitude   REAL NOT NULL CHECK (latitude BETWEEN -90 AND 90),
  longitude  REAL NOT NULL CHECK (longitude BETWEEN -180 AND 180),
  updated_at INTEGER NOT NULL DEFAULT 0
);
)sql"},

    {"photo albums",
     R"sql(
-- Albums group a project's photos. A member row names a photo record (entity photo of the
-- same project in synced_records); deleting an album or a photo drops only memberships.
CREATE TABLE photo_albums (
  id         INTEGER PRIMARY KEY,
  project_id INTEGER NOT NULL REFERENCES projects (id),
  name       TEXT NOT NULL,
  created_by INTEGER REFERENCES users (id),
  created_at INTEGER NOT NULL,
  updated_at INTEGER NOT NULL
);
CREATE INDEX photo_albums_project ON photo_albums (project_id, id);

CREATE TABLE photo_album_members (
  album_id INTEGER NOT NULL REFERENCES photo_albums (id),
  photo_id TEXT NOT NULL,
  added_at INTEGER NOT NULL,
  PRIMARY KEY (album_id, photo_id)
) WITHOUT ROWID;
CREATE INDEX photo_album_members_photo ON photo_album_members (photo_id);
)sql"},
};

// PostgreSQL's starting schema: the tables of the SQLite steps above, with 64-bit integers
// throughout (times are milliseconds) and identity ids. It stands for all of those steps,
// so a PostgreSQL database starts at their count and then takes the shared steps.
constexpr const char* kPostgresStart = R"sql(
CREATE TABLE server_keys (
  name  TEXT PRIMARY KEY,
  value TEXT NOT NULL
);

CREATE TABLE users (
  id                    BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  phone                 TEXT NOT NULL UNIQUE,
  display_name          TEXT,
  email                 TEXT,  -- set only once verified
  password_hash         TEXT,
  needs_onboarding      BIGINT NOT NULL DEFAULT 1,
  professional_role_key TEXT,
  created_at            BIGINT NOT NULL
);
CREATE UNIQUE INDEX users_email ON users (lower(email));

CREATE TABLE sessions (
  id           BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  user_id      BIGINT NOT NULL REFERENCES users (id),
  device_label TEXT NOT NULL DEFAULT '',
  platform     TEXT,
  created_at   BIGINT NOT NULL,
  last_used_at BIGINT NOT NULL,
  expires_at   BIGINT NOT NULL,  -- that of its newest refresh token
  revoked_at   BIGINT
);
CREATE INDEX sessions_user ON sessions (user_id);

CREATE TABLE access_tokens (
  hash       TEXT PRIMARY KEY,
  session_id BIGINT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  expires_at BIGINT NOT NULL
);
CREATE INDEX access_tokens_session ON access_tokens (session_id);
CREATE INDEX access_tokens_expiry ON access_tokens (expires_at);

CREATE TABLE refresh_tokens (
  hash        TEXT PRIMARY KEY,
  session_id  BIGINT NOT NULL REFERENCES sessions (id) ON DELETE CASCADE,
  expires_at  BIGINT NOT NULL,
  replaced_at BIGINT
);
CREATE INDEX refresh_tokens_session ON refresh_tokens (session_id);
CREATE INDEX refresh_tokens_expiry ON refresh_tokens (expires_at);

-- One live code per purpose and subject; a new one replaces it.
CREATE TABLE one_time_codes (
  purpose    TEXT NOT NULL,  -- login, reset, email
  subject    TEXT NOT NULL,  -- the phone for login, the user id otherwise
  code_hash  TEXT NOT NULL,
  target     TEXT,           -- the address an e-mail code verifies
  attempts   BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  expires_at BIGINT NOT NULL,
  PRIMARY KEY (purpose, subject)
);

CREATE TABLE code_sends (
  id      BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  dest    TEXT NOT NULL,  -- phone or e-mail address asked for
  address TEXT NOT NULL,  -- the client's network address
  at      BIGINT NOT NULL
);
CREATE INDEX code_sends_dest ON code_sends (dest, at);
CREATE INDEX code_sends_address ON code_sends (address, at);
CREATE INDEX code_sends_at ON code_sends (at);

CREATE TABLE login_failures (
  id         BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  identifier TEXT NOT NULL,
  at         BIGINT NOT NULL
);
CREATE INDEX login_failures_identifier ON login_failures (identifier, at);
CREATE INDEX login_failures_at ON login_failures (at);

CREATE TABLE organisations (
  id            BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  name          TEXT NOT NULL,
  owner_user_id BIGINT NOT NULL REFERENCES users (id),
  modules_json  TEXT,  -- keys of the optional modules switched on; NULL: the full package
  created_at    BIGINT NOT NULL
);
CREATE INDEX organisations_owner ON organisations (owner_user_id);

CREATE TABLE org_members (
  id                    BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  org_id                BIGINT NOT NULL REFERENCES organisations (id),
  user_id               BIGINT NOT NULL REFERENCES users (id),
  org_role              TEXT NOT NULL CHECK (org_role IN ('owner', 'admin', 'member')),
  status                TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'suspended')),
  created_at            BIGINT NOT NULL,
  UNIQUE (org_id, user_id)
);
CREATE INDEX org_members_user ON org_members (user_id);

CREATE TABLE projects (
  id           BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  org_id       BIGINT NOT NULL REFERENCES organisations (id),
  name         TEXT NOT NULL,
  mode         TEXT NOT NULL DEFAULT 'team',
  code         TEXT,
  client_name  TEXT NOT NULL DEFAULT '',
  manager_name TEXT NOT NULL DEFAULT '',
  contract_no  TEXT NOT NULL DEFAULT '',
  work_hours   TEXT NOT NULL DEFAULT '',
  created_by   BIGINT REFERENCES users (id),
  created_at   BIGINT NOT NULL,
  updated_at   BIGINT NOT NULL
);
CREATE INDEX projects_org ON projects (org_id);

CREATE TABLE project_members (
  id           BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  project_id   BIGINT NOT NULL REFERENCES projects (id),
  user_id      BIGINT NOT NULL REFERENCES users (id),
  display_name TEXT,
  role_key     TEXT NOT NULL,
  status       TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'inactive')),
  created_at   BIGINT NOT NULL,
  UNIQUE (project_id, user_id)
);
CREATE INDEX project_members_user ON project_members (user_id, status);

CREATE TABLE audit_log (
  id          BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  project_id  BIGINT REFERENCES projects (id),
  at          BIGINT NOT NULL,
  actor_id    BIGINT REFERENCES users (id),
  action      TEXT NOT NULL,
  entity_type TEXT,
  entity_id   TEXT,
  old_json    TEXT,
  new_json    TEXT
);
CREATE INDEX audit_log_project ON audit_log (project_id, id);

-- The project's change counter: every write of a synced record takes the next value.
CREATE TABLE sync_counters (
  project_id BIGINT PRIMARY KEY REFERENCES projects (id),
  last_stamp BIGINT NOT NULL
);

-- One table for every synced entity. id is the device's UUID or one made here; row_json
-- is the record as a pull hands it out: the entity's fields with id, rev, client_rev,
-- deleted and updated_at. A ghost is a tombstone for an id the project never held,
-- written after a refused change so that the device's copy is dropped.
CREATE TABLE synced_records (
  project_id BIGINT NOT NULL REFERENCES projects (id),
  entity     TEXT NOT NULL,
  id         TEXT NOT NULL,
  row_json   TEXT NOT NULL,
  rev        BIGINT NOT NULL,
  client_rev BIGINT NOT NULL DEFAULT 0,
  deleted    BIGINT NOT NULL DEFAULT 0,
  ghost      BIGINT NOT NULL DEFAULT 0,
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL,
  updated_by BIGINT REFERENCES users (id),
  stamp      BIGINT NOT NULL,
  tags       TEXT NOT NULL DEFAULT ''  -- the latest applied pushed changes, to know repeats
);
CREATE UNIQUE INDEX synced_records_key ON synced_records (id, project_id, entity);
CREATE UNIQUE INDEX synced_records_stamp ON synced_records (project_id, stamp);
CREATE INDEX synced_records_list ON synced_records (project_id, entity, deleted);

-- Files of the object store: the key is made here; the bytes live in DATA_DIR/objects/<key>.
CREATE TABLE stored_objects (
  key          TEXT PRIMARY KEY,
  project_id   BIGINT NOT NULL REFERENCES projects (id),
  purpose      TEXT NOT NULL,     -- photo
  content_type TEXT NOT NULL,
  max_size     BIGINT NOT NULL,  -- bytes the upload link admits
  size         BIGINT,           -- bytes stored; NULL until uploaded
  created_by   BIGINT REFERENCES users (id),
  created_at   BIGINT NOT NULL,
  stored_at    BIGINT
);
CREATE INDEX stored_objects_project ON stored_objects (project_id);

CREATE TABLE notifications (
  id         BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  user_id    BIGINT NOT NULL REFERENCES users (id),
  title      TEXT NOT NULL,
  body       TEXT,
  link       TEXT,     -- an in-app path, or NULL
  read_at    BIGINT,  -- NULL while unread
  created_at BIGINT NOT NULL
);
CREATE INDEX notifications_user ON notifications (user_id, id);
CREATE INDEX notifications_unread ON notifications (user_id) WHERE read_at IS NULL;

-- code is upper-case A-Z0-9; managers are shown it, so it is kept as it was sent.
CREATE TABLE invitations (
  id           BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  project_id   BIGINT NOT NULL REFERENCES projects (id),
  phone        TEXT NOT NULL,  -- normalised mobile number of the invitee
  display_name TEXT,
  role_key     TEXT NOT NULL,
  code         TEXT NOT NULL UNIQUE,
  status       TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'revoked')),
  invited_by   BIGINT NOT NULL REFERENCES users (id),
  created_at   BIGINT NOT NULL,
  expires_at   BIGINT NOT NULL,
  accepted_by  BIGINT REFERENCES users (id),
  accepted_at  BIGINT,
  revoked_at   BIGINT
);
CREATE INDEX invitations_project ON invitations (project_id, id);
CREATE UNIQUE INDEX invitations_pending_phone ON invitations (project_id, phone) WHERE status = 'pending';

CREATE TABLE invitation_failures (
  id      BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  user_id BIGINT NOT NULL,
  at      BIGINT NOT NULL
);
CREATE INDEX invitation_failures_user ON invitation_failures (user_id, at);
CREATE INDEX invitation_failures_at ON invitation_failures (at);

-- A project's own copy of a default role's permission keys (a JSON array, in the order
-- given); without a row the project uses the default.
CREATE TABLE project_roles (
  project_id       BIGINT NOT NULL REFERENCES projects (id),
  role_key         TEXT NOT NULL,
  permissions_json TEXT NOT NULL,
  updated_by       BIGINT REFERENCES users (id),
  updated_at       BIGINT NOT NULL,
  PRIMARY KEY (project_id, role_key)
);

-- Entries about a whole organisation (its package, its members) carry no project; every
-- project of the organisation lists them.
ALTER TABLE audit_log ADD COLUMN org_id BIGINT REFERENCES organisations (id);
CREATE INDEX audit_log_org ON audit_log (org_id, id) WHERE project_id IS NULL;

-- One report a project and day. status is what was decided (draft or approved); whether
-- a draft is locked follows from its day and is worked out when read. content_json is
-- the report as last built from the day's records, frozen once approved; the manual
-- texts live beside it so that a rebuild keeps them.
CREATE TABLE daily_reports (
  id             BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  project_id     BIGINT NOT NULL REFERENCES projects (id),
  report_date    TEXT NOT NULL,  -- YYYY-MM-DD
  status         TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'approved')),
  summary_json   TEXT NOT NULL,  -- the summary of content_json, for the list
  content_json   TEXT NOT NULL,
  weather        TEXT NOT NULL DEFAULT '',
  temperature    TEXT NOT NULL DEFAULT '',
  site_status    TEXT NOT NULL DEFAULT '',
  next_day_json  TEXT NOT NULL DEFAULT '[]',
  decisions_json TEXT NOT NULL DEFAULT '[]',
  visits_json    TEXT NOT NULL DEFAULT '[]',
  compiled_by    BIGINT REFERENCES users (id),
  compiled_at    BIGINT NOT NULL,
  approved_by    BIGINT REFERENCES users (id),
  approved_at    BIGINT,
  created_at     BIGINT NOT NULL,
  updated_at     BIGINT NOT NULL,
  UNIQUE (project_id, report_date)
);

-- Where a project's site is, for its weather.
CREATE TABLE project_sites (
  project_id BIGINT PRIMARY KEY REFERENCES projects (id),
  name       TEXT NOT NULL DEFAULT '',
  latitude   DOUBLE PRECISION NOT NULL CHECK (latitude BETWEEN -90 AND 90),
  longitude  DOUBLE PRECISION NOT NULL CHECK (longitude BETWEEN -180 AND 180),
  updated_at BIGINT NOT NULL DEFAULT 0
);

-- Albums group a project's photos. A member row names a photo record (entity photo of the
-- same project in synced_records); deleting an album or a photo drops only memberships.
CREATE TABLE photo_albums (
  id         BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,
  project_id BIGINT NOT NULL REFERENCES projects (id),
  name       TEXT NOT NULL,
  created_by BIGINT REFERENCES users (id),
  created_at BIGINT NOT NULL,
  updated_at BIGINT NOT NULL
);
CREATE INDEX photo_albums_project ON photo_albums (project_id, id);

CREATE TABLE photo_album_members (
  album_id BIGINT NOT NULL REFERENCES photo_albums (id),
  photo_id TEXT NOT NULL,
  added_at BIGINT NOT NULL,
  PRIMARY KEY (album_id, photo_id)
);
CREATE INDEX photo_album_members_photo ON photo_album_members (photo_id);
)sql";

// Steps shared by every engine, after the SQLite-only list above: written once, with the
// type tokens of store::Dialect. New steps go at the end; an applied step is never edited.
const std::vector<Migration> kSharedSteps = {
    {"office: documents, letters, tickets",
     R"sql(
-- An attachment upload is claimed by the one record that names it; unclaimed ones are swept.
ALTER TABLE stored_objects ADD COLUMN recorded_at {{int}};

-- Numbers handed out in order (a project's letters and tickets, a document's versions):
-- the row is updated in the transaction that uses the number, so two writers never share one.
CREATE TABLE office_counters (
  name TEXT PRIMARY KEY,  -- e.g. "letter:12", "ticket:12", "document:34"
  next {{int}} NOT NULL
) {{without_rowid}};

CREATE TABLE documents (
  id         {{pk}},
  project_id {{int}} NOT NULL REFERENCES projects (id),
  title      TEXT NOT NULL,
  folder     TEXT,
  tags       TEXT,  -- as typed, comma-separated
  created_by {{int}} REFERENCES users (id),
  created_at {{int}} NOT NULL
);
CREATE INDEX documents_project ON documents (project_id, id);

CREATE TABLE document_versions (
  id          {{pk}},
  document_id {{int}} NOT NULL REFERENCES documents (id),
  version_no  {{int}} NOT NULL,
  media_key   TEXT NOT NULL UNIQUE REFERENCES stored_objects (key),
  file_name   TEXT NOT NULL,
  note        TEXT,
  created_by  {{int}} REFERENCES users (id),
  created_at  {{int}} NOT NULL,
  UNIQUE (document_id, version_no)
);

CREATE TABLE letters (
  id          {{pk}},
  project_id  {{int}} NOT NULL REFERENCES projects (id),
  no          {{int}},  -- registry number, given on sending
  subject     TEXT NOT NULL,
  body        TEXT,
  status      TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'sent')),
  in_reply_to {{int}} REFERENCES letters (id),
  created_by  {{int}} NOT NULL REFERENCES users (id),
  created_at  {{int}} NOT NULL,
  updated_at  {{int}} NOT NULL,
  sent_at     {{int}},
  UNIQUE (project_id, no)
);
CREATE INDEX letters_author ON letters (project_id, created_by, status);
CREATE INDEX letters_reply ON letters (in_reply_to);

CREATE TABLE letter_recipients (
  letter_id {{int}} NOT NULL REFERENCES letters (id),
  user_id   {{int}} NOT NULL REFERENCES users (id),
  kind      TEXT NOT NULL CHECK (kind IN ('to', 'cc')),
  position  {{int}} NOT NULL,
  read_at   {{int}},
  PRIMARY KEY (letter_id, user_id)
) {{without_rowid}};
CREATE INDEX letter_recipients_user ON letter_recipients (user_id, letter_id);

CREATE TABLE tickets (
  id               {{pk}},
  project_id       {{int}} NOT NULL REFERENCES projects (id),
  no               {{int}} NOT NULL,
  kind             TEXT NOT NULL CHECK (kind IN ('internal', 'support')),
  subject          TEXT NOT NULL,
  body             TEXT,
  category         TEXT,
  priority         TEXT NOT NULL CHECK (priority IN ('urgent', 'high', 'normal', 'low')),
  status           TEXT NOT NULL CHECK (status IN ('open', 'in_progress', 'resolved', 'closed')),
  created_by       {{int}} NOT NULL REFERENCES users (id),
  assignee_user_id {{int}} REFERENCES users (id),
  created_at       {{int}} NOT NULL,
  updated_at       {{int}} NOT NULL,
  UNIQUE (project_id, no)
);
CREATE INDEX tickets_project ON tickets (project_id, id);

CREATE TABLE ticket_comments (
  id           {{pk}},
  ticket_id    {{int}} NOT NULL REFERENCES tickets (id),
  author_id    {{int}} NOT NULL REFERENCES users (id),
  body         TEXT NOT NULL,
  internal     {{int}} NOT NULL DEFAULT 0,
  from_support {{int}} NOT NULL DEFAULT 0,
  created_at   {{int}} NOT NULL
);
CREATE INDEX ticket_comments_ticket ON ticket_comments (ticket_id, id);
)sql"},
    {"schedule",
     R"sql(
-- A project's activity plan in display order (seq). Imported rows keep the file's UID;
-- hand-added ones have none. Days are ISO text; progress is 0..100.
CREATE TABLE schedule_tasks (
  id               {{pk}},
  project_id       {{int}} NOT NULL REFERENCES projects (id),
  seq              {{int}} NOT NULL,
  uid              {{int}},
  wbs              TEXT NOT NULL DEFAULT '',
  name             TEXT NOT NULL,
  outline_level    {{int}} NOT NULL DEFAULT 1,
  is_summary       {{int}} NOT NULL DEFAULT 0,
  is_critical      {{int}} NOT NULL DEFAULT 0,
  baseline_start   TEXT,
  baseline_end     TEXT,
  start_day        TEXT,
  finish_day       TEXT,
  duration         TEXT,
  weight           {{real}},
  percent_complete {{real}} NOT NULL DEFAULT 0,
  actual_start     TEXT,
  actual_finish    TEXT,
  created_by       {{int}} REFERENCES users (id),
  created_at       {{int}} NOT NULL,
  updated_at       {{int}} NOT NULL
);
CREATE INDEX schedule_tasks_project ON schedule_tasks (project_id, seq);

CREATE TABLE schedule_settings (
  project_id      {{int}} PRIMARY KEY REFERENCES projects (id),
  alert_lead_days {{int}} NOT NULL,
  updated_at      {{int}} NOT NULL
);

-- One deadline alert per activity and end day, however often the job runs.
CREATE TABLE schedule_alerts (
  task_id    {{int}} NOT NULL,
  end_day    TEXT NOT NULL,
  created_at {{int}} NOT NULL,
  PRIMARY KEY (task_id, end_day)
) {{without_rowid}};
)sql"},
    {"contracts",
     R"sql(
-- Contractors, their contracts and progress-payment statements. Money is integer rials;
-- percentages are kept in hundredths (10.25% is 1025).
CREATE TABLE contractors (
  id          {{pk}},
  project_id  {{int}} NOT NULL REFERENCES projects (id),
  name        TEXT NOT NULL,
  trade       TEXT NOT NULL DEFAULT '',
  phone       TEXT NOT NULL DEFAULT '',
  national_id TEXT NOT NULL DEFAULT '',
  note        TEXT NOT NULL DEFAULT '',
  active      {{int}} NOT NULL DEFAULT 1,
  created_at  {{int}} NOT NULL,
  updated_at  {{int}} NOT NULL
);
CREATE INDEX contractors_project ON contractors (project_id, id);

CREATE TABLE contracts (
  id                   {{pk}},
  project_id           {{int}} NOT NULL REFERENCES projects (id),
  contractor_id        {{int}} NOT NULL REFERENCES contractors (id),
  title                TEXT NOT NULL,
  number               TEXT NOT NULL DEFAULT '',
  subject              TEXT NOT NULL DEFAULT '',
  kind                 TEXT NOT NULL,
  amount               {{int}} NOT NULL DEFAULT 0,
  start_date           TEXT,
  end_date             TEXT,
  retention_bp         {{int}} NOT NULL,
  advance_amount       {{int}} NOT NULL DEFAULT 0,
  advance_recovery_bp  {{int}} NOT NULL DEFAULT 0,
  status               TEXT NOT NULL,
  created_by           {{int}} REFERENCES users (id),
  created_at           {{int}} NOT NULL,
  updated_at           {{int}} NOT NULL
);
CREATE INDEX contracts_project ON contracts (project_id, id);
CREATE INDEX contracts_contractor ON contracts (contractor_id);

-- The figures and the terms they used are written when a statement is approved and
-- never change after; until then they are derived from the contract's current terms.
CREATE TABLE payment_statements (
  id                 {{pk}},
  contract_id        {{int}} NOT NULL REFERENCES contracts (id),
  no                 {{int}} NOT NULL,
  period_to          TEXT,
  cumulative_amount  {{int}} NOT NULL,
  other_deductions   {{int}} NOT NULL DEFAULT 0,
  deduction_note     TEXT NOT NULL DEFAULT '',
  note               TEXT NOT NULL DEFAULT '',
  status             TEXT NOT NULL,
  decision_note      TEXT,
  decided_by         {{int}} REFERENCES users (id),
  decided_at         {{int}},
  frozen_json        TEXT,
  created_by         {{int}} REFERENCES users (id),
  created_at         {{int}} NOT NULL,
  updated_at         {{int}} NOT NULL,
  UNIQUE (contract_id, no)
);
)sql"},
    {"safety score and NCR numbers",
     R"sql(
CREATE TABLE safety_configs (
  project_id {{int}} PRIMARY KEY REFERENCES projects (id),
  rates_json TEXT NOT NULL,
  updated_at {{int}} NOT NULL,
  updated_by {{int}}
){{without_rowid}};

CREATE TABLE safety_events (
  id          TEXT PRIMARY KEY,
  project_id  {{int}} NOT NULL REFERENCES projects (id),
  worker_name TEXT NOT NULL,
  worker_code TEXT NOT NULL DEFAULT '',
  team        TEXT NOT NULL DEFAULT '',
  event_type  TEXT NOT NULL,
  points      {{int}} NOT NULL,
  occurred_on TEXT,
  event_day   TEXT NOT NULL,  -- occurred_on, else the local day it was recorded
  description TEXT NOT NULL DEFAULT '',
  created_by  {{int}},
  created_at  {{int}} NOT NULL
){{without_rowid}};
CREATE INDEX safety_events_day ON safety_events (project_id, event_day);

CREATE TABLE ncr_counters (
  project_id  {{int}} PRIMARY KEY REFERENCES projects (id),
  last_number {{int}} NOT NULL
){{without_rowid}};

CREATE TABLE ncr_numbers (
  project_id {{int}} NOT NULL REFERENCES projects (id),
  number     {{int}} NOT NULL,
  PRIMARY KEY (project_id, number)
){{without_rowid}};
)sql"},
    {"warehouse codes, stock figures and petty cash",
     R"sql(
-- A project's register codes: the counter row gives the next one, the uses table's key
-- is the backstop against two writers taking the same number.
CREATE TABLE warehouse_item_codes (
  project_id {{int}} PRIMARY KEY REFERENCES projects (id),
  last_code  {{int}} NOT NULL
);
CREATE TABLE warehouse_item_code_uses (
  project_id {{int}} NOT NULL,
  code       {{int}} NOT NULL,
  PRIMARY KEY (project_id, code)
) {{without_rowid}};

-- Goods movements as the register reads them, caught up from synced_records by stamp
-- (warehouse_progress holds the last stamp read): one row a live movement, with its name
-- and unit as matched. The groups sum them per item id, matched name and unit, so that a
-- register is read from its groups and not from its whole history.
CREATE TABLE warehouse_progress (
  project_id {{int}} PRIMARY KEY REFERENCES projects (id),
  stamp      {{int}} NOT NULL
);
CREATE TABLE warehouse_movement_facts (
  project_id  {{int}} NOT NULL,
  id          TEXT NOT NULL,
  item_id     TEXT NOT NULL,   -- '' without one
  name_key    TEXT NOT NULL,   -- the normalised name
  name        TEXT NOT NULL,
  unit_key    TEXT NOT NULL,   -- the normalised unit, '' without one
  unit        TEXT NOT NULL,
  direction   TEXT NOT NULL,
  qty         {{real}} NOT NULL,
  occurred_on TEXT NOT NULL,
  created_at  {{int}} NOT NULL,
  PRIMARY KEY (project_id, id)
) {{without_rowid}};
CREATE INDEX warehouse_movement_facts_group ON warehouse_movement_facts (project_id, item_id, name_key, unit_key);
CREATE INDEX warehouse_movement_facts_name ON warehouse_movement_facts (project_id, name_key);
CREATE TABLE warehouse_stock_groups (
  project_id    {{int}} NOT NULL,
  item_id       TEXT NOT NULL,
  name_key      TEXT NOT NULL,
  unit_key      TEXT NOT NULL,
  name          TEXT NOT NULL,  -- as the group's first movement wrote it
  unit          TEXT NOT NULL,
  total_in      {{real}} NOT NULL,
  total_out     {{real}} NOT NULL,
  first_on      TEXT NOT NULL,  -- day of the group's first movement
  first_created {{int}} NOT NULL,
  first_in_on   TEXT,
  PRIMARY KEY (project_id, item_id, name_key, unit_key)
) {{without_rowid}};

-- Petty-cash accounts (written over REST only). The totals are those of the account's
-- transactions that are not voided, kept in the transaction of each write.
CREATE TABLE cash_accounts (
  id              TEXT PRIMARY KEY,
  project_id      {{int}} NOT NULL REFERENCES projects (id),
  name            TEXT NOT NULL,
  holder          TEXT,
  bank_label      TEXT,
  opening_balance {{int}} NOT NULL DEFAULT 0,
  income_total    {{int}} NOT NULL DEFAULT 0,
  spent_total     {{int}} NOT NULL DEFAULT 0,
  created_by      {{int}} REFERENCES users (id),
  created_at      {{int}} NOT NULL
);
CREATE INDEX cash_accounts_project ON cash_accounts (project_id, created_at);

-- The figures of each cash_transaction record, beside it, for month sums.
CREATE TABLE cash_ledger (
  project_id  {{int}} NOT NULL,
  id          TEXT NOT NULL,
  account_id  TEXT NOT NULL,
  kind        TEXT NOT NULL,
  amount      {{int}} NOT NULL,
  occurred_on TEXT NOT NULL,
  category    TEXT NOT NULL,
  voided      {{int}} NOT NULL DEFAULT 0,
  created_at  {{int}} NOT NULL,
  PRIMARY KEY (project_id, id)
) {{without_rowid}};
CREATE INDEX cash_ledger_day ON cash_ledger (project_id, occurred_on);
)sql"},
    {"planning: tasks, price enquiries, estimates",
     R"sql(
-- Plain tasks and the action items of meetings (source 'meeting') share one table.
CREATE TABLE tasks (
  id               {{pk}},
  project_id       {{int}} NOT NULL REFERENCES projects (id),
  source           TEXT NOT NULL DEFAULT 'task' CHECK (source IN ('task', 'meeting')),
  meeting_id       {{int}},
  title            TEXT NOT NULL,
  description      TEXT,
  assignee_user_id {{int}} REFERENCES users (id),
  assignee         TEXT,
  due_date         TEXT,
  priority         TEXT NOT NULL DEFAULT 'normal' CHECK (priority IN ('high', 'normal', 'low')),
  status           TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'done')),
  created_by       {{int}} REFERENCES users (id),
  created_at       {{int}} NOT NULL,
  updated_at       {{int}} NOT NULL,
  done_at          {{int}}
);
CREATE INDEX tasks_project ON tasks (project_id, status);
CREATE INDEX tasks_meeting ON tasks (meeting_id);

CREATE TABLE quotations (
  id               {{pk}},
  project_id       {{int}} NOT NULL REFERENCES projects (id),
  title            TEXT NOT NULL,
  description      TEXT,
  kind             TEXT NOT NULL CHECK (kind IN ('purchase', 'contractor')),
  status           TEXT NOT NULL DEFAULT 'draft' CHECK (status IN ('draft', 'sent', 'decided', 'rejected')),
  needed_by        TEXT,
  selected_item_id {{int}},
  decision_note    TEXT,
  decided_at       {{int}},
  decided_by       {{int}} REFERENCES users (id),
  created_by       {{int}} REFERENCES users (id),
  created_at       {{int}} NOT NULL
);
CREATE INDEX quotations_project ON quotations (project_id, status);

CREATE TABLE quotation_items (
  id            {{pk}},
  quotation_id  {{int}} NOT NULL REFERENCES quotations (id),
  seq           {{int}} NOT NULL,
  vendor_name   TEXT NOT NULL,
  vendor_phone  TEXT,
  amount        {{int}} NOT NULL,
  delivery_days {{int}},
  note          TEXT,
  media_key     TEXT,
  file_name     TEXT,
  UNIQUE (quotation_id, seq)
);

-- A project's own prices, assumptions and factors; a key without a row has the catalogue's.
CREATE TABLE estimate_prices (
  project_id {{int}} NOT NULL REFERENCES projects (id),
  key        TEXT NOT NULL,
  price      {{int}} NOT NULL,
  ref        TEXT NOT NULL DEFAULT '',
  date       TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (project_id, key)
) {{without_rowid}};

CREATE TABLE estimate_assumptions (
  project_id {{int}} NOT NULL REFERENCES projects (id),
  key        TEXT NOT NULL,
  value      {{real}} NOT NULL,
  PRIMARY KEY (project_id, key)
) {{without_rowid}};

CREATE TABLE estimate_factors (
  project_id {{int}} NOT NULL REFERENCES projects (id),
  key        TEXT NOT NULL,
  value      {{real}} NOT NULL,
  PRIMARY KEY (project_id, key)
) {{without_rowid}};

CREATE TABLE estimate_sheets (
  id         {{pk}},
  project_id {{int}} NOT NULL REFERENCES projects (id),
  title      TEXT NOT NULL,
  note       TEXT,
  created_by {{int}} REFERENCES users (id),
  created_at {{int}} NOT NULL
);
CREATE INDEX estimate_sheets_project ON estimate_sheets (project_id, id);

-- inputs: a JSON object of the values typed so far, from input key to number.
CREATE TABLE estimate_lines (
  id          {{pk}},
  sheet_id    {{int}} NOT NULL REFERENCES estimate_sheets (id),
  element_key TEXT NOT NULL,
  inputs      TEXT NOT NULL DEFAULT '{}',
  created_at  {{int}} NOT NULL
);
CREATE INDEX estimate_lines_sheet ON estimate_lines (sheet_id, id);
)sql"},
    {"office: approval chains and forms",
     R"sql(
-- A chain is an ordered list of step codes; a request copies them when raised, so the
-- steps it passes never change under it.
CREATE TABLE approval_chains (
  id         {{pk}},
  project_id {{int}} NOT NULL REFERENCES projects (id),
  name       TEXT NOT NULL,
  steps_json TEXT NOT NULL,  -- JSON array of step codes
  created_by {{int}} NOT NULL REFERENCES users (id),
  created_at {{int}} NOT NULL
);
CREATE INDEX approval_chains_project ON approval_chains (project_id, id);

CREATE TABLE approval_requests (
  id           {{pk}},
  project_id   {{int}} NOT NULL REFERENCES projects (id),
  chain_id     {{int}} NOT NULL REFERENCES approval_chains (id),
  title        TEXT NOT NULL,
  steps_json   TEXT NOT NULL,
  status       TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'approved', 'rejected')),
  current_step {{int}} NOT NULL DEFAULT 0,
  created_by   {{int}} NOT NULL REFERENCES users (id),
  created_at   {{int}} NOT NULL,
  updated_at   {{int}} NOT NULL
);
CREATE INDEX approval_requests_project ON approval_requests (project_id, status);

-- One decision per step: a second one on the same step cannot be stored.
CREATE TABLE approval_actions (
  id         {{pk}},
  request_id {{int}} NOT NULL REFERENCES approval_requests (id),
  step       {{int}} NOT NULL,
  action     TEXT NOT NULL CHECK (action IN ('approve', 'reject')),
  comment    TEXT,
  actor_id   {{int}} NOT NULL REFERENCES users (id),
  at         {{int}} NOT NULL,
  UNIQUE (request_id, step)
);

CREATE TABLE forms (
  id          {{pk}},
  project_id  {{int}} NOT NULL REFERENCES projects (id),
  name        TEXT NOT NULL,
  fields_json TEXT NOT NULL,  -- JSON array of {key, label, type, required, options?}
  created_by  {{int}} NOT NULL REFERENCES users (id),
  created_at  {{int}} NOT NULL
);
CREATE INDEX forms_project ON forms (project_id, id);

CREATE TABLE form_submissions (
  id         {{pk}},
  form_id    {{int}} NOT NULL REFERENCES forms (id),
  data_json  TEXT NOT NULL,  -- JSON object from field key to answer, checked against the form
  created_by {{int}} NOT NULL REFERENCES users (id),
  created_at {{int}} NOT NULL
);
CREATE INDEX form_submissions_form ON form_submissions (form_id, id);
)sql"},
    {"office: meetings",
     R"sql(
-- A project's meetings; their action items are rows of tasks (source 'meeting', meeting_id).
CREATE TABLE meetings (
  id         {{pk}},
  project_id {{int}} NOT NULL REFERENCES projects (id),
  title      TEXT NOT NULL,
  at         {{int}},  -- when it takes place: the moment it was recorded
  location   TEXT,
  attendees  TEXT,
  minutes    TEXT,
  created_by {{int}} NOT NULL REFERENCES users (id),
  created_at {{int}} NOT NULL,
  updated_at {{int}} NOT NULL
);
CREATE INDEX meetings_project ON meetings (project_id, id);
)sql"},
    {"dashboard: record creators, performance weights",
     R"sql(
-- Who first wrote a synced record; rows stored before take their last writer.
ALTER TABLE synced_records ADD COLUMN created_by {{int}} REFERENCES users (id);
UPDATE synced_records SET created_by = updated_by;

-- A project's scorecard weights, as saved (absent fields take the defaults).
CREATE TABLE performance_configs (
  project_id  {{int}} PRIMARY KEY REFERENCES projects (id),
  config_json TEXT NOT NULL,
  updated_at  {{int}} NOT NULL
){{without_rowid}};
)sql"},
    {"dashboard: records by day and state",
     R"sql(
-- The dashboard asks for a window of days of a few entities on every poll; without these a
-- year of attendance is read whole each time. Partial, so other rows pay nothing on write;
-- queries name the entity as a literal so that both engines can use them. deleted comes
-- last so that a record without its day field is found by the index, not by the list's.
CREATE INDEX synced_records_occurred_on ON synced_records (project_id, entity, {{json_text(row_json,occurred_on)}}, deleted)
  WHERE entity = 'attendance' OR entity = 'hse_event' OR entity = 'checklist_run';
CREATE INDEX synced_records_log_date ON synced_records (project_id, entity, {{json_text(row_json,log_date)}}, deleted)
  WHERE entity = 'tbm_log';
CREATE INDEX synced_records_ncr_status ON synced_records (project_id, entity, {{json_text(row_json,status)}}, deleted)
  WHERE entity = 'ncr';
)sql"},
};

void run(sqlite3* db, const char* sql) {
  // SQLite points this at a message it allocates itself when the script fails. It starts as null
  // so that the check below can tell whether a message was given.
  char* err = nullptr;
  // The statements are executed one after another and the first failure stops the script. If the
  // third CREATE TABLE of a step fails, the first two have already taken effect within the open
  // transaction, which is why migrate answers the exception with a ROLLBACK.
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    // The text is copied into a std::string before its buffer is released on the next line. When
    // SQLite could not supply a message, the connection's latest error is used; it has to be read
    // now, because a later call on the same connection may replace it.
    std::string msg = err ? err : sqlite3_errmsg(db);
    // The message belongs to SQLite's allocator, so it goes back through sqlite3_free and not free
    // or delete. This comes before the throw, after which nothing would release it. A null pointer
    // is accepted and does nothing.
    sqlite3_free(err);
    // In migrate's loop this is caught when it comes from inside the try block, and thrown again
    // with the step's number and name added.
    throw std::runtime_error(msg);
  }
}

// Reads the integer that SQLite keeps in the database header for the application's own use. Here
// it is the number of schema steps applied: 0 in a newly created database, 13 once the SQLite-only
// list is done, and one more for each shared step after that. It is called both outside a
// transaction, for the check against newer databases, and inside one, where the answer cannot be
// changed by another process before the step is written.
int user_version(sqlite3* db) {
  // A failed prepare leaves this null, so the throw below has no statement to release.
  sqlite3_stmt* st = nullptr;
  // The length -1 tells SQLite to read the SQL up to its terminating zero. The error text is taken
  // from the connection, since prepare hands back no message of its own.
  if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) != SQLITE_OK)
    throw std::runtime_error(sqlite3_errmsg(db));
  int v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : 0;
  // Every prepared statement has to be finalized. One left open would keep sqlite3_close from
  // closing the connection, and an unfinished read can hold its lock on the database.
  sqlite3_finalize(st);
  return v;
}

}  // namespace

// The wording for a database written by a later server, kept outside the anonymous namespace so
// that it can be used beyond migrate. The closing words, that nothing was changed, bind the
// caller: the version has to be compared before the first write, as migrate does. With found 25
// and known 23 the text names version 25 as newer than this server's 23.
std::string newer_schema_message(int found, int known) {
  return "the database has schema version " + std::to_string(found) + ", newer than this server's " +
         std::to_string(known) + "; run a newer server (nothing was changed)";
}

// The SQLite-only steps in order, 13 of them, so they account for versions 1 to 13. The span
// refers to a constant array that lives as long as the program; the caller neither copies nor
// frees it. Their SQL is plain SQLite and goes to the database as it stands, without passing
// through a Dialect.
std::span<const Migration> migrations() { return kSteps; }
// The steps common to both engines, with their SQL still unexpanded: tokens such as {{pk}} and
// {{int}} are no valid SQL, so each text has to go through Dialect::expand for the engine in use
// before it is executed, as migrate does for SQLite. The first of them is version 14. The span
// views a vector built during static initialisation, so it should not be asked for from another
// file's static initialiser, which may run earlier.
std::span<const Migration> shared_migrations() { return kSharedSteps; }
// The script a new PostgreSQL database begins with, standing in for versions 1 to 13 in one go. It
// contains no type tokens, so unlike the shared steps it is executed without expansion. The
// pointer is to a string literal and stays valid for the whole run of the program.
const char* postgres_start_schema() { return kPostgresStart; }
// The version a fully migrated database has: 13 SQLite-only steps and 10 shared ones make 23.
// Appending a shared step raises it by one. A step added to the SQLite-only list would instead
// move every shared step up by one number, and a database at version 14 would then be taken to
// have a step it was never given. Removing or reordering steps breaks the numbering in the same
// way, so the lists may only grow at the end of the shared one.
int schema_version() { return static_cast<int>(std::size(kSteps) + kSharedSteps.size()); }

// Brings the database to schema_version(), or throws and leaves it at the last step that
// succeeded. A database at 13 skips the first 13 steps and takes 14 to 23. If step 17 fails, it
// stays at 16 and the next call begins with 17 again. The connection is only borrowed, and it must
// not be inside a transaction when passed in, because SQLite does not nest BEGIN. Calling it on an
// up-to-date database changes nothing, so it can be called at every start.
void migrate(sqlite3* db) {
  // The engine chosen here decides what the type tokens become: for SQLite, {{pk}} turns into an
  // INTEGER PRIMARY KEY and {{int}} into INTEGER.
  const Dialect dialect{Engine::sqlite};
  // One combined list, so that the index of a step alone gives its version: index i brings the
  // database to version i + 1. The copied entries hold pointers to names and SQL, not the texts
  // themselves.
  std::vector<Migration> steps(std::begin(kSteps), std::end(kSteps));
  // Owns the expanded SQL of the shared steps, while steps only points into these strings. It
  // therefore has to stay alive and unchanged until the last step has been executed, which is why
  // it is a local of the whole function and not of the loop that fills it.
  std::vector<std::string> expanded;
  // Saves regrowing while the texts are added. The pointers into these strings are taken only once
  // the vector is complete, so they do not depend on this call. Were the two loops below merged,
  // they would: a regrowth can move the strings and leave pointers already stored in steps
  // dangling.
  expanded.reserve(kSharedSteps.size());
  // All shared steps are expanded, including those the database already has, and before the
  // database is touched for the first time.
  for (const auto& m : kSharedSteps) expanded.push_back(dialect.expand(m.sql));
  // Appends the shared steps behind the SQLite-only ones in their own order. The first, at index 0
  // here, lands at index 13 of steps and so is version 14; the last, at index 9, is version 23.
  // The name still points at the original literal, and only the SQL is replaced by its expanded
  // text.
  for (std::size_t i = 0; i < kSharedSteps.size(); ++i)
    steps.push_back({kSharedSteps[i].name, expanded[i].c_str()});
  // This reading serves only the check against a newer database and its message. It is made
  // without a lock and may be out of date a moment later, so the loop does not rely on it and
  // reads the version again for each step.
  const int found = user_version(db);
  // With 23 known steps, a found version of 23 passes and 24 is refused. Without this check a
  // newer database would look fully migrated, since every step would be skipped, and the server
  // would go on to work with tables whose shape it does not know. It comes before the first BEGIN,
  // so the refused database is left as it was. The size is cast to int to keep the comparison
  // between signed numbers.
  if (found > static_cast<int>(steps.size()))
    throw std::runtime_error(newer_schema_message(found, static_cast<int>(steps.size())));
  // The order matters because later steps build on earlier ones: step 14 adds a column to
  // stored_objects, which step 7 creates, and step 22 does the same to synced_records from step 6.
  // Each step has a transaction to itself, so those already finished survive the failure of a
  // later one. Steps the database already has go through the loop too and are left early.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    // Versions count from 1 because 0 is what an untouched database reports. The step at index 0
    // thus takes it from 0 to 1, and the level is also the number used in error messages.
    const int level = static_cast<int>(i) + 1;
    // IMMEDIATE takes the write lock at once and not at the first write. With a plain BEGIN, two
    // servers starting together could both read the same old version and both set out to apply the
    // same step. This way the second gets the lock only after the first has committed, and then
    // sees the new version; how long it waits before giving up depends on the connection's busy
    // timeout. The line stands before the try because a BEGIN that failed has opened nothing to
    // roll back.
    run(db, "BEGIN IMMEDIATE");
    // Covers everything from the version check to the COMMIT, so any failure while the transaction
    // is open, a failing COMMIT among them, reaches the ROLLBACK below.
    try {
      // Read inside the transaction: another process may have migrated meanwhile.
      if (user_version(db) >= level) {
        // Nothing has been written on this path, yet the transaction has to be ended: the next
        // round's BEGIN would fail inside an open one, and other processes would be kept waiting
        // for the write lock.
        run(db, "COMMIT");
        // Goes on to the next step and does not leave the loop, since later steps may still be
        // pending. For a database at version 14, levels 1 to 14 end here and level 15 is the first
        // to be applied.
        continue;
      }
      // SQLite's schema changes are part of the transaction like any other write, so the tables,
      // indexes, added columns and data updates of a step stand or fall together. Step 22 relies
      // on this: it adds created_by to synced_records and fills it from updated_by, and no
      // database is left with the column but not the values. The scripts create their tables
      // without IF NOT EXISTS, so applying one twice is an error and not a silent repeat.
      run(db, steps[i].sql);
      run(db, ("PRAGMA user_version = " + std::to_string(level)).c_str());
      // From here on the step and its number are permanent and visible to other connections. If
      // the process ends before this point, SQLite discards both when the database is next opened,
      // and the step is applied afresh on the next call.
      run(db, "COMMIT");
    } catch (const std::exception& e) {
      // Calls SQLite directly and ignores the result, because run would throw from inside the
      // handler and the first error, the one worth reporting, would be lost. An error here can be
      // expected in some cases: after a full disk or an I/O error SQLite may already have rolled
      // back by itself, and then there is no transaction left to end.
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      // Adds the step's number and name to SQLite's message, so that a failure in version 17
      // begins with "schema step 17 (safety score and NCR numbers) failed:". The throw also ends
      // the loop: later steps are not attempted, as they may need what this one would have
      // created, and the database keeps the version of the step before.
      throw std::runtime_error(std::string("schema step ") + std::to_string(level) + " (" +
                               steps[i].name + ") failed: " + e.what());
    }
  }
}

}  // namespace sv::store
