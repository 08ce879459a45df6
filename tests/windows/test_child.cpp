// A small Windows program that the tests start as a child. The first argument picks what it does:
//   arguments                 writes its own arguments (after the mode), each followed by NUL
//   environment NAME...       writes "NAME=value" or "NAME unset" for each, one a line
//   environment-count NAME    writes how many environment entries have this name, case ignored
//   folder                    writes its current folder
//   exit CODE                 ends with the (hexadecimal when "0x...") 32-bit code
//   crash                     writes through a null pointer
//   read-input                writes how many bytes its standard input held
//   flood BYTES               writes BYTES bytes to standard output and to standard error
//   error TEXT                writes TEXT to standard error and ends with 3
//   report-id                 writes its process id to standard output and "done" to error
//   write-file PATH ARGS...   writes its arguments (after PATH), each followed by NUL, into PATH
//   handle VALUE              writes "open" when VALUE (decimal) is a handle of it, else "closed"
// Started as a Python runtime (its first argument a ".py" script), it stands in for the setup
// script or the research server: it writes its arguments, each followed by NUL, and then the
// lines "MIRELTON_PORT=..." and "MIRELTON_WORKSPACE=...", into BELVORIN_TEST_RECORD, and ends
// as BELVORIN_TEST_ENDING says: "crash", an exit code, or 0 when unset. With "serve" it adds the
// line "PID=..." to the record and, until it is stopped, answers every connection on 127.0.0.1 at
// MIRELTON_PORT with the instance description of version "0.6.3", build id BELVORIN_TEST_BUILD_ID
// and workspace MIRELTON_WORKSPACE.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/wide_text.hpp"
#include "platform/windows/win32.hpp"

namespace {

void write_handle(DWORD which, const std::string& text) {
  const HANDLE handle = GetStdHandle(which);
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr)) {
      return;
    }
    done += written;
  }
}

void out(const std::string& text) {
  write_handle(STD_OUTPUT_HANDLE, text);
}

std::string joined_with_nul(const std::vector<std::string>& arguments, std::size_t first) {
  std::string text;
  for (std::size_t i = first; i < arguments.size(); ++i) text += arguments[i] + '\0';
  return text;
}

int count_entries(const std::string& name) {
  const auto wide = platform::windows::to_wide(name);
  int count = 0;
  for (const std::wstring& entry : platform::windows::current_environment_entries()) {
    const std::size_t equals = entry.find(L'=', 1);
    const std::wstring entry_name = entry.substr(0, equals);
    if (CompareStringOrdinal(entry_name.c_str(), -1, wide->c_str(), -1, TRUE) == CSTR_EQUAL) {
      ++count;
    }
  }
  return count;
}

std::string read_all_input() {
  std::string data;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) &&
         read > 0) {
    data.append(buffer, read);
  }
  return data;
}

std::string json_string(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      quoted += escape;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// Reads the request up to its header end (so that closing sends no reset), then answers.
void answer_one(SOCKET client, const std::string& answer) {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos) {
    const int got = recv(client, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  for (std::size_t done = 0; done < answer.size();) {
    const int sent = send(client, answer.data() + done, static_cast<int>(answer.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
  shutdown(client, SD_SEND);
}

int serve_instance(platform::Env& env) {
  const std::string answer =
      "HTTP/1.0 200 OK\r\nContent-Type: "
      "application/json\r\n\r\n{\"version\":\"0.6.3\",\"buildId\":" +
      json_string(env.read_environment_variable("BELVORIN_TEST_BUILD_ID").value_or("")) +
      ",\"workspace\":" +
      json_string(env.read_environment_variable("MIRELTON_WORKSPACE").value_or("")) + "}";
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 5;
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(
      static_cast<u_short>(std::stoul(env.read_environment_variable("MIRELTON_PORT").value())));
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 8) != 0) {
    return 6;
  }
  for (;;) {
    const SOCKET client = accept(listener, nullptr, nullptr);
    if (client == INVALID_SOCKET) return 7;
    answer_one(client, answer);
    closesocket(client);
  }
}

int stand_in_script(platform::Env& env, const std::vector<std::string>& arguments) {
  const std::string ending = env.read_environment_variable("BELVORIN_TEST_ENDING").value_or("0");
  std::string record = joined_with_nul(arguments, 1);
  for (const char* name : {"MIRELTON_PORT", "MIRELTON_WORKSPACE"}) {
    record +=
        std::string(name) + "=" + env.read_environment_variable(name).value_or("<unset>") + "\n";
  }
  if (ending == "serve") record += "PID=" + std::to_string(GetCurrentProcessId()) + "\n";
  if (const auto path = env.read_environment_variable("BELVORIN_TEST_RECORD")) {
    if (!env.write_file(*path, record)) return 4;
  }
  if (ending == "serve") return serve_instance(env);
  if (ending == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  }
  write_handle(STD_ERROR_HANDLE,
               env.read_environment_variable("BELVORIN_TEST_STDERR").value_or(""));
  return static_cast<int>(std::stoul(ending, nullptr, 0));
}

}  // namespace

int main() {
  platform::Env& env = platform::default_env();
  const std::vector<std::string> arguments = env.command_line_arguments();
  const std::string mode = arguments.size() > 1 ? arguments[1] : "";
  if (mode.ends_with(".py")) return stand_in_script(env, arguments);
  if (mode == "arguments") {
    out(joined_with_nul(arguments, 2));
  } else if (mode == "environment") {
    for (std::size_t i = 2; i < arguments.size(); ++i) {
      const auto value = env.read_environment_variable(arguments[i]);
      out(value ? arguments[i] + "=" + *value + "\n" : arguments[i] + " unset\n");
    }
  } else if (mode == "environment-count") {
    out(std::to_string(count_entries(arguments.at(2))));
  } else if (mode == "folder") {
    out(env.current_folder().value_or("<error>"));
  } else if (mode == "exit") {
    ExitProcess(static_cast<UINT>(std::stoul(arguments.at(2), nullptr, 0)));
  } else if (mode == "crash") {
    volatile int* nowhere = nullptr;
    *nowhere = 1;
  } else if (mode == "read-input") {
    out(std::to_string(read_all_input().size()));
  } else if (mode == "flood") {
    const std::string block(65536, 'x');
    for (std::size_t left = std::stoul(arguments.at(2)); left > 0;) {
      const std::size_t size = std::min(left, block.size());
      out(block.substr(0, size));
      write_handle(STD_ERROR_HANDLE, block.substr(0, size));
      left -= size;
    }
  } else if (mode == "error") {
    write_handle(STD_ERROR_HANDLE, arguments.at(2));
    return 3;
  } else if (mode == "report-id") {
    out(std::to_string(GetCurrentProcessId()));
    write_handle(STD_ERROR_HANDLE, "done");
  } else if (mode == "handle") {
    DWORD flags = 0;
    const auto value = static_cast<std::uintptr_t>(std::stoull(arguments.at(2)));
    out(GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) ? "open" : "closed");
  } else if (mode == "write-file") {
    if (!env.write_file(arguments.at(2), joined_with_nul(arguments, 3))) return 4;
  } else {
    return 64;
  }
  return 0;
}
