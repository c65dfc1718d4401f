// The client's shared-memory segment: eight one-message channels, each handed between the two processes by a
// presence flag at its head. The layout is shared with the client byte for byte.
#pragma once
#include <atomic>
#include <cstddef>

#include "platform/shared_memory.h"

constexpr int CHANNEL_SIZE = 1024;
constexpr int CHANNEL_TEXT_SIZE = CHANNEL_SIZE - 1;
constexpr int CHANNEL_MAX_MESSAGE = CHANNEL_TEXT_SIZE - 1;  // 1022 characters and the NUL

// One channel. The flag is written by the sender only after the text (release) and cleared by the receiver only
// after the text was copied out; any nonzero value means a message waits.
struct CHANNEL_SLOT {
    std::atomic<unsigned char> present;
    char text[CHANNEL_TEXT_SIZE];
};

// The 8192-byte segment the client creates, in its fixed order.
struct CONTROL_SEGMENT {
    CHANNEL_SLOT control;       // client to application: suspend, resume, quit, abort, ...
    CHANNEL_SLOT reserved_1;    // unused; keeps the offsets
    CHANNEL_SLOT reserved_2;    // unused; keeps the offsets
    CHANNEL_SLOT access_info;   // application to client: graphics URL, remote desktop address
    CHANNEL_SLOT heartbeat;     // client to application: heartbeat, wss, max_wss, suspend_network
    CHANNEL_SLOT status;        // application to client: CPU times, fraction done
    CHANNEL_SLOT trickle_up;    // application to client
    CHANNEL_SLOT trickle_down;  // client to application
};

static_assert(sizeof(std::atomic<unsigned char>) == 1, "the presence flag is one byte of the wire format");
static_assert(sizeof(CHANNEL_SLOT) == CHANNEL_SIZE, "a channel is 1024 bytes");
static_assert(sizeof(CONTROL_SEGMENT) == 8 * CHANNEL_SIZE, "the segment is 8192 bytes");
static_assert(offsetof(CHANNEL_SLOT, text) == 1, "the text follows the flag");
static_assert(offsetof(CONTROL_SEGMENT, control) == 0 && offsetof(CONTROL_SEGMENT, access_info) == 3072 &&
                  offsetof(CONTROL_SEGMENT, heartbeat) == 4096 && offsetof(CONTROL_SEGMENT, status) == 5120 &&
                  offsetof(CONTROL_SEGMENT, trickle_up) == 6144 && offsetof(CONTROL_SEGMENT, trickle_down) == 7168,
              "the channels sit where the client looks for them");

// Sends `text` (cut to 1022 characters) when the slot is empty. False, changing nothing, when the previous message
// is still unread.
bool channel_send(CHANNEL_SLOT& slot, const char* text);

// Takes the waiting message into `buffer` (at least 1023 bytes; at most 1022 characters and the NUL, even when
// the slot's text has no NUL of its own) and empties the slot. False, leaving `buffer` untouched, when none waits.
bool channel_receive(CHANNEL_SLOT& slot, char* buffer);

// True when a message waits in the slot.
bool channel_full(const CHANNEL_SLOT& slot);

// Opens the named segment, the global namespace first (see platform/shared_memory.h), and stores the view's
// address in *base when given. The segment, or none when it cannot be opened or is smaller than a CONTROL_SEGMENT.
platform::OWNED_SEGMENT segment_attach(const char* name, CONTROL_SEGMENT** base);

// Attaches "shm_" + comm_obj_name of the init data as the runtime's segment. 0, or -1 with no segment.
int attach_client_segment();
// Whether the runtime's segment may be used now: attached and not cut short by the client since (which would
// make an access fault). Checked just before each use; the first time the segment is found cut, one message
// says so, and from then on nothing is read from it or sent to it.
bool client_segment_usable();
