// A session recording opened for replay in the viewer: read once into one timeline per
// symbol, leniently (a malformed line is skipped and counted), and read further when the
// file grows (a recording still being written). Only reads the file; no Asio, no GTK.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "feeds/luld_protocol.hpp"
#include "feeds/relay_protocol.hpp"
#include "recording/recording_format.hpp"
#include "replay/timeline.hpp"

namespace orvalis::replay {

class ReplayFile {
 public:
  // The file read whole, or the error: "FILE: cannot open ..." (also for a FIFO, a device
  // or a directory: only a regular file is read, and opening never blocks) or, for a file
  // that is not a recording, "FILE: line N: what is wrong".
  static std::variant<std::unique_ptr<ReplayFile>, std::string> open(const std::string& path);

  // The same over text in memory (`name` stands for the file in errors).
  static std::variant<std::unique_ptr<ReplayFile>, std::string> read_text(std::string_view text,
                                                                         const std::string& name);

  struct Growth {
    std::size_t lines = 0;      // lines read now
    std::size_t malformed = 0;  // of which skipped
  };
  // Reads what was appended since the last read (the file is reopened by its path). A last
  // line still without its newline waits for it unless it reads whole (meanwhile counted in
  // malformed_lines()). A line longer than recording::kMaxLineBytes is skipped and counted. Timelines only grow:
  // what was handed out of them may move, and every SymbolReplay on this file must refresh().
  // The error text when the file can no longer be read.
  std::variant<Growth, std::string> extend();
  // The same with more text (the file's continuation) given in memory; a last line cut
  // short waits here for the rest.
  Growth extend_text(std::string_view more);

  const std::string& path() const { return path_; }
  // The file's clock ends at its latest line (every session goes on where the one before ended).
  std::int64_t duration_ms() const { return reader_.end_ms(); }
  const std::vector<recording::SessionStart>& sessions() const { return reader_.sessions(); }
  // The symbols with a timeline, in the order the file first names them.
  std::vector<std::string> symbols() const;
  const Timeline* timeline(std::string_view symbol) const;

  std::size_t lines() const { return reader_.lines(); }
  // The lines skipped, and a last line cut short (without its line end, not readable as it
  // stands) while it waits for the rest: once a read completes it, it counts no longer.
  std::size_t malformed_lines() const;
  // The first skipped line's "line N: what is wrong", for the log.
  std::string first_malformed() const;
  std::size_t bytes_read() const { return offset_; }

 private:
  explicit ReplayFile(std::string path) : path_(std::move(path)) {}

  // One line read on its own: its parts and, for a frame, the protocol's reading of it.
  struct ReadLine {
    recording::LineParts parts;
    std::string refused;  // why the line could not be read; empty when it could
    ws_client::ServerMessage market;
    luld::ServerMessage luld;
  };
  static void read_one(std::string_view line, bool header_due, ReadLine& out);

  // take() with the bound on a line: one longer than recording::kMaxLineBytes is skipped (and counted)
  // as soon as it is that long, and the rest of it dropped as it comes.
  std::size_t take_bounded(std::string_view text, bool at_end, Growth& growth);
  // Reads the whole lines of `text`; returns the bytes taken. `at_end`: the last piece
  // without a newline is taken if it reads as a line.
  std::size_t take(std::string_view text, bool at_end, Growth& growth);
  // Lines are read on two threads, then taken in order on this one.
  void read_all(std::span<const std::string_view> lines);
  void take_line(ReadLine& line, Growth& growth);
  void release_buffers();
  // A timeline and what reading it needs besides.
  struct Slot {
    std::unique_ptr<Timeline> timeline;
    std::unordered_map<std::string, std::uint32_t> exchange_ids;
    bool market_seen = false;  // its market feed connected (or sent a frame) already
  };
  Slot& slot_of(std::uint32_t symbol);
  static void add_depth(Slot& slot, std::int64_t at_ms, book::DepthUpdate update);

  std::string path_;
  recording::RecordingReader reader_;
  std::vector<Slot> slots_;  // by the reader's symbol index; a slot without a timeline is unused
  Slot unnamed_;             // frames of a hand-made file read before any "connected"
  std::size_t malformed_ = 0;
  std::string first_malformed_;
  std::vector<std::string_view> lines_;  // of the text being taken
  std::vector<ReadLine> read_;           // what was read of them, kept for its capacity
  std::size_t offset_ = 0;  // bytes of the file read as whole lines
  std::string pending_;     // given in memory after them: a last line still without its end
  std::string fatal_;       // set when the file turned out not to be a recording
  bool cut_short_ = false;  // the file ends in a part of a line that does not read
  bool skipping_ = false;   // inside a line too long to read: dropped up to its line end
};

}  // namespace orvalis::replay
