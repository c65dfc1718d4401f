// A file deflated on the way into the archive: libzip takes data whose stat names the deflate method as already
// compressed and copies it as it comes, so the CRC and the sizes are reported once the stream has ended.
#include "zip/deflate_source.h"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace {

// Reads a file in chunks, deflates it raw with zlib and presents the result to libzip through a
// source callback. The open, read and close commands drive the source's FILE_DEFLATER, which keeps
// its CRC, length and end state past its close, so a later stat can still report them. Each chunk
// read is counted in the PACK_WATCH, if there is one, and its first refusal holds for every stream
// that shares it. The functions for facts, stat and attributes take no source object, so the
// pipeline's sources give their answers through them too.
struct DEFLATE_SOURCE {
    std::string path;
    ENTRY_FACTS facts;
    PACK_WATCH* watch = nullptr;
    zip_error_t error;
    FILE_DEFLATER deflater;
};

// The file clock may count from another epoch than the system clock, so the distance from now is
// carried over: a file written 60 seconds ago becomes system now minus 60 seconds.
std::time_t to_time_t(fs::file_time_type when)
{
    using namespace std::chrono;
    const auto system =
        time_point_cast<system_clock::duration>(when - fs::file_time_type::clock::now() + system_clock::now());
    return system_clock::to_time_t(system);
}

// Leaves the code in the source's own error, where libzip fetches it with ZIP_SOURCE_ERROR after
// seeing the -1.
zip_int64_t fail(DEFLATE_SOURCE& source, int code)
{
    zip_error_set(&source.error, code, 0);
    return -1;
}

zip_int64_t open_source(DEFLATE_SOURCE& source)
{
    const int code = source.deflater.open(source.path, source.facts.level, source.watch);
    return code == 0 ? 0 : fail(source, code);
}

zip_int64_t read_source(DEFLATE_SOURCE& source, void* data, zip_uint64_t length)
{
    const zip_int64_t n = source.deflater.read(data, length);
    return n < 0 ? fail(source, source.deflater.error()) : n;
}

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto& source = *static_cast<DEFLATE_SOURCE*>(state);
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                              ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_GET_FILE_ATTRIBUTES,
                                              static_cast<zip_source_cmd_t>(-1));
    case ZIP_SOURCE_OPEN: return open_source(source);
    case ZIP_SOURCE_READ: return read_source(source, data, length);
    case ZIP_SOURCE_CLOSE: source.deflater.close(); return 0;
    case ZIP_SOURCE_STAT:
        return entry_stat(source.facts, source.deflater.finished(), source.deflater.size(), source.deflater.crc(), data,
                          length, source.error);
    case ZIP_SOURCE_GET_FILE_ATTRIBUTES: return entry_attributes(source.facts, data, length, source.error);
    case ZIP_SOURCE_ERROR: return zip_error_to_data(&source.error, data, length);
    // The last command for a source: the state is deleted here, so nothing may use it afterwards.
    // The zip_error_t is a C struct and needs its own release first.
    case ZIP_SOURCE_FREE:
        source.deflater.close();
        zip_error_fini(&source.error);
        delete &source;
        return 0;
    default: return fail(source, ZIP_ER_OPNOTSUPP);
    }
}

}  // namespace

bool PACK_WATCH::allow(zip_uint64_t more_bytes)
{
    if (status() != 0) return false;
    if (!watch_) return true;
    // fetch_add returns the total before this call, so more_bytes is added again. With a limit of
    // 100 and 90 bytes counted, 10 more pass and 11 more are refused.
    const zip_uint64_t bytes = bytes_.fetch_add(more_bytes, std::memory_order_relaxed) + more_bytes;
    int reason = 0;
    if (watch_->byte_limit != 0 && bytes > watch_->byte_limit) {
        reason = ZIP_STATUS_TOO_LARGE;
    } else if (watch_->stop && watch_->stop()) {
        reason = ZIP_STATUS_STOPPED;
    }
    if (reason == 0) return true;
    int none = 0;
    // The first reason stays: a thread that loses this exchange leaves the other's reason in place
    // but still returns false. From then on the status check at the top refuses every call.
    status_.compare_exchange_strong(none, reason, std::memory_order_acq_rel);
    return false;
}

FILE_DEFLATER::~FILE_DEFLATER() { close(); }

int FILE_DEFLATER::open(const std::string& path, int level, PACK_WATCH* watch)
{
    close();
    watch_ = watch;
    // Zero bytes ask for the stop without counting anything, so a packing that has already ended
    // opens no further file.
    if (watch_ && !watch_->allow(0)) return ZIP_ER_CANCELLED;
    platform::FILE_KIND kind = platform::FILE_KIND::MISSING;
    platform::SYSTEM_ERROR error = 0;
    // The name was judged when it was listed; what stands there now is judged again as it opens.
    file_ = platform::open_regular_file(path.c_str(), platform::READ_AS::BINARY, platform::LINKS::REFUSE, kind, error);
    if (!file_) return ZIP_ER_OPEN;
    stream_ = z_stream{};
    // Negative window bits give raw deflate without zlib's header and trailer, the form a zip
    // entry holds. The zeroed stream has avail_in 0, which makes the first read fetch from the
    // file.
    if (deflateInit2(&stream_, level, Z_DEFLATED, -MAX_WBITS, DEFLATE_MEMORY_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
        std::fclose(file_);
        file_ = nullptr;
        return ZIP_ER_ZLIB;
    }
    stream_open_ = true;
    input_.resize(DEFLATE_INPUT_CHUNK);
    input_done_ = false;
    finished_ = false;
    error_ = 0;
    crc_ = crc32(0, Z_NULL, 0);
    size_ = 0;
    return 0;
}

void FILE_DEFLATER::close()
{
    if (stream_open_) deflateEnd(&stream_);
    stream_open_ = false;
    if (file_) std::fclose(file_);
    file_ = nullptr;
    // libzip keeps every source until the archive is closed: an entry's buffer held past its end would make the
    // memory of a packing grow with the number of its files.
    std::vector<unsigned char>().swap(input_);
}

// Input left over when the output fills up stays in input_, with stream_ pointing into it, and the
// next call goes on from there. So input_ must not be refilled or resized before avail_in is 0.
zip_int64_t FILE_DEFLATER::read(void* data, zip_uint64_t length)
{
    z_stream& z = stream_;
    z.next_out = static_cast<Bytef*>(data);
    // zlib counts output in a uInt, usually 32 bits wide; without the cap a length of 4 GiB would
    // turn into 0.
    z.avail_out = static_cast<uInt>(std::min<zip_uint64_t>(length, 1u << 30));
    const uInt wanted = z.avail_out;
    while (z.avail_out > 0 && !finished_) {
        if (z.avail_in == 0 && !input_done_) {
            const std::size_t got = std::fread(input_.data(), 1, input_.size(), file_);
            // fread returns 0 both at the end and on failure; only ferror tells a finished file
            // from a broken one.
            if (got == 0) {
                if (std::ferror(file_)) {
                    error_ = ZIP_ER_READ;
                    return -1;
                }
                input_done_ = true;
            } else if (watch_ && !watch_->allow(got)) {
                error_ = ZIP_ER_CANCELLED;
                return -1;
            } else {
                crc_ = crc32(crc_, input_.data(), static_cast<uInt>(got));
                size_ += got;
                z.next_in = input_.data();
                z.avail_in = static_cast<uInt>(got);
            }
        }
        // Z_FINISH is repeated, over several calls if the output is small, until zlib reports
        // Z_STREAM_END. An empty file gets here with no input and still yields a short valid
        // stream.
        const int rc = deflate(&z, input_done_ ? Z_FINISH : Z_NO_FLUSH);
        if (rc == Z_STREAM_END) {
            finished_ = true;
        } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
            error_ = ZIP_ER_ZLIB;
            return -1;
        }
    }
    return static_cast<zip_int64_t>(wanted - z.avail_out);
}

// No lookup error is passed on: the size falls back to 0, the time to now and the mode to its
// default 0644.
ENTRY_FACTS entry_facts(const std::string& path, int level)
{
    ENTRY_FACTS facts;
    facts.level = level;
    std::error_code ec;
    const fs::path file = fs::u8path(path);
    facts.expected_size = static_cast<zip_uint64_t>(fs::file_size(file, ec));
    if (ec) facts.expected_size = 0;
    const auto when = fs::last_write_time(file, ec);
    facts.mtime = ec ? std::time(nullptr) : to_time_t(when);
    const auto permissions = fs::status(file, ec).permissions();
    if (!ec) facts.mode = static_cast<zip_uint32_t>(permissions & fs::perms::mask) & 07777u;
    return facts;
}

zip_int64_t entry_stat(const ENTRY_FACTS& facts, bool finished, zip_uint64_t size, zip_uint32_t crc, void* data,
                       zip_uint64_t length, zip_error_t& error)
{
    if (length < sizeof(zip_stat_t)) {
        zip_error_set(&error, ZIP_ER_INVAL, 0);
        return -1;
    }
    auto* st = static_cast<zip_stat_t*>(data);
    zip_stat_init(st);
    st->valid = ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_MTIME | ZIP_STAT_SIZE;
    st->comp_method = ZIP_CM_DEFLATE;
    st->encryption_method = ZIP_EM_NONE;
    st->mtime = facts.mtime;
    // Before the data has ended the size only guides libzip's choice of record sizes.
    st->size = finished ? size : facts.expected_size;
    if (finished) {
        st->valid |= ZIP_STAT_CRC;
        st->crc = crc;
    }
    return sizeof(zip_stat_t);
}

zip_int64_t entry_attributes(const ENTRY_FACTS& facts, void* data, zip_uint64_t length, zip_error_t& error)
{
    if (length < sizeof(zip_file_attributes_t)) {
        zip_error_set(&error, ZIP_ER_INVAL, 0);
        return -1;
    }
    auto* attributes = static_cast<zip_file_attributes_t*>(data);
    attributes->valid |= ZIP_FILE_ATTRIBUTES_HOST_SYSTEM | ZIP_FILE_ATTRIBUTES_EXTERNAL_FILE_ATTRIBUTES |
        ZIP_FILE_ATTRIBUTES_GENERAL_PURPOSE_BIT_FLAGS;
    attributes->host_system = ZIP_OPSYS_UNIX;
    // The upper 16 bits hold the Unix mode, with 0100000 marking a regular file: 0644 gives
    // 0100644, or 0x81A4, stored as 0x81A40000.
    attributes->external_file_attributes = (0100000u | facts.mode) << 16;
    // The deflate option bits that readers show: maximum (8, 9), fast (1, 2) or normal.
    attributes->general_purpose_bit_mask = 0x0006;
    attributes->general_purpose_bit_flags = facts.level > 7 ? 0x0002 : (facts.level < 3 ? 0x0004 : 0);
    return sizeof(zip_file_attributes_t);
}

// The source keeps the `watch` pointer, so the watch must outlive it.
zip_source_t* deflate_file_source(zip_t* archive, const char* path, int level, PACK_WATCH* watch)
{
    auto* source = new (std::nothrow) DEFLATE_SOURCE;
    if (!source) {
        zip_error_set(zip_get_error(archive), ZIP_ER_MEMORY, 0);
        return nullptr;
    }
    source->path = path;
    source->watch = watch;
    source->facts = entry_facts(path, level);
    zip_error_init(&source->error);
    zip_source_t* made = zip_source_function(archive, callback, source);
    // Once made, the source belongs to libzip and is deleted by ZIP_SOURCE_FREE; on failure that
    // command does not come, so it is released here.
    if (!made) {
        zip_error_fini(&source->error);
        delete source;
    }
    return made;
}
