/*
 * Plays a web conversion service over loopback HTTP, with the request's path choosing between a
 * proper answer and several kinds of bad one. The accepting thread hands each connection to a new
 * thread running Serve, which reads the request head, records the decoded reading and sends one
 * response. Shutdown goes in the same order: the destructor wakes and joins the accepting thread,
 * which first joins the threads it started. The lock guards the record of readings, which those
 * threads and the test share.
 */
#include "tests/remote/fake_web_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstdlib>

#include "common/wake_channel.h"
#include "tests/support/loopback.h"

namespace kanadamari {

namespace {

// Turns each %XX into one byte, so "%E3%81%8B," becomes the three UTF-8 bytes of か and a comma. A
// '%' without two characters after it is copied as it stands.
std::string Decoded(const std::string& text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      decoded += static_cast<char>(std::strtol(text.substr(i + 1, 2).c_str(), nullptr, 16));
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

void SendAllOf(int fd, const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    // A send may take only part of a large body, so the loop goes on from the first unsent byte.
    // It gives up when the client has gone.
    ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (sent <= 0) return;
    at += static_cast<std::size_t>(sent);
  }
}

std::string Response(const std::string& status, const std::string& headers, const std::string& body,
                     bool withLength = true) {
  // Without a length, the client learns where the body ends from the closing of the connection.
  std::string response = "HTTP/1.1 " + status + "\r\nConnection: close\r\n" + headers;
  if (withLength) response += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return response + "\r\n" + body;
}

}  // namespace

FakeWebServer::FakeWebServer(std::map<std::string, std::vector<std::string>> replies,
                             std::chrono::milliseconds delay)
    : replies_(std::move(replies)), delay_(delay) {
  listener_ = ListenTcp(INADDR_LOOPBACK, 0, 64, &port_);
  if (!listener_.Valid()) return;
  stop_ = OpenWakeChannel();
  thread_ = std::thread([this] { Accept(); });
}

FakeWebServer::~FakeWebServer() {
  if (!thread_.joinable()) return;
  WakeChannel(stop_.Get());
  thread_.join();
}

std::string FakeWebServer::Entry(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path + "?langpair=ja-Hira|ja&text=";
}

std::vector<std::string> FakeWebServer::Received() const {
  std::lock_guard<std::mutex> guard(lock_);
  return received_;
}

void FakeWebServer::Accept() {
  for (;;) {
    pollfd watched[] = {{stop_.Get(), POLLIN, 0}, {listener_.Get(), POLLIN, 0}};
    if (poll(watched, 2, 1000) < 0 || watched[0].revents != 0) break;
    if ((watched[1].revents & POLLIN) == 0) continue;
    UniqueFd connection(accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) continue;
    // The lambda is mutable so that it can move the descriptor on to Serve, which closes it on
    // return.
    serving_.emplace_back([this, fd = std::move(connection)]() mutable { Serve(std::move(fd)); });
  }
  for (std::thread& serving : serving_) serving.join();
}

void FakeWebServer::Serve(UniqueFd connection) {
  std::string request;
  // At most 100 polls of 20 ms each, so a client that sends no full head holds the thread for
  // about two seconds.
  for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
    pollfd readable{connection.Get(), POLLIN, 0};
    if (poll(&readable, 1, 20) <= 0) continue;
    char block[1024];
    ssize_t received = recv(connection.Get(), block, sizeof block, 0);
    if (received <= 0) return;
    request.append(block, static_cast<std::size_t>(received));
  }
  // "GET /path?...&text=READING HTTP/1.1"
  std::size_t start = request.find(' ') + 1;
  std::string target = request.substr(start, request.find(' ', start) - start);
  std::string path = target.substr(0, target.find('?'));
  std::size_t text = target.find("text=");
  // The reading runs to the end of the target, so text must be the last parameter, as it is in
  // Entry.
  std::string reading = text == std::string::npos ? "" : Decoded(target.substr(text + 5));
  {
    // Recorded before the delay, so a request whose client stops waiting still counts as received.
    std::lock_guard<std::mutex> guard(lock_);
    received_.push_back(reading);
  }
  if (path == "/error") return SendAllOf(connection.Get(), Response("500 Oops", "", "oops"));
  if (path == "/badjson") return SendAllOf(connection.Get(), Response("200 OK", "", "[[\"a\","));
  if (path == "/loop") {
    return SendAllOf(connection.Get(), Response("302 Found", "Location: " + target + "\r\n", ""));
  }
  if (path == "/huge") {
    std::string body = "[[\"" + reading + "\",[\"" + std::string(1 << 20, 'x') + "\"]]]";
    return SendAllOf(connection.Get(), Response("200 OK", "", body, false));
  }
  std::this_thread::sleep_for(delay_);
  // The table's keys have no trailing comma: "うぇぶ," is looked up as "うぇぶ".
  std::string word = reading.ends_with(',') ? reading.substr(0, reading.size() - 1) : reading;
  auto found = replies_.find(word);
  std::vector<std::string> candidates =
      found == replies_.end() ? std::vector<std::string>{"W"} : found->second;
  std::string list;
  for (const std::string& candidate : candidates) {
    list += (list.empty() ? "\"" : ",\"") + candidate + "\"";
  }
  SendAllOf(connection.Get(), Response("200 OK", "Content-Type: application/json\r\n",
                                       "[[\"" + word + "\",[" + list + "]]]"));
}

}  // namespace kanadamari
