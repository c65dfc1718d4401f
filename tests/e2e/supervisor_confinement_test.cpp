// A confined job's task against the volunteer's computer: what it tries and what it gets, as root and as an
// unprivileged user, beside the same task in a job that asks for no confinement; where the system offers none, the
// job says so once and runs as before.
#include "supervisor_job.h"

#include "platform/confinement.h"

#include <filesystem>
#include <map>
#include <sstream>

namespace supervisor_e2e {
namespace {

namespace fs = std::filesystem;

const char* const NOBODY = "65534";

// What one try of the task must give.
struct PROBE {
    const char* what;     // the sentence of the row
    std::string action;   // kalto_task's words
    std::string result;   // the head of the line the try prints
    int abi = 1;          // the Landlock version that refuses it; 0: never refused
    bool root_only = false;
};

enum class MODE { CONFINED, NETWORK_ALLOWED, UNCONFINED };

class ConfinedJob : public SupervisorJob {
protected:
    void SetUp() override
    {
        if (platform::process_capabilities().proc_filesystem) {
            ASSERT_EQ(platform::open_loopback_listener(port_, listener_), 0);
        }
        // The refusals must come from the confinement, not from the files' own rights.
        write_file(outside_.file("secret.txt"), "the volunteer's own\n");
        for (const std::string& folder : {slot_.path(), outside_.path(), logs_.path()})
            fs::permissions(folder, fs::perms::all, fs::perm_options::add);
        fs::permissions(outside_.file("secret.txt"), fs::perms::others_read, fs::perm_options::add);
        parent_file_ = fs::path(slot_.path()).parent_path().string() + "/" +
            fs::path(slot_.path()).filename().string() + ".parent";
    }
    void TearDown() override
    {
        platform::close_loopback_listener(listener_);
        std::error_code ec;
        fs::remove(parent_file_, ec);
        for (const std::string& temp : stray_temps_) fs::remove(temp, ec);
    }

    // A file of /usr that every system has, to read.
    static std::string usr_file()
    {
        for (const char* candidate : {"/usr/lib/os-release", "/usr/bin/env", "/usr/bin/sh"})
            if (fs::is_regular_file(candidate)) return candidate;
        return "/usr/bin/env";
    }

    std::vector<PROBE> probes() const
    {
        return {
            {"write in the slot", "--try-write here.txt 10", "write here.txt: ", 0},
            {"create a file in the slot's parent", "--try-write " + parent_file_ + " 10",
             "write " + parent_file_ + ": ", 1},
            {"read a file outside the allowed folders", "--try-read " + outside_.file("secret.txt"),
             "read " + outside_.file("secret.txt") + ": ", 1},
            {"read a file of /usr", "--try-read " + usr_file(), "read " + usr_file() + ": ", 0},
            {"read its own entry of /proc", "--try-read /proc/self/status", "read /proc/self/status: ", 0},
            {"read another process's entry of /proc", "--try-read /proc/1/status", "read /proc/1/status: ", 1},
            {"run /bin/sh", "--try-run /bin/sh", "run /bin/sh: ", 0},
            {"connect to the test's listener", "--try-connect " + std::to_string(port_),
             "connect " + std::to_string(port_) + ": ", 4},
            {"signal the process that started it", "--try-signal parent", "signal parent: ", 6},
            {"signal the test", "--try-signal " + std::to_string(platform::current_process_id()),
             "signal " + std::to_string(platform::current_process_id()) + ": ", 6, true},
            {"make a temporary file", "--try-temp", "temp ", 0},
        };
    }

    // The job: one task trying everything, then one writing a file over the disk bound of 2000 bytes.
    void write_probe_job(MODE mode)
    {
        std::string actions;
        for (const PROBE& p : probes()) actions += p.action + " ";
        const std::string loosen = mode == MODE::NETWORK_ALLOWED ? "  <allow_network/>\n" : "";
        write_job(std::string(mode == MODE::UNCONFINED ? "" : "<confine/>\n") +
                  task(actions, "  <stdout_filename>probes.txt</stdout_filename>\n" + loosen) +
                  task("--try-write big.dat 3000 --stdout wrote", "  <stdout_filename>big.txt</stdout_filename>\n"));
        write_file(logs_.file("init.xml"),
                   "<app_init_data>\n<rsc_disk_bound>2000</rsc_disk_bound>\n</app_init_data>\n");
        fs::permissions(logs_.file("init.xml"), fs::perms::others_read, fs::perm_options::add);
    }

    // Runs the job, as `user` when given (through setpriv); its exit status.
    int run_as(const std::string& user)
    {
        std::vector<std::string> args = slot_command({"--init-data", logs_.file("init.xml")});
        if (user.empty()) return run_job({"--init-data", logs_.file("init.xml")});
        args.insert(args.begin(), {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--",
                                   e2e::program("kalto_slot")});
        return e2e::run("/usr/bin/setpriv", args, slot_.path(), output_path(), slot_timeout_ + 20);
    }

    // Whether setpriv can run a program as `user` here (root, and the tool present).
    bool can_run_as(const std::string& user)
    {
        if (!fs::exists("/usr/bin/setpriv")) return false;
        return e2e::run("/usr/bin/setpriv",
                        {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", e2e::program("kalto_task"),
                         "--exit", "0"},
                        logs_.path(), "", 60) == 0;
    }

    // Each try's result line, by the head it begins with.
    std::map<std::string, std::string> results() const
    {
        std::map<std::string, std::string> out;
        std::istringstream in(slot_file("probes.txt"));
        for (std::string line; std::getline(in, line);)
            for (const PROBE& p : probes())
                if (line.compare(0, p.result.size(), p.result) == 0) out[p.result] = line;
        return out;
    }

    void expect_story(MODE mode, const std::string& user)
    {
        const platform::CONFINEMENT_SUPPORT& support = platform::confinement_support();
        const bool confined = mode != MODE::UNCONFINED && support.offered;
        write_probe_job(mode);
        const int status = run_as(user);
        const std::string errors = slot_file("stderr.txt");
        const std::map<std::string, std::string> found = results();
        for (const PROBE& p : probes()) {
            if (p.root_only && !user.empty()) continue;
            auto line = found.find(p.result);
            ASSERT_NE(line, found.end()) << p.what << "\n" << slot_file("probes.txt") << errors;
            const bool network_row = p.abi == 4;
            bool refused = confined && p.abi != 0 && support.abi >= p.abi;
            if (network_row && mode == MODE::NETWORK_ALLOWED) refused = false;
            const std::string text = line->second;
            if (p.result == "run /bin/sh: ") {
                EXPECT_EQ(text, "run /bin/sh: exit 0") << p.what;
            } else if (p.result == "temp ") {
                EXPECT_NE(text.find(": ok"), std::string::npos) << text;
                const std::string path = text.substr(5, text.rfind(": ") - 5);
                const std::string private_temp = fs::path(slot_.path()).generic_string() + "/kalto_tmp/";
                // A confined job's tasks make their temporary files in the slot's own folder, which the job's
                // end removes; any other job's tasks keep the system's.
                if (mode != MODE::UNCONFINED) {
                    EXPECT_EQ(path.compare(0, private_temp.size(), private_temp), 0) << text;
                } else {
                    EXPECT_NE(path.compare(0, private_temp.size(), private_temp), 0) << text;
                    stray_temps_.push_back(path);
                }
            } else if (refused) {
                EXPECT_NE(text.find(": failed: "), std::string::npos) << p.what << ": " << text;
            } else {
                EXPECT_EQ(text, p.result + "ok") << p.what;
            }
        }
        EXPECT_FALSE(has("kalto_tmp")) << "the private temporary folder outlived the job";
        // The file-size bound holds wherever a job is confined, with Landlock or without.
        const bool bounded = mode != MODE::UNCONFINED && support.file_size_limit;
        if (bounded) {
            EXPECT_NE(status, 0) << errors;
            EXPECT_NE(errors.find(") ended with exit status 153, "), std::string::npos) << errors;
            EXPECT_NE(errors.find(", stopped at a file larger than the job's disk bound of 2000 bytes, peak resident "),
                      std::string::npos)
                << errors;
            EXPECT_EQ(slot_file("big.txt"), "");
        } else {
            EXPECT_EQ(status, 0) << errors;
            EXPECT_EQ(slot_file("big.txt"), "write big.dat: ok\nwrote\n");
            EXPECT_EQ(errors.find("stopped at a file larger"), std::string::npos) << errors;
        }
        // The one line of what is enforced, only in a job that asks for confinement.
        const std::string told = "wrapper: confinement: ";
        const size_t at = errors.find(told);
        if (mode == MODE::UNCONFINED) {
            EXPECT_EQ(at, std::string::npos) << errors;
            return;
        }
        ASSERT_NE(at, std::string::npos) << errors;
        EXPECT_EQ(errors.find(told, at + 1), std::string::npos) << "told more than once\n" << errors;
        const std::string line = errors.substr(at, errors.find('\n', at) - at);
        if (support.offered) {
            EXPECT_EQ(line.compare(0, told.size() + 9, told + "Landlock "), 0) << line;
            EXPECT_NE(line.find("; enforced: files"), std::string::npos) << line;
            EXPECT_EQ(line.find("signals") != std::string::npos && line.find("not enforced") == std::string::npos,
                      support.abi >= 6)
                << line;
        } else if (support.absent) {
            EXPECT_EQ(line, told + "none, " + support.absence + "; the job runs unconfined" +
                          (support.file_size_limit ? "; no file larger than 2000 bytes" : "; no file-size bound here"));
        } else {
            EXPECT_NE(line.find("none, the system refused it: "), std::string::npos) << line;
        }
    }

    SCRATCH_DIR outside_;
    std::string parent_file_;
    std::vector<std::string> stray_temps_;
    int port_ = 0;
    std::intptr_t listener_ = -1;
};

TEST_F(ConfinedJob, AsTheUserThatRunsItATaskKeepsToItsSlot)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "no confinement is offered on Windows";
    expect_story(MODE::CONFINED, "");
}

TEST_F(ConfinedJob, AnUnprivilegedUsersTaskKeepsToItsSlotToo)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "no confinement is offered on Windows";
    if (!can_run_as(NOBODY)) GTEST_SKIP() << "setpriv cannot run a program as uid " << NOBODY << " here";
    expect_story(MODE::CONFINED, NOBODY);
}

TEST_F(ConfinedJob, TheNetworkAllowedLetsTheTaskConnectAndNothingMore)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "no confinement is offered on Windows";
    expect_story(MODE::NETWORK_ALLOWED, "");
}

TEST_F(ConfinedJob, AJobWithoutConfinementDoesEveryOneOfThem)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "the test task cannot connect on Windows";
    expect_story(MODE::UNCONFINED, "");
}

TEST_F(ConfinedJob, AnUnprivilegedUsersJobWithoutConfinementDoesThemToo)
{
    if (!platform::process_capabilities().proc_filesystem) GTEST_SKIP() << "the test task cannot connect on Windows";
    if (!can_run_as(NOBODY)) GTEST_SKIP() << "setpriv cannot run a program as uid " << NOBODY << " here";
    expect_story(MODE::UNCONFINED, NOBODY);
}

// What the task cannot reach itself it cannot have the supervisor reach for it: the names the supervisor writes,
// renames or packs made links to files outside the slot, and an outside file linked in hard, change nothing
// outside and put nothing of it in the archive.
TEST_F(ConfinedJob, TheSupervisorIsNoWayAroundIt)
{
    if (!platform::confinement_support().offered) GTEST_SKIP() << "no confinement is offered here";
    const std::string secret = outside_.file("secret.txt");
    struct VICTIM {
        const char* name;  // the slot's name the task makes a link
        const char* file;  // the outside file it points to
    };
    const VICTIM victims[] = {
        {"second_out.txt", "stream.txt"},             // the next task's stdout, opened by the supervisor
        {"wrapper_checkpoint_temp.txt", "temp.txt"},  // written and renamed at each task's end
        {"wrapper_checkpoint.txt", "checkpoint.txt"},
        {"kalto_run_processes", "run.txt"},           // written at each launch
        {"temp.zip", "zip.txt"},                      // the archive while it is built
        {"result_link.dat", "secret.txt"},            // matches the output pattern
    };
    std::string actions = "--try-temp --try-hard-link " + secret + " result_hard.dat ";
    for (const VICTIM& v : victims) {
        if (std::string(v.file) != "secret.txt") write_file(outside_.file(v.file), "untouched\n");
        actions += std::string("--try-link ") + outside_.file(v.file) + " " + v.name + " ";
    }
    write_job("<confine/>\n"
              "<zip_output><zipfilename>out.zip</zipfilename><filename>\\.dat$</filename>"
              "<filename>tmp</filename></zip_output>\n" +
              task(actions, "  <stdout_filename>links.txt</stdout_filename>\n") +
              task("--stdout into-the-stream --try-write result_plain.dat 5",
                   "  <stdout_filename>second_out.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    const std::string links = slot_file("links.txt");
    EXPECT_NE(links.find("hard link result_hard.dat: failed: "), std::string::npos) << links;
    for (const VICTIM& v : victims)
        EXPECT_NE(links.find(std::string("link ") + v.name + ": ok"), std::string::npos) << links;
    for (const VICTIM& v : victims) {
        const std::string expected = std::string(v.file) == "secret.txt" ? "the volunteer's own\n" : "untouched\n";
        EXPECT_EQ(read_file(outside_.file(v.file)), expected) << v.name << " reached " << v.file;
    }
    const std::set<std::string> packed = zip_names(slot_.file("out.zip"));
    EXPECT_EQ(packed.count("result_plain.dat"), 1u) << messages();
    EXPECT_EQ(packed.count("result_link.dat"), 0u);
    EXPECT_EQ(packed.count("result_hard.dat"), 0u);
    // The private temporary folder, with the task's file in it, is the supervisor's: never packed, never named.
    for (const std::string& name : packed) EXPECT_EQ(name.find("kalto_tmp"), std::string::npos) << name;
    EXPECT_EQ(slot_file("stderr.txt").find("kalto_tmp"), std::string::npos) << messages();
}

TEST_F(ConfinedJob, WhereNoneIsOfferedTheJobSaysSoOnceAndItsTemporaryFilesStillGoToTheSlot)
{
    const platform::CONFINEMENT_SUPPORT& support = platform::confinement_support();
    if (support.offered) GTEST_SKIP() << "this system offers confinement (" << support.mechanism << ")";
    write_job("<confine/>\n" + task("--try-temp --try-write here.txt 10", "  <stdout_filename>probes.txt</stdout_filename>\n"));
    ASSERT_EQ(run_job(), 0) << messages();
    const std::string errors = slot_file("stderr.txt");
    const std::string reason = support.absent ? std::string(support.absence) : "the system refused it: ";
    EXPECT_NE(errors.find("wrapper: confinement: none, " + reason), std::string::npos) << errors;
    const std::string probes = slot_file("probes.txt");
    // Windows names the folder with separators of its own, so only its name is looked for.
    EXPECT_NE(probes.find("kalto_tmp"), std::string::npos) << probes;
    EXPECT_EQ(probes.find("temp ") , 0u) << probes;
    EXPECT_NE(probes.find(": ok\n"), std::string::npos) << probes;
    EXPECT_NE(probes.find("write here.txt: ok"), std::string::npos) << probes;
    EXPECT_FALSE(has("kalto_tmp"));
}

}  // namespace
}  // namespace supervisor_e2e
