// The local service's state in one SQLite file: the accounts (one per phone
// number or address that signed in), their sign-ins (only a digest of each
// token is kept), each account's library as one JSON text, and the plays
// each account reported (one row per thing played, the latest play on top).
//
// Threads: not synchronised; the service calls it under its own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "library/sqlite.hpp"
#include "platform/core/result.hpp"

namespace morvink::localservice {

class StateStore {
 public:
  // Opens (and creates when missing) the file and its tables.
  static Result<StateStore> open(const std::string& path);

  // The account of a login (phone number or address), made when new.
  Result<int64_t> account(const std::string& login);
  std::optional<std::string> login_of(int64_t account);
  Status add_sign_in(const std::string& token, int64_t account);
  // The account a token signed in, or nothing.
  std::optional<int64_t> signed_in(const std::string& token);
  // The account's library text, or nothing when it has none yet.
  std::optional<std::string> library(int64_t account);
  Status save_library(int64_t account, const std::string& state);
  // A play: `entry` (a JSON text) under `key`, which replaces an earlier
  // play of the same key and becomes the latest.
  Status add_play(int64_t account, const std::string& key, const std::string& entry);
  // The account's plays, the latest first, at most `limit`.
  std::vector<std::string> plays(int64_t account, int64_t limit);

 private:
  explicit StateStore(library::Db db) : db_(std::move(db)) {}
  library::Db db_;
};

}  // namespace morvink::localservice
