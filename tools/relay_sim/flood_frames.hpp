// The frames of a depth flood, built once before any client connects: a cycle of distinct
// depth messages already framed as unmasked WebSocket text frames, so a flood is written
// as a few large buffers with nothing left to encode. Every position of a side always
// quotes the same price, bids below asks, so replaying the cycle again and again keeps the
// client's book consistent.
#pragma once

#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace relay_sim {

class FloodFrames {
 public:
  FloodFrames(std::uint64_t seed, std::size_t cycle_frames);

  std::size_t cycle_frames() const { return offsets_.size() - 1; }

  // A flood is one byte stream: the cycle's frames, the cycle repeated. Bytes of its first
  // `frames` frames.
  std::uint64_t stream_bytes(std::uint64_t frames) const;

  // How many frames lie whole within the first `bytes` bytes of the flood.
  std::uint64_t whole_frames(std::uint64_t bytes) const;

  // The buffers holding the flood's bytes from `offset` on, up to `end` or less to bound
  // one write.
  std::vector<boost::asio::const_buffer> bytes_between(std::uint64_t offset, std::uint64_t end) const;

  // The message text of frame `index` of the cycle (for tests and logs).
  std::string message(std::size_t index) const;

 private:
  std::string bytes_;                 // the whole cycle, frame after frame
  std::vector<std::size_t> offsets_;  // offsets_[k]: where frame k starts; last: the end
  std::vector<std::size_t> header_sizes_;
};

// Frames `payload` as one unmasked, final WebSocket text frame.
void append_text_frame(std::string& out, std::string_view payload);

}  // namespace relay_sim
