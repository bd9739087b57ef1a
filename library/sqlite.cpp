/*
 * Turns calls to SQLite's C interface into values that clean up after themselves and report
 * failure as an Err with a readable text. Db owns the connection and compiles SQL into Statement
 * objects; a Statement is bound, stepped, read column by column, and reset before it is bound
 * again. A Statement and a Transaction hold plain pointers, so a Transaction needs its Db to stay
 * open and in the same place until it ends.
 */
#include "library/sqlite.hpp"

#include <sqlite3.h>

namespace morvink::library {

namespace {
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    default:
      return "null";
  }
}
}  // namespace

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The handle held so far must be finalized before it is overwritten, or it would leak; the
    // source is left without one, so its destructor does nothing.
    if (st_) sqlite3_finalize(st_);
    db_ = o.db_;
    st_ = std::exchange(o.st_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (st_) sqlite3_finalize(st_);
}

int Statement::parameter_count() const { return sqlite3_bind_parameter_count(st_); }

Status Statement::check_count(int given) const {
  // SQLite reports the highest parameter index, not the number of places: `?1` used twice needs
  // one value.
  int needed = parameter_count();
  if (given != needed)
    return Err("wrong number of parameters for the statement: " + std::to_string(given) + " given, " +
               std::to_string(needed) + " needed");
  return {};
}

Status Statement::bind_result(int rc) const {
  if (rc == SQLITE_OK) return {};
  // SQLite's own text for this code speaks of a column index, which would mislead here.
  if (rc == SQLITE_RANGE) return Err("parameter index out of range for the statement");
  return Err(sqlite3_errmsg(db_));
}

Status Statement::bind(int index, int64_t value) { return bind_result(sqlite3_bind_int64(st_, index, value)); }

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller may pass a
  // temporary.
  return bind_result(sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, std::nullopt_t) { return bind_result(sqlite3_bind_null(st_, index)); }

Status Statement::bind(int index, const std::optional<int64_t>& value) {
  return value ? bind(index, *value) : bind(index, std::nullopt);
}

Status Statement::bind(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind(index, std::nullopt);
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return Err(sqlite3_errmsg(db_));
}

Status Statement::run() {
  for (;;) {
    auto r = step();
    if (!r) return Err(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // A reset alone keeps the old bindings, so they are cleared separately.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

Err Statement::type_error(int col, const char* wanted) const {
  const char* name = sqlite3_column_name(st_, col);
  return Err(std::string("column ") + std::to_string(col) + " (" + (name ? name : "?") + ") holds " +
             storage_class_name(sqlite3_column_type(st_, col)) + ", not " + wanted);
}

Result<std::string> Statement::text(int col) const {
  auto v = text_view(col);
  if (!v) return Err(v.error());
  return std::string(*v);
}

Result<std::string_view> Statement::text_view(int col) const {
  // The class is checked first because sqlite3_column_text would convert a number to text instead
  // of failing.
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return type_error(col, "text");
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  // Asked after the text, so the length is that of the UTF-8 form just fetched.
  int n = sqlite3_column_bytes(st_, col);
  return p ? std::string_view(p, static_cast<size_t>(n)) : std::string_view();
}

Result<int64_t> Statement::integer(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return type_error(col, "an integer");
  return static_cast<int64_t>(sqlite3_column_int64(st_, col));
}

Result<std::optional<int64_t>> Statement::optional_integer(int col) const {
  int t = sqlite3_column_type(st_, col);
  if (t == SQLITE_NULL) return std::optional<int64_t>();
  if (t != SQLITE_INTEGER) return type_error(col, "an integer or null");
  return std::optional<int64_t>(sqlite3_column_int64(st_, col));
}

bool Statement::is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    // Kept statements belong to the old connection, so they are finalized before it closes.
    kept_.clear();
    if (db_) sqlite3_close_v2(db_);
    db_ = std::exchange(o.db_, nullptr);
    kept_ = std::move(o.kept_);
  }
  return *this;
}

Db::~Db() {
  kept_.clear();
  if (db_) sqlite3_close_v2(db_);
}

Result<Db> Db::open(const std::string& path) {
  sqlite3* h = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &h, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = h ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    // The low byte is the primary code, so extended variants of "cannot open" match too.
    if ((rc & 0xff) == SQLITE_CANTOPEN) msg += ": " + path;
    // SQLite may hand out a handle even when opening fails, and it still has to be closed.
    if (h) sqlite3_close_v2(h);
    return Err(msg);
  }
  Db db(h);
  sqlite3_extended_result_codes(h, 1);
  sqlite3_busy_timeout(h, 5000);
  return db;
}

Status Db::execute_batch(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  std::string msg = err ? err : sqlite3_errmsg(db_);
  sqlite3_free(err);
  return Err(msg);
}

Result<Statement> Db::prepare(std::string_view sql) { return prepare_with(sql, 0); }

Result<Statement> Db::prepare_with(std::string_view sql, unsigned flags) {
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &st, nullptr);
  if (rc != SQLITE_OK) {
    if (st) sqlite3_finalize(st);
    return Err(sqlite3_errmsg(db_));
  }
  // Empty text or a lone comment compiles without error but yields no handle.
  if (!st) return Err("the statement text holds no statement");
  return Statement(db_, st);
}

Result<Statement*> Db::kept(std::string_view sql) {
  // Matches the exact text. Callers with the same SQL share one statement, so asking again ends
  // the rows an earlier caller was still reading.
  for (const auto& k : kept_)
    if (k->sql == sql) {
      k->statement.reset();
      return &k->statement;
    }
  auto st = prepare_with(sql, SQLITE_PREPARE_PERSISTENT);
  if (!st) return Err(st.error());
  // Each entry has its own allocation, so pointers already handed out survive the vector's growth.
  kept_.push_back(std::make_unique<Kept>(Kept{std::string(sql), std::move(*st)}));
  return &kept_.back()->statement;
}

int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Db::changes() const { return sqlite3_changes(db_); }
std::string Db::error_message() const { return sqlite3_errmsg(db_); }

Result<Transaction> Transaction::begin(Db& db) {
  // IMMEDIATE takes the write lock now, so waiting for another writer happens here and not at the
  // first write.
  if (auto s = db.execute_batch("BEGIN IMMEDIATE"); !s) return Err(s.error());
  return Transaction(&db);
}

Status Transaction::commit() {
  if (!db_) return {};
  // On failure db_ stays set, so the destructor still rolls back.
  if (auto s = db_->execute_batch("COMMIT"); !s) return s;
  db_ = nullptr;
  return {};
}

Transaction::~Transaction() {
  if (db_) (void)db_->execute_batch("ROLLBACK");
}

}  // namespace morvink::library
