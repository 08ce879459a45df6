#pragma once

// Pages for the web view over HTTP/1.0 on 127.0.0.1, from a table of paths, on a port the system
// chooses. One path may be held: its requests are answered only once it is released, so that a
// navigation to it stays under way as long as a test needs.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace framework_tests {

class ScriptedPageServer {
 public:
  explicit ScriptedPageServer(std::map<std::string, std::string> pages);
  ~ScriptedPageServer();  // answers what is held, ends every connection and joins its threads
  ScriptedPageServer(const ScriptedPageServer&) = delete;
  ScriptedPageServer& operator=(const ScriptedPageServer&) = delete;

  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::string url(std::string_view path) const;
  // A header line ("Name: value") sent with the page of that path.
  void add_header(std::string path, std::string header);
  void hold(std::string path);
  void release();
  int requests_for(std::string_view path) const;

 private:
  void serve();
  void answer(int connection);

  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> headers_;  // extra header lines, each ending in CR LF
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::string held_;
  bool holding_ = false;
  std::map<std::string, int, std::less<>> requests_;
  std::vector<int> open_;  // connections being answered
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> answering_;
  std::thread thread_;
};

}  // namespace framework_tests
