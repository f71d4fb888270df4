/*
 * Turns requests for readings into HTTP transfers that advance without blocking the loop. Ask
 * answers from the cache when it can; otherwise it joins a transfer for the same reading or starts
 * one. libcurl reports its sockets and its next timeout through OnSocket and OnTimer, and Progress
 * hands ready sockets and due timeouts back to it through Act. Progress then collects the finished
 * transfers and ends the late ones; both go through End, which fills the waiting answers and tells
 * the source's health. Deadline gives the loop the time by which Progress is next due.
 */
#include "remote/web_link.h"

#include <sys/epoll.h>

#include <algorithm>
#include <climits>

#include "remote/web_query.h"
#include "remote/web_reply.h"

namespace kanadamari {

WebLink::WebLink(const WebSource& source, const LinkPlace& place)
    : source_(source), curl_(source.Curl()), place_(place) {}

WebLink::~WebLink() {
  // An easy handle has to leave the multi handle before it is cleaned up. The members then go in
  // reverse order, transfers, multi handle, epoll, so a socket callback during cleanup still finds
  // poller_.
  for (const std::unique_ptr<Transfer>& transfer : transfers_) {
    curl_.multiRemoveHandle(multi_.get(), transfer->easy.get());
  }
}

// Makes the multi handle and the link's epoll at the first request.
bool WebLink::Ready() {
  if (multi_ != nullptr) return true;
  poller_.Reset(epoll_create1(EPOLL_CLOEXEC));
  if (!poller_.Valid()) return false;
  epoll_event event{};
  event.events = EPOLLIN;
  if (epoll_ctl(place_.poller, EPOLL_CTL_ADD, poller_.Get(), &event) != 0) return false;
  multi_ = {curl_.multiInit(), MultiCleanup{&curl_}};
  if (multi_ == nullptr) return false;
  curl_.multiSetopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &WebLink::OnSocket);
  curl_.multiSetopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
  curl_.multiSetopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &WebLink::OnTimer);
  curl_.multiSetopt(multi_.get(), CURLMOPT_TIMERDATA, this);
  return true;
}

void WebLink::Ask(char command, std::string_view key, TextEncoding client, AnswerRef answer,
                  int64_t nowNs) {
  answer->done = true;  // until a transfer takes it
  if (command != '1' || key.empty()) return;
  std::string_view utf8;
  if (!place_.converter->Convert(client, TextEncoding::kUtf8, key.substr(0, key.size() - 1),
                                 &utf8) ||
      !IsWebReading(utf8)) {
    return;
  }
  std::string reading(utf8);
  std::string slots;
  // Looked up before the health test, so kept answers are still given while the service is
  // skipped.
  if (source_.Cache().Find(source_.Url(), reading, time(nullptr), &slots)) {
    Fill(Waiting{client, answer}, slots);
    return;
  }
  if (source_.Health().Skipping(nowNs) || !Ready()) return;
  answer->done = false;
  CountRemote(&place_.counters->asked);
  for (const std::unique_ptr<Transfer>& transfer : transfers_) {
    if (transfer->reading != reading) continue;
    // A request that joins gets the deadline of the transfer, not a full timeout of its own.
    transfer->waiting.push_back(Waiting{client, std::move(answer)});
    return;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->reading = std::move(reading);
  transfer->url = WebQueryUrl(source_.Url(), transfer->reading);
  transfer->bodyLimit = source_.Options().bodyLimit;
  transfer->deadlineNs = nowNs + place_.timeoutNs;
  transfer->waiting.push_back(Waiting{client, std::move(answer)});
  if (!Start(transfer.get())) {
    transfer->waiting.front().answer->done = true;
    return;
  }
  transfers_.push_back(std::move(transfer));
  // OnTimer may run inside Act and adds its delay to this time. Act starts the transfer now
  // instead of at the next Progress.
  nowNs_ = nowNs;
  Act(CURL_SOCKET_TIMEOUT, 0);
}

bool WebLink::Start(Transfer* transfer) {
  transfer->easy = {curl_.easyInit(), EasyCleanup{&curl_}};
  CURL* easy = transfer->easy.get();
  if (easy == nullptr) return false;
  curl_.easySetopt(easy, CURLOPT_URL, transfer->url.c_str());
  curl_.easySetopt(easy, CURLOPT_PRIVATE, transfer);
  curl_.easySetopt(easy, CURLOPT_WRITEFUNCTION, &WebLink::OnBody);
  // The transfer lives on the heap, so this pointer stays good when transfers_ moves its elements.
  curl_.easySetopt(easy, CURLOPT_WRITEDATA, transfer);
  curl_.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_.easySetopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_.easySetopt(easy, CURLOPT_MAXREDIRS, source_.Options().redirectLimit);
  curl_.easySetopt(easy, CURLOPT_MAXFILESIZE_LARGE,
                   static_cast<curl_off_t>(source_.Options().bodyLimit));
  // 1500000000 ns gives 1500 ms. Less than a millisecond gives 0, which libcurl takes as no limit,
  // and EndLate then ends the transfer by deadlineNs.
  curl_.easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(place_.timeoutNs / 1'000'000));
  curl_.easySetopt(easy, CURLOPT_USERAGENT, "kanadamari");
  return curl_.multiAddHandle(multi_.get(), easy) == CURLM_OK;
}

std::size_t WebLink::OnBody(char* data, std::size_t size, std::size_t count, void* transfer) {
  auto* taking = static_cast<Transfer*>(transfer);
  std::size_t bytes = size * count;
  // With a limit of 65536, 65000 bytes held and 600 arriving end the transfer; exactly 65536 would
  // pass. The flag lets TakeFinished tell this write error from others.
  if (taking->body.size() + bytes > taking->bodyLimit) {
    taking->tooLarge = true;
    return 0;  // ends the transfer
  }
  taking->body.append(data, bytes);
  return bytes;
}

int WebLink::OnSocket(CURL*, curl_socket_t socket, int what, void* link, void*) {
  auto* self = static_cast<WebLink*>(link);
  if (what == CURL_POLL_REMOVE) {
    epoll_ctl(self->poller_.Get(), EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.events = (what & CURL_POLL_IN ? EPOLLIN : 0u) | (what & CURL_POLL_OUT ? EPOLLOUT : 0u);
  event.data.fd = socket;
  // Changing comes first and fails for a socket not watched yet, which is then added.
  if (epoll_ctl(self->poller_.Get(), EPOLL_CTL_MOD, socket, &event) != 0) {
    epoll_ctl(self->poller_.Get(), EPOLL_CTL_ADD, socket, &event);
  }
  return 0;
}

int WebLink::OnTimer(CURLM*, long timeoutMs, void* link) {
  auto* self = static_cast<WebLink*>(link);
  // A negative delay means no timer. At 5000000000 ns a delay of 20 ms gives 5020000000, on which
  // Progress acts later, outside the callback.
  self->timerNs_ = timeoutMs < 0 ? INT64_MAX : self->nowNs_ + int64_t{timeoutMs} * 1'000'000;
  return 0;
}

void WebLink::Act(curl_socket_t socket, int mask) {
  int running = 0;
  curl_.multiSocketAction(multi_.get(), socket, mask, &running);
}

bool WebLink::Progress(int64_t nowNs) {
  if (transfers_.empty()) return false;
  nowNs_ = nowNs;
  epoll_event events[16];
  // Bounded: a socket libcurl leaves readable is taken at the next pass.
  for (int round = 0, ready = 16; round < 8 && ready == 16; ++round) {
    // Does not wait. A batch of fewer than 16 means no more are ready; full batches go on for at
    // most 8 rounds, 128 events.
    ready = epoll_wait(poller_.Get(), events, 16, 0);
    for (int i = 0; i < ready; ++i) {
      int mask = (events[i].events & EPOLLIN ? CURL_CSELECT_IN : 0) |
                 (events[i].events & EPOLLOUT ? CURL_CSELECT_OUT : 0) |
                 (events[i].events & (EPOLLERR | EPOLLHUP) ? CURL_CSELECT_ERR : 0);
      Act(events[i].data.fd, mask);
    }
  }
  if (timerNs_ <= nowNs) {
    // Cleared first, because OnTimer may set the next time during the call.
    timerNs_ = INT64_MAX;
    Act(CURL_SOCKET_TIMEOUT, 0);
  }
  // Finished transfers are taken first, so a reply already complete is not ended as late. EndLate
  // stands left of the || so that it runs in either case.
  bool filled = TakeFinished(nowNs);
  return EndLate(nowNs) || filled;
}

// The transfers libcurl finished: their answers, or nothing found.
bool WebLink::TakeFinished(int64_t nowNs) {
  bool filled = false;
  int left = 0;
  while (CURLMsg* message = curl_.multiInfoRead(multi_.get(), &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    auto at = std::find_if(transfers_.begin(), transfers_.end(),
                           [&](const auto& t) { return t->easy.get() == message->easy_handle; });
    if (at == transfers_.end()) continue;
    Transfer& transfer = **at;
    // Copied out, since End removes the handle and the message is not valid after that.
    CURLcode result = message->data.result;
    long status = 0;
    curl_.easyGetinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    std::size_t index = static_cast<std::size_t>(at - transfers_.begin());
    filled = true;
    // A reply the service gave, however useless, shows it is up; a failed transfer does not.
    bool answered = result == CURLE_OK || result == CURLE_TOO_MANY_REDIRECTS ||
                    result == CURLE_FILESIZE_EXCEEDED ||
                    (result == CURLE_WRITE_ERROR && transfer.tooLarge);
    if (!answered) {
      End(index, {}, curl_.easyStrerror(result), result == CURLE_OPERATION_TIMEDOUT, nowNs);
      continue;
    }
    std::string slots;
    if (result == CURLE_OK && status == 200 && ParseWebReply(transfer.body, &slots)) {
      source_.Cache().Keep(source_.Url(), transfer.reading, slots, time(nullptr));
    } else {
      slots.clear();
    }
    End(index, slots, "", false, nowNs);
  }
  return filled;
}

// Transfers past their deadline end as nothing found.
bool WebLink::EndLate(int64_t nowNs) {
  bool ended = false;
  for (std::size_t i = 0; i < transfers_.size();) {
    if (transfers_[i]->deadlineNs > nowNs) {
      ++i;
      continue;
    }
    // End erases this element and the next one moves to i, so i stays. A deadline equal to nowNs
    // is already late.
    End(i, {}, "did not answer in time", true, nowNs);
    ended = true;
  }
  return ended;
}

// Answers the requests waiting on transfer `index` and drops it. A `failure` makes the service
// skipped.
void WebLink::End(std::size_t index, std::string_view slots, const std::string& failure,
                  bool timedOut, int64_t nowNs) {
  // Moved out so that the waiting list and easy handle outlive the erase; the handle is cleaned up
  // on return, after its removal below.
  std::unique_ptr<Transfer> transfer = std::move(transfers_[index]);
  transfers_.erase(transfers_.begin() + static_cast<long>(index));
  curl_.multiRemoveHandle(multi_.get(), transfer->easy.get());
  for (const Waiting& waiting : transfer->waiting) {
    // Counted for each request, not each transfer: three waiting on one late transfer count three
    // times.
    if (timedOut) CountRemote(&place_.counters->timedOut);
    if (failure.empty()) CountRemote(&place_.counters->answered);
    Fill(waiting, slots);
  }
  if (failure.empty()) {
    source_.Health().Answered();
  } else {
    source_.Health().Failed(nowNs, failure);
  }
}

void WebLink::Fill(const Waiting& waiting, std::string_view slots) {
  RemoteAnswer& answer = *waiting.answer;
  answer.done = true;
  if (slots.empty()) return;
  std::string_view text =
      place_.converter->ConvertCandidates(TextEncoding::kUtf8, waiting.client, slots);
  answer.text.assign(text);
  answer.found = !text.empty();
}

int64_t WebLink::Deadline() const {
  int64_t earliest = INT64_MAX;
  for (const std::unique_ptr<Transfer>& transfer : transfers_) {
    earliest = std::min(earliest, transfer->deadlineNs);
  }
  return transfers_.empty() ? INT64_MAX : std::min(earliest, timerNs_);
}

}  // namespace kanadamari
