/*
 * Fetches images for the chat and keeps their bytes in a disk cache. Each worker thread takes one
 * URL at a time from the shared request channel. It reads the cache file named after the URL's
 * hash, or downloads the bytes and writes them through a temporary file that is then renamed into
 * place. It then decodes, hands the frames or the failure to the ImageCache, and asks for a
 * repaint. The pruner makes one pass deleting cache files unused for too long and temporary files
 * left behind.
 */
#include "images/loader.hpp"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <system_error>
#include <thread>

#include "images/decode.hpp"
#include "net/http.hpp"
#include "platform/file_access_time.hpp"
#include "platform/platform.hpp"

namespace wombly {

namespace fs = std::filesystem;

ImageDownloader default_image_downloader() {
    // The lambda captures nothing, so every worker's copy calls the shared HTTP client per URL.
    return [](const std::string& url) { return http_get_bytes(url); };
}

std::string image_cache_file_name(std::string_view url) {
    uint64_t hash = 0xcbf29ce484222325ull;
    // XOR then multiply for each byte, the FNV-1a order, so the same URL always maps to the same
    // file name.
    for (unsigned char c : url) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char text[17];
    // "%016llx" pads with zeros to exactly 16 digits; 17 bytes leave room for the terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

fs::path image_cache_dir_for(const std::optional<std::string>& local_app_data, const std::optional<std::string>& home) {
    fs::path base;
    // An empty variable counts as unset. With neither variable set, the path is relative and
    // resolves against the working folder.
    if (local_app_data && !local_app_data->empty()) {
        base = platform::path_from_utf8(*local_app_data) / "WomblyJabberloom";
    } else if (home && !home->empty()) {
        base = platform::path_from_utf8(*home) / ".cache" / "WomblyJabberloom";
    } else {
        base = fs::path("WomblyJabberloom");
    }
    return base / "images";
}

fs::path image_cache_dir() {
    return image_cache_dir_for(platform::env_var("LOCALAPPDATA"), platform::env_var("HOME"));
}

std::optional<ImageBytes> read_image_cache_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    ImageBytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An empty file counts as missing, so the caller downloads the image again rather than
    // decoding nothing.
    if (in.bad() || bytes.empty()) return std::nullopt;
    return bytes;
}

namespace {

std::string temporary_name_for(const fs::path& file) {
    // The per-process random tag tells processes apart and the atomic counter tells threads within
    // one process apart. Two writers of the same URL therefore get different temporary files. The
    // result looks like "<hash>.<12 hex>-<n>.part", which fits the 40-byte buffer.
    static std::atomic<uint64_t> counter{0};
    static const uint64_t process_tag = [] {
        std::random_device device;
        return (static_cast<uint64_t>(device()) << 32) ^ device();
    }();
    char tag[40];
    std::snprintf(tag, sizeof tag, ".%012llx-%llu", static_cast<unsigned long long>(process_tag & 0xffffffffffffull),
                  static_cast<unsigned long long>(counter.fetch_add(1)));
    return platform::path_to_utf8(file.filename()) + tag + std::string(IMAGE_CACHE_TEMP_SUFFIX);
}

}  // namespace

bool write_image_cache_file(const fs::path& file, std::span<const uint8_t> bytes) {
    // The temporary file sits in the target's folder, so the rename stays within one file system.
    const fs::path temporary = file.parent_path() / temporary_name_for(file);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The file is closed before the check so that errors from flushing the last bytes are
        // caught too.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    // The rename replaces any existing file. On failure the temporary is removed and false is
    // returned.
    fs::rename(temporary, file, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

namespace {

struct LoadOutcome {
    // A default-built outcome means Failed with a default ImageFailure, which the exception path
    // of the worker relies on.
    std::optional<std::vector<DecodedFrame>> frames;  // none: Failed
    ImageFailure failure;                             // when Failed; bytes that do not decode are final
    bool undecodable_file = false;                    // the cache file holds bytes that do not decode
};

LoadOutcome load_one(const ImageWorker& worker, const ImageDownloader& download, const std::string& url,
                     const fs::path& file) {
    LoadOutcome outcome;
    std::optional<ImageBytes> bytes = read_image_cache_file(file);
    // on_disk is true only when the bytes came from a file or were written to one. Only then can a
    // decode failure remove a file that exists.
    bool on_disk = bytes.has_value();
    if (!bytes) {
        auto fetched = download(url);
        if (auto* failure = std::get_if<HttpFailure>(&fetched)) {
            // A download failure returns at once, carrying whether the failure passes and any
            // retry-after the server gave.
            outcome.failure = {http_failure_is_passing(*failure), failure->retry_after};
            return outcome;
        }
        bytes = std::get<ImageBytes>(std::move(fetched));
        // The cache is written only when the worker has a cache folder.
        if (!worker.cache_dir.empty()) on_disk = write_image_cache_file(file, *bytes);
    }
    DecodeResult decoded = decode_image(*bytes);
    if (auto* frames = std::get_if<std::vector<DecodedFrame>>(&decoded)) {
        outcome.frames = std::move(*frames);
    } else {
        outcome.undecodable_file = on_disk;
    }
    return outcome;
}

}  // namespace

void run_image_worker(const ImageWorker& worker) {
    if (!worker.requests) return;
    const ImageDownloader download = worker.download ? worker.download : default_image_downloader();
    for (;;) {
        SharedText url;
        {
            std::lock_guard lock(worker.requests->mutex);
            // The mutex is held only while waiting for the next URL, so one worker waits on the
            // channel while others download and decode. A closed channel or a requested stop ends
            // the worker.
            if (worker.requests->receiver.recv(url, worker.stop) != RecvStatus::Item) return;
        }
        if (!url) continue;
        const fs::path file = worker.cache_dir / image_cache_file_name(*url);

        LoadOutcome outcome;
        try {
            outcome = load_one(worker, download, *url, file);
        } catch (const std::exception&) {
            // The image is reported as failed with the default failure.
            outcome = {};  // out of memory or a library exception: this image fails
        }

        // The cache is held only as weak. Once it is gone, the worker still removes an undecodable
        // file and then exits.
        std::shared_ptr<ImageCache> cache = worker.cache.lock();
        if (cache) {
            if (outcome.frames) {
                cache->queue_decoded(url, std::move(*outcome.frames));
            } else {
                cache->queue_failed(url, outcome.failure);
            }
        }
        if (outcome.undecodable_file) {
            // Failed for this run; the next run downloads it afresh.
            std::error_code ec;
            fs::remove(file, ec);
        }
        if (!cache) return;
        // The cache reference is released before the repaint so the repaint does not keep the
        // cache alive.
        cache.reset();
        repaint_now(worker.repainter);
    }
}

void image_worker_thread(ImageWorker worker, std::string thread_name) {
    platform::set_current_thread_name(thread_name);
    try {
        run_image_worker(worker);
    } catch (...) {
        // A worker never takes the program down; its URLs stay pending.
    }
}

int start_image_workers(WorkerThreads& threads, const ImageWorker& worker, int count) {
    int started = 0;
    for (int i = 0; i < count; ++i) {
        // A refused one is left out; the others carry the load.
        std::string name = "images-" + std::to_string(i);
        // Each thread gets its own copy of the worker with its own stop token. `started` counts
        // only the threads the pool really started.
        started += threads.start([own = worker, name = std::move(name)](std::stop_token stop) mutable {
            own.stop = std::move(stop);
            image_worker_thread(std::move(own), std::move(name));
        }).started;
    }
    return started;
}

size_t prune_image_cache(const fs::path& dir, std::chrono::system_clock::time_point now) {
    size_t deleted = 0;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return 0;
    // An error while advancing ends the pass; files already deleted stay counted.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path path = it->path();
        std::error_code entry_ec;
        if (!it->is_regular_file(entry_ec) || entry_ec) continue;

        bool remove = false;
        const std::string name = platform::path_to_utf8(path.filename());
        // Temporary files are judged by their write time and other files by their last access.
        // Files with no readable time are skipped.
        if (name.ends_with(IMAGE_CACHE_TEMP_SUFFIX)) {
            const auto written = fs::last_write_time(path, entry_ec);
            if (entry_ec) continue;
            const auto written_wall = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(written));
            // Times later than `now` never qualify. A temporary file written 25 hours ago is
            // removed, and one written 23 hours ago stays.
            remove = written_wall <= now && now - written_wall > IMAGE_CACHE_TEMP_MAX_AGE;
        } else {
            const auto accessed = platform::file_last_access_time(path);
            if (!accessed) continue;
            // With the 30-day limit, a file last read 31 days ago is removed.
            remove = *accessed <= now && now - *accessed > IMAGE_CACHE_MAX_IDLE;
        }
        if (remove && fs::remove(path, entry_ec)) ++deleted;
    }
    return deleted;
}

void image_cache_prune_thread(fs::path dir) {
    try {
        prune_image_cache(dir, std::chrono::system_clock::now());
    } catch (...) {
    }
}

StartResult start_image_cache_prune(WorkerThreads& threads, ImagePruneArgs args) {
    // The stop token is ignored: one pass runs to the end.
    return threads.start(
        [a = std::move(args)](std::stop_token) mutable { image_cache_prune_thread(std::move(a.dir)); });
}

}  // namespace wombly
