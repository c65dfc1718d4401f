// The simulated client: every 100 ms it reads the status channel, once a second it sends a heartbeat, and it
// carries out the scripted events when their second comes.
#include "client.h"

#include "platform/clock.h"
#include "platform/thread.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

constexpr int POLL_MILLISECONDS = 100;

// Reads one report; its fraction, -1 when there was none.
double read_status(CLIENT_RUN& run, double now)
{
    char message[CHANNEL_SIZE];
    if (!channel_receive(run.segment->status, message)) return -1;
    STATUS_FIGURES figures = parse_status(message);
    run.log->status(now, message, figures);
    run.progress->update(figures);
    return figures.fraction;
}

// Carries out the events that are due; a control message that finds the channel full waits for the next poll.
void run_events(SLOT_OPTIONS& options, CLIENT_RUN& run, double since, double now, bool& vanished)
{
    for (SLOT_EVENT& e : options.events) {
        if (e.done || e.at > since || vanished) continue;
        if (e.name == "truncate") {
            // A client gone wrong cuts the segment to nothing; this side no longer touches it from then on.
            if (!platform::shm_truncate(run.shm.get(), 0)) {
                std::fprintf(stderr, "kalto_slot: this platform cannot cut a segment short\n");
                e.done = true;
                continue;
            }
            run.segment_cut = true;
        } else if (e.name == "vanish") {
            vanished = true;
            if (run.stand_in.valid()) {
                platform::terminate_process(run.stand_in.get(), 1);
                int code = 0;
                platform::wait_process_exit(run.stand_in.get(), 5, code);
                run.stand_in.reset();  // an open handle would keep the id alive on Windows
            }
        } else {
            std::string message = "<" + e.name + "/>";
            if (!channel_send(run.segment->control, message.c_str())) continue;
            if (e.name == "suspend") run.progress->set_state("suspended");
            if (e.name == "resume") run.progress->set_state("running");
        }
        e.done = true;
        run.log->event(now, e.name);
    }
}

// Whether every file that the events wait for is in the slot (the current folder).
bool all_exist(const std::vector<std::string>& files)
{
    std::error_code ec;
    for (const std::string& f : files)
        if (!std::filesystem::exists(f, ec)) return false;
    return true;
}

}  // namespace

PROGRAM_END run_client(SLOT_OPTIONS& options, CLIENT_RUN& run, bool* timed_out)
{
    long long start = platform::monotonic_milliseconds();
    bool vanished = false;
    double events_from = options.events_after.empty() ? 0 : -1;  // when the events' clock starts; -1: not yet
    int next_heartbeat = 1;
    int code = 0;
    *timed_out = false;
    for (;;) {
        if (platform::process_exit_code(run.program.get(), code) != platform::PROCESS_RUNNING) break;
        double now = static_cast<double>(platform::monotonic_milliseconds() - start) / 1000.0;
        if (options.timeout > 0 && now >= options.timeout) {
            *timed_out = true;
            platform::terminate_process(run.program.get(), 1);
            platform::wait_process_exit(run.program.get(), 10, code);
            break;
        }
        if (!vanished && !run.segment_cut) {
            const double fraction = read_status(run, now);
            if (options.kill_at_fraction >= 0 && fraction >= options.kill_at_fraction) {
                platform::terminate_process(run.program.get(), 1);
                platform::wait_process_exit(run.program.get(), 10, code);
                run.log->event(now, "killed");
                break;
            }
            if (now >= next_heartbeat) {
                // A heartbeat the application has not taken yet is not stacked up: the next one replaces it.
                if (options.watch == CLIENT_WATCH::HEARTBEAT) channel_send(run.segment->heartbeat, "<heartbeat/>");
                next_heartbeat = static_cast<int>(now) + 1;
            }
            if (events_from < 0 && all_exist(options.events_after)) events_from = now;
            if (events_from >= 0) run_events(options, run, now - events_from, now, vanished);
        }
        // A kill meant to land just after a report reads the channel as fast as it can.
        platform::sleep_milliseconds(options.kill_at_fraction >= 0 ? 0 : POLL_MILLISECONDS);
    }
    double now = static_cast<double>(platform::monotonic_milliseconds() - start) / 1000.0;
    // The final report may have come in the program's last moments.
    if (!vanished && !run.segment_cut) read_status(run, now);
    PROGRAM_END end;
    end.status = code;
    (void)platform::process_end_signal(run.program.get(), end.signal);  // ended by now: the loop above saw it
    end.finish_marker = finish_marker_in(".");
    run.log->exit(now, end, platform::process_capabilities().full_exit_codes);
    return end;
}
