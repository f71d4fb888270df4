#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dict/remote_desk.h"
#include "remote/curl_library.h"
#include "remote/web_source.h"

namespace kanadamari {

// One loop's transfers to a web conversion service (remote/web_source.h), through a libcurl
// multi handle of its own (called through the source's CurlLibrary) whose sockets are watched in an
// epoll of the link's, itself watched in the desk's poller. Every reading asked is one transfer,
// all of them side by side; requests for a reading already under way wait on its transfer. Loop
// thread only; the source outlives the link (the desk holds it).
class WebLink : public RemoteLink {
 public:
  WebLink(const WebSource& source, const LinkPlace& place);
  ~WebLink() override;
  WebLink(const WebLink&) = delete;
  WebLink& operator=(const WebLink&) = delete;

  void Ask(char command, std::string_view key, TextEncoding client, AnswerRef answer,
           int64_t nowNs) override;
  bool Progress(int64_t nowNs) override;
  int64_t Deadline() const override;

 private:
  struct EasyCleanup {
    const CurlLibrary* curl;  // value-initialized to nullptr in an empty handle
    void operator()(CURL* easy) const { curl->easyCleanup(easy); }
  };
  struct MultiCleanup {
    const CurlLibrary* curl;  // value-initialized to nullptr in an empty handle
    void operator()(CURLM* multi) const { curl->multiCleanup(multi); }
  };
  struct Waiting {
    TextEncoding client;
    AnswerRef answer;
  };
  struct Transfer {
    std::string reading;  // UTF-8, without its space
    std::string url;
    std::string body;
    bool tooLarge = false;
    std::size_t bodyLimit = 0;
    int64_t deadlineNs = 0;
    std::unique_ptr<CURL, EasyCleanup> easy;
    std::vector<Waiting> waiting;
  };

  bool Ready();
  bool Start(Transfer* transfer);
  void Act(curl_socket_t socket, int mask);
  bool TakeFinished(int64_t nowNs);
  bool EndLate(int64_t nowNs);
  void End(std::size_t index, std::string_view slots, const std::string& failure, bool timedOut,
           int64_t nowNs);
  void Fill(const Waiting& waiting, std::string_view slots);

  static int OnSocket(CURL* easy, curl_socket_t socket, int what, void* link, void* socketData);
  static int OnTimer(CURLM* multi, long timeoutMs, void* link);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* transfer);

  const WebSource& source_;
  const CurlLibrary& curl_;
  LinkPlace place_;
  UniqueFd poller_;              // the transfers' sockets, watched in the desk's poller
  int64_t timerNs_ = INT64_MAX;  // when libcurl asked to be called for its timeouts
  int64_t nowNs_ = 0;            // the time of the call into libcurl under way
  std::unique_ptr<CURLM, MultiCleanup> multi_;
  std::vector<std::unique_ptr<Transfer>> transfers_;
};

}  // namespace kanadamari
