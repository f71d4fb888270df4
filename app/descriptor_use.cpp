/*
 * Compares the descriptors this process holds with its soft limit and logs advice when too few are
 * left. CurrentDescriptorUse takes the count, ServerDescriptors gives the need, and
 * ReportDescriptorShortage subtracts one from the other.
 */
#include "app/descriptor_use.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <string>

#include "app/startup_report.h"
#include "common/log.h"

namespace kanadamari {

DescriptorUse CurrentDescriptorUse() {
  DescriptorUse use;
  rlimit limit{};
  // An unlimited or unreadable limit stays 0, which ReportDescriptorShortage takes as no shortage.
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    use.limit = static_cast<long>(limit.rlim_cur);
  }
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) {
    // Listing them takes a descriptor too: none left means every one is in use.
    if (errno == EMFILE) use.open = use.limit;
    return use;
  }
  while (const dirent* entry = ::readdir(fds)) {
    if (entry->d_name[0] != '.') ++use.open;
  }
  ::closedir(fds);
  --use.open;  // the directory's own descriptor, closed now
  return use;
}

long ServerDescriptors(int loops) {
  // With 4 loops: 1 + 2 + 8 + 4 = 15.
  return 1 + 2 + 2L * loops + 4;
}

bool ReportDescriptorShortage(const DescriptorUse& use, long needed, int opened, int listed,
                              const std::string& settingsFile) {
  // Exactly enough is no shortage: with a limit of 1024 and 15 needed, 1009 open is silent and
  // 1010 is reported.
  if (use.limit == 0 || use.limit - use.open >= needed) return false;
  LogLine("too many open files: " + std::to_string(use.open) + " of the " +
          std::to_string(use.limit) + " descriptors this program may open are in use, " +
          std::to_string(opened) + " by the dictionaries (" + std::to_string(listed) +
          " listed), and serving needs " + std::to_string(needed) + " free");
  LogLine(
      "raise the limit (ulimit -n, or LimitNOFILE= in its systemd unit), or list fewer "
      "dictionaries in " +
      settingsFile);
  return true;
}

}  // namespace kanadamari
