/*
 * Builds one cycle of ready-framed depth messages and treats it as a stream that repeats, so a
 * flood of any length needs the memory of one cycle only. The constructor fills bytes_ and
 * offsets_, where entry k is the start of frame k and the last entry is the cycle's length; the
 * other methods are arithmetic on these. play_flood takes the end of its stream from stream_bytes,
 * its writes from bytes_between and its message counts from whole_frames.
 */
#include "flood_frames.hpp"

#include <algorithm>
#include <array>
#include <string_view>

#include "random.hpp"
#include "wire_messages.hpp"

namespace relay_sim {

namespace {

constexpr std::int32_t kPositionsPerSide = 20;
constexpr std::size_t kCyclesPerWrite = 4;
constexpr std::array<std::string_view, 7> kExchanges = {"NSDQ", "ARCA", "EDGX", "BATS",
                                                        "IEX",  "MEMX", "NYSE"};

// Two positions share each price level. With a best bid of 2000 cents, position 5 is level 2:
// 19.98 on the bid side and 20.03 on the ask side, so the sides never cross.
double position_price(std::int64_t best_bid_cents, Side side, std::int32_t position) {
  const std::int64_t level = position / 2;
  const std::int64_t cents = side == Side::Bid ? best_bid_cents - level : best_bid_cents + 1 + level;
  return static_cast<double>(cents) / 100.0;
}

}  // namespace

// Adds an unmasked WebSocket frame, as a server sends it. The length takes 1, 3 or 9 bytes, high
// byte first: a payload of 300 bytes gives 126, 1, 44.
void append_text_frame(std::string& out, std::string_view payload) {
  out += static_cast<char>(0x81);  // FIN, text
  const auto size = payload.size();
  if (size < 126) {
    out += static_cast<char>(size);
  } else if (size <= 0xffff) {
    out += static_cast<char>(126);
    out += static_cast<char>((size >> 8) & 0xff);
    out += static_cast<char>(size & 0xff);
  } else {
    out += static_cast<char>(127);
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((size >> shift) & 0xff);
  }
  out += payload;
}

FloodFrames::FloodFrames(std::uint64_t seed, std::size_t cycle_frames) {
  // At least two frames, so that a Delete and Insert pair can fit.
  cycle_frames = std::max<std::size_t>(cycle_frames, 2);
  Random random(seed ^ 0xf100df100dULL);
  const std::int64_t best_bid = random.between(2000, 30000);
  auto exchange = [&] {
    return std::optional<std::string>(random.pick(std::span<const std::string_view>(kExchanges)));
  };
  auto size = [&] { return random.between(1, 30) * 100; };
  auto add = [&](std::string text) {
    offsets_.push_back(bytes_.size());
    const auto before = bytes_.size();
    append_text_frame(bytes_, text);
    header_sizes_.push_back(bytes_.size() - before - text.size());
  };

  while (offsets_.size() < cycle_frames) {
    const Side side = random.chance(0.5) ? Side::Bid : Side::Ask;
    const auto position = static_cast<std::int32_t>(random.between(0, kPositionsPerSide - 1));
    const double price = position_price(best_bid, side, position);
    const double r = random.unit();
    // With one slot left the pair would overrun the cycle, so a low draw then becomes a plain
    // Insert below.
    if (r < 0.1 && offsets_.size() + 2 <= cycle_frames) {
      // A row leaves and another exchange takes its place at once, so the cycle ends with
      // the same rows it started with.
      add(depth_message(position, Operation::Delete, side, price, 0, exchange()));
      add(depth_message(position, Operation::Insert, side, price, size(), exchange()));
    } else {
      const auto op = r < 0.25 ? Operation::Insert : Operation::Update;
      add(depth_message(position, op, side, price, size(), exchange()));
    }
  }
  // The closing entry gives the last frame an end and the cycle its length.
  offsets_.push_back(bytes_.size());
}

std::uint64_t FloodFrames::stream_bytes(std::uint64_t frames) const {
  const std::uint64_t cycle = cycle_frames();
  return frames / cycle * offsets_.back() + offsets_[frames % cycle];
}

// The inverse of stream_bytes, with partial frames left out. For offsets 0, 10, 25, 40 and 65
// bytes: one cycle of 3 frames, then 25 bytes holding 2 more, so 5.
std::uint64_t FloodFrames::whole_frames(std::uint64_t bytes) const {
  const std::uint64_t cycle_bytes = offsets_.back();
  const auto within = bytes % cycle_bytes;
  // Frames of the cycle that end at or before `within`: offsets_[k] is where frame k-1 ends.
  const auto ended = std::upper_bound(offsets_.begin() + 1, offsets_.end(), within) - (offsets_.begin() + 1);
  return bytes / cycle_bytes * cycle_frames() + static_cast<std::uint64_t>(ended);
}

// The buffers point into bytes_, so this object must outlive the write. With a cycle of 40 bytes,
// the range 65 to 100 becomes 15 bytes from position 25 and 20 from the start.
std::vector<boost::asio::const_buffer> FloodFrames::bytes_between(std::uint64_t offset,
                                                                  std::uint64_t end) const {
  const std::uint64_t cycle_bytes = offsets_.back();
  end = std::min(end, offset + kCyclesPerWrite * cycle_bytes);
  std::vector<boost::asio::const_buffer> buffers;
  while (offset < end) {
    const auto start = offset % cycle_bytes;
    const auto take = std::min(end - offset, cycle_bytes - start);
    buffers.emplace_back(bytes_.data() + start, take);
    offset += take;
  }
  return buffers;
}

// Returns the payload without its frame header; index must be below the number of frames in the
// cycle, since the next offset is read too.
std::string FloodFrames::message(std::size_t index) const {
  const auto begin = offsets_[index] + header_sizes_[index];
  return bytes_.substr(begin, offsets_[index + 1] - begin);
}

}  // namespace relay_sim
