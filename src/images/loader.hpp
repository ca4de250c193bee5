// The image loader threads "images-0".."images-3", the disk cache of
// downloaded image bytes, and the one-pass pruner of old cache files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/worker.hpp"
#include "channel.hpp"
#include "images/cache.hpp"
#include "model.hpp"
#include "net/http.hpp"
#include "repainter.hpp"

namespace wombly {

// The receiving end of the image request channel, shared by every loader.
struct SharedImageRequests {
    explicit SharedImageRequests(Receiver<SharedText> r) : receiver(std::move(r)) {}
    std::mutex mutex;
    Receiver<SharedText> receiver;
};

using ImageBytes = std::vector<uint8_t>;
// Downloads one URL: the body, or why there is none.
using ImageDownloader = std::function<std::variant<ImageBytes, HttpFailure>(const std::string& url)>;
// The shared HTTP client's byte download.
ImageDownloader default_image_downloader();

struct ImageWorker {
    std::filesystem::path cache_dir;
    std::shared_ptr<SharedImageRequests> requests;
    RepainterPtr repainter;                 // may be null (no repaints)
    std::weak_ptr<ImageCache> cache;
    ImageDownloader download;         // empty: the shared HTTP client
    // Ends the worker between images; start_image_workers sets it to each
    // thread's own.
    std::stop_token stop;
};

// Loops until the request channel closes, the cache is gone or the stop is
// asked for.
void run_image_worker(const ImageWorker& worker);
// Thread body: names the thread `thread_name`, then runs the worker.
void image_worker_thread(ImageWorker worker, std::string thread_name);
// Starts "images-0".."images-{count-1}" among `threads`; a thread that cannot
// be started is left out. Returns how many run.
int start_image_workers(WorkerThreads& threads, const ImageWorker& worker, int count = 4);

// The image cache folder for the given environment: LOCALAPPDATA, else
// HOME/.cache, else the working folder; then "WomblyJabberloom/images".
std::filesystem::path image_cache_dir_for(const std::optional<std::string>& local_app_data,
                                          const std::optional<std::string>& home);
// Same, read from the real environment.
std::filesystem::path image_cache_dir();

// 64-bit FNV-1a of the URL bytes as 16 lower-case hex digits.
std::string image_cache_file_name(std::string_view url);

// Reads a cache file; none when missing, unreadable or empty.
std::optional<ImageBytes> read_image_cache_file(const std::filesystem::path& file);
// Writes through a temporary file in the same folder renamed over the final
// name, so a cut-short write never leaves a truncated image behind.
bool write_image_cache_file(const std::filesystem::path& file, std::span<const uint8_t> bytes);
// Temporary files carry this ending; the pruner removes stale ones.
inline constexpr std::string_view IMAGE_CACHE_TEMP_SUFFIX = ".part";

// Cache files not accessed for more than this are pruned.
inline constexpr std::chrono::seconds IMAGE_CACHE_MAX_IDLE{2'592'000};
// Temporary files older than this are left over from a cut-short write.
inline constexpr std::chrono::seconds IMAGE_CACHE_TEMP_MAX_AGE{86'400};

// One pass over the folder at `now` (wall clock): deletes files last accessed
// more than 30 days ago and temporary files modified more than a day ago.
// Every error is ignored. Returns how many files were deleted.
size_t prune_image_cache(const std::filesystem::path& dir, std::chrono::system_clock::time_point now);
// Thread body of the pruner.
void image_cache_prune_thread(std::filesystem::path dir);

struct ImagePruneArgs {
    std::filesystem::path dir;  // the image cache folder
};
// The pruner, unnamed, among `threads`.
StartResult start_image_cache_prune(WorkerThreads& threads, ImagePruneArgs args);

}  // namespace wombly
