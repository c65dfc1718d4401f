// Fuzzes the unpacking of an input archive as the supervisor does it: the input is the archive, extracted with
// the facade's checked extraction and the supervisor's own judgement of the entries, into the current directory,
// a scratch destination. Whatever the archive holds, nothing may be written outside that destination and nothing
// inside it may be a symbolic link (a link left there would let a later write leave it); an archive that is refused
// leaves nothing at all.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zip.h>

#include "supervisor/archives.h"
#include "supervisor/job.h"
#include "zip/kalto_zip.h"

namespace fs = std::filesystem;

namespace {

fs::path base;         // the scratch directory: the archive, the destination and a sibling that stays empty
fs::path destination;  // the working directory while extracting
fs::path sibling;      // next to the destination: a "../sibling/..." entry would land here
fs::path archive;

// Where each entry name would land if it were taken as a path below the destination, for the names that reach
// outside it; the facade must refuse those, so none of these places may exist after the extraction.
std::vector<fs::path> outside_targets(const uint8_t* data, size_t size)
{
    std::vector<fs::path> targets;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(data, size, 0, &error);
    if (!source) return targets;
    zip_t* za = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!za) {
        zip_source_free(source);
        return targets;
    }
    const zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count && i < 10000; ++i) {
        const char* name = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name || !*name) continue;
        std::string text(name);
        for (char& c : text) {
            if (c == '\\') c = '/';
        }
        const fs::path target = (destination / text).lexically_normal();
        const std::string relative = target.lexically_relative(destination).generic_string();
        // Only a first component of ".." leaves: "..od.txt" is a plain name inside the destination.
        const bool leaves = relative == ".." || relative.rfind("../", 0) == 0;
        if (text[0] == '/' || relative.empty() || leaves) targets.push_back(target);
    }
    zip_discard(za);
    return targets;
}

// Every entry of the destination tree must be a plain file or a directory.
void check_destination()
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(destination, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status status = fs::symlink_status(it->path(), ec);
        if (ec) std::abort();
        if (status.type() != fs::file_type::regular && status.type() != fs::file_type::directory) {
            std::fprintf(stderr, "extraction left %s, neither file nor directory\n", it->path().c_str());
            std::abort();
        }
    }
}

// The scratch directory holds the archive, the destination and the empty sibling, and nothing else.
void check_surroundings()
{
    std::error_code ec;
    int entries = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(base, ec)) {
        const fs::path name = entry.path().filename();
        if (name != "archive.zip" && name != "dest" && name != "sibling") {
            std::fprintf(stderr, "extraction wrote %s outside its destination\n", entry.path().c_str());
            std::abort();
        }
        ++entries;
    }
    if (ec || entries != 3) std::abort();
    if (!fs::is_empty(sibling, ec) || ec) {
        std::fprintf(stderr, "extraction wrote into %s\n", sibling.c_str());
        std::abort();
    }
}

void empty_destination()
{
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(destination, ec)) {
        std::error_code ignored;
        // Permissions an entry carried could keep its directory from being emptied.
        fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(entry.path(), ignored);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char dir[] = "/tmp/fuzz_extract_XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    base = dir;
    destination = base / "dest";
    sibling = base / "sibling";
    archive = base / "archive.zip";
    fs::create_directory(destination);
    fs::create_directory(sibling);
    if (chdir(destination.c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<fs::path> targets = outside_targets(data, size);
    // A name the system refuses (one too long) cannot exist before or after: the look must not throw.
    std::error_code look;
    std::vector<bool> existed;
    for (const fs::path& target : targets) existed.push_back(fs::exists(fs::symlink_status(target, look)));

    FILE* file = std::fopen(archive.c_str(), "wb");
    if (!file) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);

    std::uint64_t unpacked = 0;
    const JOB_RECORD job;
    const int status = kalto_unzip_checked(archive.string(), nullptr, [&](const ZIP_ENTRY_LIST& entries) {
        return check_input_archive(job, "archive.zip", entries, UNPACK_LIMITS{}, unpacked);
    });

    for (size_t i = 0; i < targets.size(); ++i) {
        if (!existed[i] && fs::exists(fs::symlink_status(targets[i], look))) {
            std::fprintf(stderr, "extraction wrote %s outside its destination\n", targets[i].c_str());
            std::abort();
        }
    }
    check_surroundings();
    check_destination();
    // A refused archive is refused whole: the destination, empty before, keeps only the supervisor's list of the
    // names the archive could have written, however far the writing came.
    if (status != 0) {
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(destination, ec)) {
            if (entry.path().filename() == "unpacked_file_list") continue;
            std::fprintf(stderr, "a refused extraction (%d) left %s\n", status, entry.path().c_str());
            std::abort();
        }
    }
    empty_destination();
    // The facade deletes nothing; an extraction must not have removed or replaced the archive either.
    if (!fs::is_regular_file(fs::symlink_status(archive))) std::abort();
    return 0;
}
