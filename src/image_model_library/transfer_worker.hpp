#pragma once
// The background transfer of one download run: the pinned file over HTTPS
// into the temporary name (resumed by range when the source allows it),
// exact size and SHA-256, then the rename to the final name. It always ends
// the run "completed", "failed" (with a failure class) or "cancelled".
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "image_model_library/catalog.hpp"
#include "image_model_library/download_client.hpp"
#include "lib/app.hpp"

namespace torvane::image_model_library {

struct TransferJob {
  std::string run_id;
  std::shared_ptr<ImageModelLibraryState::Slot> slot;
  std::filesystem::path final_path;
  std::filesystem::path temporary_path;
  PinnedCatalogEntry entry;
  std::shared_ptr<std::atomic<bool>> cancel;
  DownloadClientSettings client;
};

// Runs the whole transfer on the calling thread.
void run_transfer_worker(const TransferJob& job);
// Runs it on the runtime's blocking pool; nobody waits for it.
void spawn_transfer_worker(TransferJob job);

// For a 206 answer: nothing when Content-Range reads "bytes KEPT-LAST/SIZE";
// otherwise the failure class (content_range_missing, content_range_invalid
// or content_range_mismatch).
std::optional<std::string> validate_content_range(const ResponseHead& head, uint64_t bytes_kept,
                                                  uint64_t catalog_size);

// The run's summary text of a failure class (the step-2 text for
// target_appeared).
std::string failure_text(const std::string& code);

}  // namespace torvane::image_model_library
