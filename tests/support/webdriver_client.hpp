// A minimal W3C WebDriver client: JSON over HTTP/1.1 to a driver on 127.0.0.1, one
// connection per request, every request bounded by a deadline.
#pragma once

#include <boost/beast/http/verb.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace orvalis::testing {

// A WebDriver error answer ("no such element", "javascript error", ...) or a failed request.
class WebDriverError : public std::runtime_error {
 public:
  WebDriverError(std::string error, const std::string& message)
      : std::runtime_error(error + ": " + message), error_(std::move(error)) {}
  const std::string& error() const { return error_; }

 private:
  std::string error_;
};

class WebDriverClient {
 public:
  WebDriverClient() = default;
  explicit WebDriverClient(unsigned short port) : port_(port) {}

  unsigned short port() const { return port_; }

  // Sends one command and returns the "value" member of the answer; throws WebDriverError.
  boost::json::value request(boost::beast::http::verb verb, const std::string& path,
                             const std::optional<boost::json::value>& body = std::nullopt,
                             std::chrono::milliseconds deadline = std::chrono::seconds(120)) const;

 private:
  unsigned short port_ = 0;
};

}  // namespace orvalis::testing
