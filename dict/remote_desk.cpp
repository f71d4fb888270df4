/*
 * Routes one loop's requests to a link per source, opened at the first request, and drives those
 * links together. Open must succeed before Ask, since each new link is handed the poller's
 * descriptor. Progress fills answers and then drops links that are idle and no longer shared;
 * Deadline tells the loop how long it may wait.
 */
#include "dict/remote_desk.h"

#include <sys/epoll.h>

#include <algorithm>
#include <climits>

#include "dict/source.h"

namespace kanadamari {

RemoteDesk::RemoteDesk(int64_t timeoutNs, RemoteCounters* counters)
    : timeoutNs_(timeoutNs), counters_(counters) {}

bool RemoteDesk::Open() {
  poller_.Reset(epoll_create1(EPOLL_CLOEXEC));
  return poller_.Valid();
}

void RemoteDesk::Ask(const std::shared_ptr<const Source>& source, char command,
                     std::string_view key, TextEncoding client, const AnswerRef& answer,
                     int64_t nowNs) {
  auto held =
      std::find_if(links_.begin(), links_.end(), [&](const Held& h) { return h.source == source; });
  if (held == links_.end()) {
    LinkPlace place{poller_.Get(), timeoutNs_, &converter_, counters_};
    std::unique_ptr<RemoteLink> link = source->OpenLink(place);
    if (link == nullptr) {
      answer->done = true;
      return;
    }
    links_.push_back(Held{source, std::move(link)});
    // push_back may move the vector's elements, which invalidates the iterator found before.
    held = links_.end() - 1;
  }
  held->link->Ask(command, key, client, answer, nowNs);
}

bool RemoteDesk::Progress(int64_t nowNs) {
  bool filled = false;
  // The link is called before `filled` is tested, so an earlier true never skips a later link.
  for (Held& held : links_) filled = held.link->Progress(nowNs) || filled;
  std::erase_if(links_, [](const Held& h) {
    return h.source.use_count() == 1 && h.link->Deadline() == INT64_MAX;
  });
  return filled;
}

int64_t RemoteDesk::Deadline() const {
  int64_t earliest = INT64_MAX;
  for (const Held& held : links_) earliest = std::min(earliest, held.link->Deadline());
  return earliest;
}

}  // namespace kanadamari
