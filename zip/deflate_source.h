// Inside the facade: libzip sources that hand libzip a file already deflated, so the archive gets zlib's deflate
// with its usual memory level (libzip's own runs with the largest one, a quarter slower for no gain), either on
// the way in or ahead of libzip on worker threads.
#pragma once
#include <zip.h>
#include <zlib.h>

#include "zip/kit.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// zlib's default: the memory level that the reference tools use too. Every deflate of an entry uses it, so an
// entry's bytes are the same whichever thread made them.
constexpr int DEFLATE_MEMORY_LEVEL = 8;
// The pieces of a file read at a time while deflating it.
constexpr std::size_t DEFLATE_INPUT_CHUNK = 256 * 1024;

// The caller's watch over one creation, shared by every thread that deflates for it.
class PACK_WATCH {
public:
    explicit PACK_WATCH(const ZIP_WATCH* watch) : watch_(watch) {}
    // Counts `more_bytes` read and asks the caller's stop; false once the packing is to end, for good.
    bool allow(zip_uint64_t more_bytes);
    // 0 while the packing may go on; ZIP_STATUS_STOPPED or ZIP_STATUS_TOO_LARGE once it may not.
    int status() const { return status_.load(std::memory_order_acquire); }

private:
    const ZIP_WATCH* watch_;  // null: nothing is watched
    std::atomic<zip_uint64_t> bytes_{0};
    std::atomic<int> status_{0};
};

// The one deflate of every entry's file, whichever thread runs it: the file read in DEFLATE_INPUT_CHUNK pieces,
// deflated raw at the entry's level with DEFLATE_MEMORY_LEVEL, its CRC and length counted on the way. The bytes
// are the same however the output is cut into pieces.
class FILE_DEFLATER {
public:
    FILE_DEFLATER() = default;
    FILE_DEFLATER(const FILE_DEFLATER&) = delete;
    FILE_DEFLATER& operator=(const FILE_DEFLATER&) = delete;
    ~FILE_DEFLATER();
    // Opens the file, a plain file only, and starts the stream (again from the start when it was open); each block
    // read is counted with `watch` (may be null), which can end the stream with ZIP_ER_CANCELLED. 0 or a ZIP_ER_*.
    int open(const std::string& path, int level, PACK_WATCH* watch);
    // Up to `length` deflated bytes into `data`, less only at the stream's end; 0 once it has ended; -1 with
    // error() set when the file cannot be read or zlib fails.
    zip_int64_t read(void* data, zip_uint64_t length);
    void close();
    bool finished() const { return finished_; }  // the stream has ended
    int error() const { return error_; }
    zip_uint32_t crc() const { return static_cast<zip_uint32_t>(crc_); }
    zip_uint64_t size() const { return size_; }  // bytes read from the file

private:
    FILE* file_ = nullptr;
    PACK_WATCH* watch_ = nullptr;
    z_stream stream_{};
    bool stream_open_ = false;
    std::vector<unsigned char> input_;
    bool input_done_ = false;  // the file has been read to its end
    bool finished_ = false;
    int error_ = 0;
    uLong crc_ = 0;
    zip_uint64_t size_ = 0;
};

// What an entry stores about its file besides the data, taken when the source is made.
struct ENTRY_FACTS {
    int level = 9;
    zip_uint64_t expected_size = 0;  // the file's size now; the real one counts at the end
    std::time_t mtime = 0;
    zip_uint32_t mode = 0644;  // permission bits stored for Unix readers
};
ENTRY_FACTS entry_facts(const std::string& path, int level);

// The answers of a deflated source to ZIP_SOURCE_STAT and ZIP_SOURCE_GET_FILE_ATTRIBUTES; the CRC and the real
// size only once the data has been handed out to its end. The byte count, or -1 with `error` set.
zip_int64_t entry_stat(const ENTRY_FACTS& facts, bool finished, zip_uint64_t size, zip_uint32_t crc, void* data,
                       zip_uint64_t length, zip_error_t& error);
zip_int64_t entry_attributes(const ENTRY_FACTS& facts, void* data, zip_uint64_t length, zip_error_t& error);

// A source for zip_file_add that reads `path` and deflates it at `level` (1 to 9) while libzip copies it, with
// the file's modification time and permission bits. Null with libzip's error in the archive when it cannot be
// made.
zip_source_t* deflate_file_source(zip_t* archive, const char* path, int level, PACK_WATCH* watch);

// Files deflated on worker threads ahead of libzip, which takes each one's bytes in the order the sources were
// made (the order of zip_file_add, the order libzip writes its entries in). At most `threads` files are in work
// or waiting to be taken at a time, and each holds at most a bounded amount of deflated data: a large file
// streams through.
class DEFLATE_PIPELINE;
// Starts `threads` workers (at least 1) deflating at `level` (1 to 9). Null when they cannot be started.
DEFLATE_PIPELINE* deflate_pipeline_start(int threads, int level, PACK_WATCH* watch);
// A source for zip_file_add whose data the pipeline deflates; the same entry as deflate_file_source would make.
// Null with libzip's error in the archive when it cannot be made.
zip_source_t* pipeline_file_source(zip_t* archive, DEFLATE_PIPELINE* pipeline, const char* path);
// Stops the workers, abandoning files not yet deflated, and frees the pipeline. Call it after zip_close or
// zip_discard (which free the sources). Null is accepted.
void deflate_pipeline_stop(DEFLATE_PIPELINE* pipeline);
