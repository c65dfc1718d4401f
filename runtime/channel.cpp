// The two channel primitives. The text stores happen-before the flag's release store, and the flag's acquire
// load happens-before the text loads, so neither side ever sees half a message.
#include "runtime/channel.h"

#include <cstring>

bool channel_send(CHANNEL_SLOT& slot, const char* text)
{
    if (slot.present.load(std::memory_order_acquire) != 0) return false;
    size_t n = text ? strnlen(text, CHANNEL_MAX_MESSAGE) : 0;
    if (n) memcpy(slot.text, text, n);
    slot.text[n] = '\0';
    slot.present.store(1, std::memory_order_release);
    return true;
}

bool channel_receive(CHANNEL_SLOT& slot, char* buffer)
{
    if (slot.present.load(std::memory_order_acquire) == 0) return false;
    // The client may leave the text unterminated; the copy stops at the last byte of the slot all the same.
    size_t n = strnlen(slot.text, CHANNEL_MAX_MESSAGE);
    memcpy(buffer, slot.text, n);
    buffer[n] = '\0';
    slot.present.store(0, std::memory_order_release);
    return true;
}

bool channel_full(const CHANNEL_SLOT& slot) { return slot.present.load(std::memory_order_acquire) != 0; }
