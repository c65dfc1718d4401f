// Files that are no plain files, made in a test's folder the way a hostile task makes them: a FIFO, and a link
// made by the host system. A Windows program has no call that makes either on Wine's host, so on both targets the
// host's own mkfifo and ln make them; Wine starts a host program that CreateProcess names.
#pragma once
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "run_program.h"
#include "task_process.h"

namespace testing_support {

// The host's program `name` in /usr/bin, as this target names it: under Wine through its drive Z:, the host's root.
inline std::string host_program(const std::string& name)
{
    const bool windows = platform::file_capabilities().names_fold;
    return (windows ? "Z:/usr/bin/" : "/usr/bin/") + name;
}

// `path` as the host names it: under Wine a drive letter leads through the prefix's dosdevices folder, where Wine
// keeps each drive as a link to the host folder behind it.
inline std::string host_path(const std::string& path)
{
    if (!platform::file_capabilities().names_fold || path.size() < 2 || path[1] != ':') return path;
    const char* prefix = std::getenv("WINEPREFIX");
    const char* home = std::getenv("HOME");
    std::string host = prefix && *prefix ? prefix : std::string(home ? home : "") + "/.wine";
    host += "/dosdevices/";
    host += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    host += ':';
    for (size_t i = 2; i < path.size(); ++i) host += path[i] == '\\' ? '/' : path[i];
    return host;
}

// Whether `dir` lists `name`. A FIFO or a host link to a device has no attributes Windows could show, so under
// Wine asking for the name itself fails; the listing holds it all the same.
inline bool folder_lists(const std::string& dir, const std::string& name)
{
    char entry[1024];
    platform::SYSTEM_ERROR error = 0;
    platform::OWNED_DIR_SEARCH search(platform::dir_search_first(dir.c_str(), entry, sizeof entry, error));
    if (!search.valid()) return false;
    do {
        if (name == entry) return true;
    } while (platform::dir_search_next(search.get(), entry, sizeof entry));
    return false;
}

// Runs the host's `program` with `words` and waits, a minute at most, until `dir` lists `name` or no longer lists
// it (`present`). Wine cannot wait for a host program nor hand back its exit code, so the folder is what tells.
// Under Wine what the test program prints to its standard output after a host program has run is lost; its exit
// status still says whether its tests passed.
inline bool run_host_tool(const std::string& program, const std::vector<std::string>& words, const std::string& dir,
                          const std::string& name, bool present)
{
    // Its own streams lead nowhere: under Wine a host program given the test's own would cut the test's output.
    platform::OWNED_STREAM in;
    platform::OWNED_STREAM out;
    if (platform::open_null_stream(platform::STREAM_READ, in) != 0) return false;
    if (platform::open_null_stream(platform::STREAM_APPEND, out) != 0) return false;
    platform::PROCESS_SPEC spec = test_program_spec();
    spec.std_in = in.get();
    spec.std_out = out.get();
    spec.std_err = out.get();
    platform::PROCESS_INFO info;
    if (start_program(host_program(program), words, info, spec) != 0) return false;
    int code = 0;
    (void)platform::wait_process_exit(info.handle.get(), 60, code);
    info.handle.reset();
    info.main_thread.reset();
    return wait_until([&] { return folder_lists(dir, name) == present; }, 60);
}

// FIFOs and host links made in a test's folder, removed again by the host's rm when the holder goes (under Wine
// neither can be deleted from the Windows side), before the folder itself is.
class HOST_FILES {
public:
    explicit HOST_FILES(std::string dir) : dir_(std::move(dir)) {}
    HOST_FILES(const HOST_FILES&) = delete;
    HOST_FILES& operator=(const HOST_FILES&) = delete;
    ~HOST_FILES()
    {
        for (const std::string& name : names_)
            (void)run_host_tool("rm", {"-f", host_path(dir_ + "/" + name)}, dir_, name, false);
    }
    // Makes `name` a FIFO, which nothing writes to. True when the folder lists it.
    bool fifo(const std::string& name) { return make("mkfifo", {host_path(dir_ + "/" + name)}, name); }
    // Makes `name` a host link to `target`: a host path ("/dev/zero", host_path of a test's file) or a name beside
    // it.
    bool link(const std::string& name, const std::string& target)
    {
        return make("ln", {"-s", target, host_path(dir_ + "/" + name)}, name);
    }

private:
    bool make(const std::string& program, const std::vector<std::string>& words, const std::string& name)
    {
        names_.push_back(name);
        return run_host_tool(program, words, dir_, name, true);
    }

    std::string dir_;
    std::vector<std::string> names_;
};

}  // namespace testing_support
