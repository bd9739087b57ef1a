// A thin layer over SQLite's C interface: one connection, statements
// prepared from literal text, parameters bound by position, typed column
// reads, statements kept prepared for reuse, and transactions. Error texts
// are SQLite's own messages, so they reach the interface as the database
// words them. Nothing here locks: the caller serialises every use of a
// connection and of its statements.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace morvink::library {

// The text of a query that expected a row and found none.
inline constexpr const char* kNoRows = "Query returned no rows";

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& o) noexcept : db_(o.db_), st_(std::exchange(o.st_, nullptr)) {}
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  int parameter_count() const;
  Status bind(int index, int64_t value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, std::nullopt_t);
  Status bind(int index, const std::optional<int64_t>& value);
  Status bind(int index, const std::optional<std::string>& value);

  // Binds every value to parameters 1..n; a statement with another number
  // of parameters is refused before anything is bound.
  template <class... A>
  Status bind_all(const A&... values) {
    if (auto s = check_count(static_cast<int>(sizeof...(A))); !s) return s;
    int i = 0;
    Status st;
    ((st.ok() ? void(st = bind(++i, values)) : void()), ...);
    return st;
  }

  // One step: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until done, ignoring rows.
  Status run();
  // Back to before the first step, every parameter null.
  void reset();
  // Calls `f(*this)` for every row; a failing step ends the rows quietly,
  // as the library's list reads want.
  template <class F>
  void each_row(F f) {
    for (;;) {
      auto r = step();
      if (!r || !*r) return;
      f(*this);
    }
  }

  // Typed reads of the current row. Text and integers are read only from
  // columns of that storage class; another class is an error.
  Result<std::string> text(int col) const;
  // The same text in the statement's own memory, valid until the next step.
  Result<std::string_view> text_view(int col) const;
  Result<int64_t> integer(int col) const;
  Result<std::optional<int64_t>> optional_integer(int col) const;
  bool is_null(int col) const;

  sqlite3_stmt* handle() const { return st_; }

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  Status check_count(int given) const;
  Status bind_result(int rc) const;
  Err type_error(int col, const char* wanted) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : db_(std::exchange(o.db_, nullptr)), kept_(std::move(o.kept_)) {}
  Db& operator=(Db&& o) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  ~Db();

  // Read-write, created when missing, URI names accepted, SQLite's own mutex
  // off (the caller serialises every use), extended result codes, 5 s busy
  // timeout. A file that cannot be opened answers SQLite's text, ": " and
  // the path.
  static Result<Db> open(const std::string& path);

  // Runs a batch of statements in order.
  Status execute_batch(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  // The statement of `sql` kept prepared on this connection for its whole
  // life (prepared on first use), reset and ready to bind. The pointer stays
  // valid while the connection is open.
  Result<Statement*> kept(std::string_view sql);
  // Prepares `sql` and binds `values` to its parameters.
  template <class... A>
  Result<Statement> query(std::string_view sql, const A&... values) {
    auto st = prepare(sql);
    if (!st) return Err(st.error());
    if (auto b = st->bind_all(values...); !b) return Err(b.error());
    return st;
  }
  // The statement on its first row, or nothing when the query has none.
  template <class... A>
  Result<std::optional<Statement>> first_row(std::string_view sql, const A&... values) {
    auto st = query(sql, values...);
    if (!st) return Err(st.error());
    auto row = st->step();
    if (!row) return Err(row.error());
    if (!*row) return std::optional<Statement>();
    return std::optional<Statement>(std::move(*st));
  }
  // Prepares, binds and runs a statement that returns no rows; answers the
  // number of rows it changed.
  template <class... A>
  Result<int> execute(std::string_view sql, const A&... values) {
    auto st = query(sql, values...);
    if (!st) return Err(st.error());
    return run_counted(*st);
  }
  // `execute` through the statement kept for `sql`, reset again after it ran.
  template <class... A>
  Result<int> execute_kept(std::string_view sql, const A&... values) {
    auto st = kept(sql);
    if (!st) return Err(st.error());
    auto b = (*st)->bind_all(values...);
    Result<int> r = b ? run_counted(**st) : Result<int>(Err(b.error()));
    (*st)->reset();
    return r;
  }

  int64_t last_insert_rowid() const;
  int changes() const;
  std::string error_message() const;
  sqlite3* handle() const { return db_; }
  bool is_open() const { return db_ != nullptr; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  Result<Statement> prepare_with(std::string_view sql, unsigned flags);
  Result<int> run_counted(Statement& st) {
    if (auto r = st.run(); !r) return Err(r.error());
    return changes();
  }
  struct Kept {
    std::string sql;
    Statement statement;
  };
  sqlite3* db_ = nullptr;
  std::vector<std::unique_ptr<Kept>> kept_;
};

// A write transaction (BEGIN IMMEDIATE): committed by `commit`, rolled back
// when dropped without a successful commit.
class Transaction {
 public:
  static Result<Transaction> begin(Db& db);
  Transaction(Transaction&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  Status commit();

 private:
  explicit Transaction(Db* db) : db_(db) {}
  Db* db_ = nullptr;  // null once committed
};

}  // namespace morvink::library
