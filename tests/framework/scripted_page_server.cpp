/*
 * Serves a fixed table of HTML pages over HTTP/1.0 from a loopback socket. The constructor binds
 * port 0 so the system picks a port, then serve() on its own thread polls the listener and a wake
 * pipe, starting one answering thread per connection. Each answer() reads the request head, counts
 * its path, waits while that path is held, then sends the page or a 404 and closes the connection.
 * mutex_ guards headers_, requests_, held_, holding_ and open_, while pages_ is only read after
 * construction.
 */
#include "tests/framework/scripted_page_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace framework_tests {

namespace {

// Loops over partial sends, retrying on EINTR and stopping quietly on any other error or a zero
// send. MSG_NOSIGNAL makes a peer that has gone away give an error instead of a SIGPIPE that would
// end the test process.
void send_all(int connection, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = ::send(connection, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// The path of the request line, without query or fragment; empty when none came.
std::string requested_path(int connection) {
  std::string request;
  char buffer[4096];
  // Reads until the blank line that ends the headers, at least 64 KiB, or the peer closing. For
  // example, "GET /p.html?x=1 HTTP/1.0" gives "/p.html".
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const ssize_t got = recv(connection, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const auto start = request.find(' ');
  if (start == std::string::npos) return "";
  const auto end = request.find_first_of(" ?#", start + 1);
  // With no delimiter after the path, npos as the length takes the rest of the request.
  return request.substr(start + 1, end == std::string::npos ? end : end - start - 1);
}

}  // namespace

ScriptedPageServer::ScriptedPageServer(std::map<std::string, std::string> pages)
    : pages_(std::move(pages)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The zeroed address asks for port 0, and getsockname then reads back the port the system chose.
  // Any step that fails throws with errno's text.
  if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error(std::string("page server: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// The order matters. stopping_ is set before release(), so held waits see it in their predicate.
// The pipe byte ends serve(), which is joined before answering_ is read so no thread is added
// afterwards. shutdown wakes answers still blocked in recv, so their joins can return.
ScriptedPageServer::~ScriptedPageServer() {
  stopping_ = true;
  release();
  const char byte = 0;
  (void)!write(wake_[1], &byte, 1);
  thread_.join();
  {
    std::lock_guard lock(mutex_);
    for (int connection : open_) shutdown(connection, SHUT_RDWR);
  }
  for (auto& thread : answering_) thread.join();
  close(listener_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string ScriptedPageServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string ScriptedPageServer::url(std::string_view path) const {
  return origin() + std::string(path);
}

void ScriptedPageServer::add_header(std::string path, std::string header) {
  std::lock_guard lock(mutex_);
  headers_[std::move(path)] += header + "\r\n";
}

// Only one path is held at a time, and a later call replaces the earlier one.
void ScriptedPageServer::hold(std::string path) {
  std::lock_guard lock(mutex_);
  held_ = std::move(path);
  holding_ = true;
}

void ScriptedPageServer::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  released_.notify_all();
}

// The transparent comparator lets a string_view be looked up without building a string. A request
// counts as soon as its path is read, before any hold, so a held request is already counted.
int ScriptedPageServer::requests_for(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

// One thread per connection means a held request never blocks answers to other paths.
void ScriptedPageServer::serve() {
  for (;;) {
    pollfd entries[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The wake pipe is checked before accepting, so stopping wins over a pending connection.
    if (entries[1].revents != 0) return;
    const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is passed over, and the loop polls again.
    if (connection < 0) continue;
    std::lock_guard lock(mutex_);
    open_.push_back(connection);
    answering_.emplace_back([this, connection] { answer(connection); });
  }
}

// One request: the page of its path or 404, after the hold when the path is held.
void ScriptedPageServer::answer(int connection) {
  const std::string path = requested_path(connection);
  std::string headers;
  {
    std::unique_lock lock(mutex_);
    ++requests_[path];
    // stopping_ lets the destructor end the wait even while the path is still held.
    released_.wait(lock, [&] { return !holding_ || path != held_ || stopping_; });
    // Empty when no header was added for the path.
    headers = headers_[path];
  }
  auto page = pages_.find(path);
  if (page == pages_.end()) {
    send_all(connection, "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  } else {
    send_all(connection,
             "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
             "Content-Length: " +
                 std::to_string(page->second.size()) +
                 "\r\nCache-Control: no-store\r\nConnection: close\r\n" + headers + "\r\n" +
                 page->second);
  }
  std::lock_guard lock(mutex_);
  // Removed from open_ under the lock before closing, so the destructor only shuts connections
  // still being answered.
  open_.erase(std::find(open_.begin(), open_.end(), connection));
  close(connection);
}

}  // namespace framework_tests
