#pragma once

#include <string>

namespace kanadamari {

// The file descriptors the program holds and may hold: a long dictionary list can use them all,
// and what then fails (a dictionary, the server's channels, its listener) says only "too many
// open files" (EMFILE) in a form that names something else.
struct DescriptorUse {
  long open = 0;   // descriptors open now
  long limit = 0;  // the soft RLIMIT_NOFILE; 0 when unknown
};
DescriptorUse CurrentDescriptorUse();

// The descriptors a server of `loops` connection loops opens when it starts: its stop channel,
// its listeners, a poller and a hand-over channel per loop, and a few for the host name lookup.
long ServerDescriptors(int loops);

// When `use` leaves fewer than `needed` descriptors free, says so in two lines: how many the
// `opened` dictionaries (of `listed`) take, and to raise the limit or list fewer dictionaries in
// `settingsFile`. Returns whether it did.
bool ReportDescriptorShortage(const DescriptorUse& use, long needed, int opened, int listed,
                              const std::string& settingsFile);

}  // namespace kanadamari
