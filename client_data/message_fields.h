// The figures of the messages that pass between the client and the application through the segment: heartbeats
// and control messages one way, status reports the other.
#pragma once

// The number that directly follows `tag` in `message` (as strtod reads it); false, with `out` unchanged, when the
// tag is absent, no number follows it, or the number is out of range or not finite.
bool number_after(const char* message, const char* tag, double& out);
