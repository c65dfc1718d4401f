// A confined job's tasks: the rules each one starts with, its private temporary folder, the file-size bound, and
// the one line that says what of it this system enforces.
#include "supervisor/confinement.h"

#include "client_data/init_data.h"
#include "platform/process.h"
#include "supervisor/job.h"
#include "supervisor/task.h"
#include "support/log.h"
#include "support/process_control.h"
#include "support/system_error_text.h"

#include <cmath>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The private temporary folder as a full path, once made; empty while there is none.
std::string private_temp;

}  // namespace

std::string confinement_story(const platform::CONFINEMENT_SUPPORT& support, std::uint64_t file_size_limit)
{
    std::string line = "confinement: ";
    if (support.offered) {
        line += std::string(support.mechanism) + " ABI " + std::to_string(support.abi) + "; enforced: files";
        std::string missing;
        auto part = [&](bool enforced, const char* name, int abi) {
            if (enforced)
                line += std::string(", ") + name;
            else
                missing += (missing.empty() ? "" : ", ") + std::string(name) + " (ABI " + std::to_string(abi) + ")";
        };
        part(support.truncation, "truncation", 3);
        part(support.network, "network", 4);
        part(support.device_control, "device controls", 5);
        part(support.signals, "signals", 6);
        if (!missing.empty()) line += "; not enforced: " + missing;
    } else if (support.absent) {
        line += std::string("none, ") + support.absence + "; the job runs unconfined";
    } else {
        char reason[256];
        line += std::string("none, the system refused it: ") +
            system_error_text(support.refusal, reason, sizeof reason) + "; the job runs unconfined";
    }
    if (!support.file_size_limit)
        line += "; no file-size bound here";
    else if (file_size_limit == 0)
        line += "; no file-size bound (the job has no disk bound)";
    else
        line += "; no file larger than " + std::to_string(file_size_limit) + " bytes";
    return line;
}

std::uint64_t confined_file_size_limit(const APP_INIT_DATA& init_data)
{
    const double bound = init_data.rsc_disk_bound;
    if (!(bound >= 1) || !std::isfinite(bound) || bound >= 1.8e19) return 0;
    return static_cast<std::uint64_t>(bound);
}

void start_confinement(const TASK_CONTEXT& context)
{
    if (!context.confined) return;
    log_line("wrapper: %s\n", confinement_story(platform::confinement_support(), context.file_size_limit).c_str());
    std::error_code ec;
    const fs::path folder = fs::current_path(ec) / PRIVATE_TEMP_FOLDER;
    if (ec) return;
    // What stands there and is no folder of its own (a link among them) is the task's, and the folder is not made.
    if (!fs::create_directory(folder, ec) && !(fs::is_directory(fs::symlink_status(folder, ec)))) {
        log_line("wrapper: confinement: %s cannot be made; tasks keep their temporary folder\n", PRIVATE_TEMP_FOLDER);
        return;
    }
    private_temp = folder.string();
}

bool task_confinement(const TASK& task, const std::string& program, const TASK_CONTEXT& context,
                      platform::CONFINEMENT& out)
{
    if (!context.confined) return false;
    out = platform::CONFINEMENT{};
    std::error_code ec;
    out.write_folders.push_back(fs::current_path(ec).string());
    if (!context.project_dir.empty()) out.read_folders.push_back(context.project_dir);
    // The program must be able to run even where it lies outside the project folder.
    const std::string program_folder = fs::path(program).parent_path().string();
    if (!program_folder.empty()) out.read_folders.push_back(program_folder);
    out.read_folders.insert(out.read_folders.end(), task.read_folders.begin(), task.read_folders.end());
    out.network = task.network_allowed;
    out.file_size_limit = context.file_size_limit;
    return true;
}

void confined_environment(std::vector<std::string>& entries)
{
    if (private_temp.empty()) return;
    std::vector<std::string> kept;
    for (std::string& entry : entries) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "TMPDIR" && name != "TMP" && name != "TEMP") kept.push_back(std::move(entry));
    }
    for (const char* name : {"TMPDIR", "TMP", "TEMP"}) kept.push_back(std::string(name) + "=" + private_temp);
    entries = std::move(kept);
}

void remove_private_temp()
{
    if (private_temp.empty()) return;
    // No task may still be changing the folder while it is taken apart.
    terminate_descendants();
    std::error_code ec;
    // Links inside are removed as links; nothing outside the folder is touched.
    fs::remove_all(private_temp, ec);
    private_temp.clear();
}
