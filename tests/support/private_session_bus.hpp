// A private D-Bus session bus for a test: its own dbus-daemon, listening in a folder of its
// own, with no service directories (nothing is ever activated on it), stopped and removed
// with the object.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "child_process.hpp"

namespace orvalis::testing {

// Starts a dbus-daemon on a generated config and holds the constructor until the daemon's printed
// address turns up in its log, so a constructed object has an address clients can connect to.
// Config, socket and log share one temporary folder, which goes when the daemon is stopped.
class PrivateSessionBus {
 public:
  PrivateSessionBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-bus-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `pattern` holds the folder's real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    const auto config = dir_ / "bus.conf";
    std::ofstream(config) << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
                          << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                             "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                             "<allow own=\"*\"/></policy></busconfig>\n";
    const auto log = dir_ / "daemon.log";
    // --nofork keeps the daemon itself as the child, so running() and stop() act on it and not on
    // a parent that has already exited.
    daemon_.start({{"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"}, {}, {}, log});
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (address_.empty()) {
      std::istringstream lines(read_text_file(log));
      for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("unix:")) address_ = line;
      }
      if (!address_.empty()) break;
      if (!daemon_.running() || std::chrono::steady_clock::now() > until) {
        // Read before stop(), which deletes the log along with the folder.
        const std::string output = read_text_file(log);
        // A constructor that throws gets no destructor call, so the cleanup is done here.
        stop();
        throw std::runtime_error("dbus-daemon gave no address: " + output);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateSessionBus() { stop(); }
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }

 private:
  void stop() {
    daemon_.stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  std::filesystem::path dir_;
  ChildProcess daemon_;
  std::string address_;
};

}  // namespace orvalis::testing
