// The storage commands' view of the music library.
#pragma once

#include "app/storage/storage.hpp"
#include "library/library.hpp"
#include "platform/core/ipc.hpp"

namespace morvink::storage {

// Lets the storage commands reach the library through the StorageLibrary interface; it keeps
// references only, so the library and the event sink must outlive it.
class LibraryStorage : public StorageLibrary {
 public:
  LibraryStorage(library::Library& library, EventSink& events) : library_(library), events_(events) {}

  Result<Size> analysis_usage() override;
  void clear_stems_rows() override;
  void clear_analysis_rows() override;

 private:
  library::Library& library_;
  EventSink& events_;
};

}  // namespace morvink::storage
