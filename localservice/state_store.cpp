/*
 * Keeps accounts, sign-ins, library text and play history in one SQLite database. A login is first
 * turned into an account number by account(), and that number keys the other tables. A token is
 * stored and looked up through the same digest, so the table holds no usable token. Writes report
 * their errors, while the lookups answer a failed query just as they answer a missing row.
 */
#include "localservice/state_store.hpp"

#include <sodium.h>

namespace morvink::localservice {

namespace {

// The hash takes no key or salt, so equal tokens give equal text and signed_in can find the row by
// plain equality. Changing the hash or its length would orphan the sign-ins already stored.
std::string token_digest(const std::string& token) {
  unsigned char hash[crypto_generichash_BYTES];
  crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
  // Two hex digits for each byte plus the closing zero: 32 bytes need 65 characters.
  char hex[sizeof hash * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
  return hex;
}

}  // namespace

// Reopening a file keeps its rows, since existing tables are skipped. For the same reason a column
// changed here does not reach a file that already has the table.
Result<StateStore> StateStore::open(const std::string& path) {
  auto db = library::Db::open(path);
  if (!db) return Err(db.error());
  if (auto s = db->execute_batch(
          "PRAGMA journal_mode=WAL;"
          "CREATE TABLE IF NOT EXISTS accounts(id INTEGER PRIMARY KEY, login TEXT NOT NULL UNIQUE);"
          "CREATE TABLE IF NOT EXISTS sign_ins(token_digest TEXT PRIMARY KEY, account INTEGER NOT NULL "
          "REFERENCES accounts(id), created_at INTEGER NOT NULL DEFAULT (unixepoch()));"
          "CREATE TABLE IF NOT EXISTS libraries(account INTEGER PRIMARY KEY REFERENCES accounts(id), "
          "state TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS plays(account INTEGER NOT NULL REFERENCES accounts(id), key TEXT NOT NULL, "
          "entry TEXT NOT NULL, turn INTEGER NOT NULL, PRIMARY KEY(account, key));");
      !s)
    return Err(s.error());
  return StateStore(std::move(*db));
}

// The insert does nothing for a known login, so the id is read back by a select that serves new
// and returning logins alike. Logins compare byte for byte, so a difference in case makes another
// account.
Result<int64_t> StateStore::account(const std::string& login) {
  if (auto s = db_.execute("INSERT OR IGNORE INTO accounts(login) VALUES (?)", login); !s) return Err(s.error());
  auto row = db_.first_row("SELECT id FROM accounts WHERE login = ?", login);
  if (!row) return Err(row.error());
  if (!*row) return Err(library::kNoRows);
  return (*row)->integer(0);
}

std::optional<std::string> StateStore::login_of(int64_t account) {
  auto row = db_.first_row("SELECT login FROM accounts WHERE id = ?", account);
  if (!row || !*row) return std::nullopt;
  auto text = (*row)->text(0);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

// A digest already present is an error and keeps its account; one account may hold several
// sign-ins.
Status StateStore::add_sign_in(const std::string& token, int64_t account) {
  auto s = db_.execute("INSERT INTO sign_ins(token_digest, account) VALUES (?, ?)", token_digest(token), account);
  return s ? Status() : Status(Err(s.error()));
}

std::optional<int64_t> StateStore::signed_in(const std::string& token) {
  auto row = db_.first_row("SELECT account FROM sign_ins WHERE token_digest = ?", token_digest(token));
  if (!row || !*row) return std::nullopt;
  auto id = (*row)->integer(0);
  return id ? std::optional<int64_t>(*id) : std::nullopt;
}

std::optional<std::string> StateStore::library(int64_t account) {
  auto row = db_.first_row("SELECT state FROM libraries WHERE account = ?", account);
  if (!row || !*row) return std::nullopt;
  auto text = (*row)->text(0);
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

Status StateStore::save_library(int64_t account, const std::string& state) {
  auto s = db_.execute(
      "INSERT INTO libraries(account, state) VALUES (?, ?) ON CONFLICT(account) DO UPDATE SET state = excluded.state",
      account, state);
  return s ? Status() : Status(Err(s.error()));
}

// One row per key: playing A, B, A gives A turn 1, B turn 2, then moves A to turn 3, so plays()
// lists A, B.
Status StateStore::add_play(int64_t account, const std::string& key, const std::string& entry) {
  // turns count up per account, so the order holds however fast plays come
  auto s = db_.execute(
      "INSERT INTO plays(account, key, entry, turn) VALUES (?1, ?2, ?3, "
      "(SELECT coalesce(max(turn), 0) + 1 FROM plays WHERE account = ?1)) "
      "ON CONFLICT(account, key) DO UPDATE SET entry = excluded.entry, turn = excluded.turn",
      account, key, entry);
  return s ? Status() : Status(Err(s.error()));
}

std::vector<std::string> StateStore::plays(int64_t account, int64_t limit) {
  std::vector<std::string> out;
  auto st = db_.query("SELECT entry FROM plays WHERE account = ? ORDER BY turn DESC LIMIT ?", account, limit);
  if (!st) return out;
  st->each_row([&out](library::Statement& row) {
    if (auto text = row.text(0)) out.push_back(std::move(*text));
  });
  return out;
}

}  // namespace morvink::localservice
