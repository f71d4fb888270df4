#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text_converter.h"
#include "common/text_encoding.h"
#include "common/unique_fd.h"

namespace kanadamari {

class Source;

// The asynchronous half of the source interface: sources that answer later (another SKK server,
// a web conversion service). A connection loop owns one RemoteDesk and watches its Poller() for
// input beside its clients; the desk owns, per remote source, that loop's link to it (its
// connection and the requests on it). Everything here runs on the owning loop's thread: a desk,
// its links and the answers they fill are never touched by another thread. A link that needs a
// thread of its own hands its results back over a wake channel it watches in the desk's poller.

// When a list entry's remote source is asked for a conversion.
enum class RemoteAsking {
  kNever,             // a local source: it answers through Lookup at once
  kAlways,            // every request (another SKK server)
  kWhenNothingAbove,  // only when no entry above it found a candidate (a web service)
};

// One request's answer from one remote source, filled in by the link on the loop's thread.
// Shared by the request that waits for it and the link, so either may go first.
struct RemoteAnswer {
  bool done = false;   // filled: found or not, the request may go on
  bool found = false;  // `text` holds at least one candidate
  // "/cand1/cand2" for a conversion, "/reading1/reading2" for a completion, without the last
  // "/", in the client's encoding.
  std::string text;
};
using AnswerRef = std::shared_ptr<RemoteAnswer>;

// Remote answers of one loop, read by any thread (relaxed; a figure slightly behind is possible).
struct RemoteCounters {
  std::atomic<uint32_t> asked{0};     // requests sent to a remote source
  std::atomic<uint32_t> answered{0};  // of those, answered in time (found or not)
  std::atomic<uint32_t> timedOut{0};  // of those, not answered within the timeout
};

// Written by the loop's thread only.
inline void CountRemote(std::atomic<uint32_t>* counter) {
  counter->store(counter->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// What a link is given by its desk. All of it outlives the link.
struct LinkPlace {
  int poller = -1;           // the desk's epoll: the link watches its descriptors there
  int64_t timeoutNs = 0;     // how long a reply may take
  TextConverter* converter;  // the loop's converter for the desk
  RemoteCounters* counters;
};

// One loop's side of one remote source. Loop thread only.
class RemoteLink {
 public:
  virtual ~RemoteLink() = default;
  // Asks for `key` (command '1' or '4', the reading and its space in `client`'s encoding). The
  // answer is filled now (the source is down, or the answer is known) or by a later Progress.
  virtual void Ask(char command, std::string_view key, TextEncoding client, AnswerRef answer,
                   int64_t nowNs) = 0;
  // Sends what waits, reads what arrived, and ends requests past their deadline as nothing
  // found. True when an answer was filled.
  virtual bool Progress(int64_t nowNs) = 0;
  // The earliest deadline of the requests waiting (CLOCK_MONOTONIC ns), INT64_MAX for none.
  virtual int64_t Deadline() const = 0;
};

class RemoteDesk {
 public:
  // `counters` must outlive the desk.
  RemoteDesk(int64_t timeoutNs, RemoteCounters* counters);
  RemoteDesk(const RemoteDesk&) = delete;
  RemoteDesk& operator=(const RemoteDesk&) = delete;

  // Creates the poller; false with errno set when the system refuses.
  bool Open();
  // Readable when a link has something to do: the loop then calls Progress.
  int Poller() const { return poller_.Get(); }

  // Asks `source` (one whose Asking() is not kNever) through this loop's link to it, opened at
  // first use. A source that opens no link answers nothing at once.
  void Ask(const std::shared_ptr<const Source>& source, char command, std::string_view key,
           TextEncoding client, const AnswerRef& answer, int64_t nowNs);

  // Lets every link progress; true when an answer was filled. Links of sources no longer listed
  // (the desk holds their last reference) are closed here once nothing waits on them.
  bool Progress(int64_t nowNs);

  // The earliest deadline over every link, INT64_MAX for none.
  int64_t Deadline() const;

 private:
  struct Held {
    std::shared_ptr<const Source> source;
    std::unique_ptr<RemoteLink> link;
  };
  int64_t timeoutNs_;
  RemoteCounters* counters_;
  TextConverter converter_;
  UniqueFd poller_;
  std::vector<Held> links_;
};

}  // namespace kanadamari
