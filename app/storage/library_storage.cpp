/*
 * Answers storage questions about the library from its database and passes clearing on to the
 * library's own functions, together with the event sink.
 */
#include "app/storage/library_storage.hpp"

#include "library/records.hpp"

namespace morvink::storage {

Result<Size> LibraryStorage::analysis_usage() {
  auto db = library_.conn.lock();
  if (!db) return Err(db.error());
  // SUM over an empty table is NULL; COALESCE turns it into 0, so no analysis rows give (0, 0)
  // rather than an error.
  auto st = (*db)->prepare("SELECT COALESCE(SUM(LENGTH(data)), 0), COUNT(*) FROM analysis");
  if (!st) return Err(st.error());
  auto row = st->step();
  if (!row) return Err(row.error());
  if (!*row) return Err(library::kNoRows);
  auto bytes = st->integer(0);
  if (!bytes) return Err(bytes.error());
  auto count = st->integer(1);
  if (!count) return Err(count.error());
  // A negative value would wrap to a huge unsigned size, hence the floor at 0.
  return Size{static_cast<uint64_t>(std::max<int64_t>(0, *bytes)), static_cast<uint64_t>(std::max<int64_t>(0, *count))};
}

void LibraryStorage::clear_stems_rows() { library::clear_stems_rows(library_, events_); }
void LibraryStorage::clear_analysis_rows() { library::clear_analysis_rows(library_, events_); }

}  // namespace morvink::storage
