// A token bucket: at most `burst` requests at once, then `per_second` a second. Not
// thread-safe; the caller owns the clock, so tests can step it.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>

namespace orvalis::util {

class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(double burst, double per_second) : burst_(burst), per_second_(per_second), tokens_(burst) {}

  // Whether a request at `now` may go through; one that may spends a token.
  bool take(Clock::time_point now) {
    if (filled_at_) {
      const std::chrono::duration<double> since = now - *filled_at_;
      tokens_ = std::min(burst_, tokens_ + std::max(0.0, since.count()) * per_second_);
    }
    filled_at_ = std::max(now, filled_at_.value_or(now));
    if (tokens_ < 1.0) return false;
    tokens_ -= 1.0;
    return true;
  }

 private:
  double burst_;
  double per_second_;
  double tokens_;
  std::optional<Clock::time_point> filled_at_;
};

}  // namespace orvalis::util
