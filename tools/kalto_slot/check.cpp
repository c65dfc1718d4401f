// kalto_slot --check: the slot and the job file found from the command line, examined, then shown.
#include "check.h"

#include "check_examine.h"
#include "check_render.h"
#include "json.h"

#include "supervisor/run.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

std::string check_usage_error(const std::string& message, bool json)
{
    if (json)
        return "{\"status\":" + std::to_string(CHECK_USAGE) + ",\"error\":" + json_string(message) +
            ",\"findings\":[]}\n";
    return "kalto_slot: " + message + "\n";
}

int check_job_text(const CHECK_OPTIONS& given, std::string& out)
{
    CHECK_OPTIONS options = given;
    std::error_code ec;
    std::string init_data;
    if (!options.init_data.empty()) {
        init_data = fs::absolute(options.init_data, ec).string();
        if (!fs::is_regular_file(init_data, ec)) {
            out = check_usage_error("no init data file " + options.init_data, options.json);
            return CHECK_USAGE;
        }
    }
    // The target is a slot directory, or a job file whose directory is the slot.
    std::string slot_dir = options.target.empty() ? "." : options.target;
    std::string job_file = "job.xml";
    bool named_file = false;
    if (!fs::exists(slot_dir, ec)) {
        out = check_usage_error("no such slot directory or job file: " + slot_dir, options.json);
        return CHECK_USAGE;
    }
    if (!fs::is_directory(slot_dir, ec)) {
        fs::path file(slot_dir);
        job_file = file.filename().string();
        slot_dir = file.has_parent_path() ? file.parent_path().string() : ".";
        named_file = true;
    }
    fs::current_path(slot_dir, ec);
    if (ec) {
        out = check_usage_error("cannot enter the slot directory " + slot_dir, options.json);
        return CHECK_USAGE;
    }
    std::string slot = fs::current_path(ec).generic_string();
    if (options.shown_file.empty())
        options.shown_file = named_file ? given.target
                                        : (options.target.empty() || options.target == "."
                                               ? std::string("job.xml")
                                               : (fs::path(options.target) / "job.xml").generic_string());
    CHECK_RESULT result;
    if (!options.nthreads.empty()) {
        char name[] = "kalto_supervisor";
        char option[] = "--nthreads";
        std::string value = options.nthreads;
        char* words[] = {name, option, &value[0], nullptr};
        read_thread_count_option(3, words, result.job);
    }
    // A job file named for itself is read as it is; the slot's job.xml goes through its logical name, as the
    // supervisor reads it.
    examine(options, named_file ? job_file : std::string(), init_data, result);
    out = options.json ? json_text(result, slot) : plain_text(result, slot);
    return exit_status(result);
}

int check_job(const CHECK_OPTIONS& options)
{
    std::string out;
    int status = check_job_text(options, out);
    std::fputs(out.c_str(), stdout);
    return status;
}
