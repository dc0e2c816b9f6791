// Reading a small file safely: only a regular file is read, opening never waits on a FIFO,
// and a file beyond its bound is refused without being read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "fifo.hpp"
#include "util/regular_file.hpp"

namespace {

namespace fs = std::filesystem;
using orvalis::testing::Fifo;
using orvalis::testing::finishes_within;
using orvalis::util::FileError;
using orvalis::util::read_small_file;

class ReadSmallFile : public ::testing::Test {
 protected:
  // The directory is named after the process id, so test processes running at once do not share
  // files.
  ReadSmallFile() : dir_(fs::temp_directory_path() / ("regular_file_test_" + std::to_string(::getpid()))) {
    fs::create_directories(dir_);
  }
  ~ReadSmallFile() override { fs::remove_all(dir_); }

  // The unnamed stream is closed at the end of its statement, so the text is written out before
  // the path is returned. Writing the same name again replaces the contents.
  fs::path write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }

  fs::path dir_;
};

TEST_F(ReadSmallFile, ReadsARegularFileUpToItsBound) {
  for (const std::string& text : {std::string(), std::string("{\"remote\":\"ws://r\"}"), std::string(100, 'x')}) {
    const auto read = read_small_file(write("f", text), 100);
    // The streamed message is evaluated only on failure, when the variant does hold a FileError.
    ASSERT_TRUE(std::holds_alternative<std::string>(read)) << std::get<FileError>(read).text();
    EXPECT_EQ(std::get<std::string>(read), text);
  }
  // The bound is inclusive: 100 bytes are read above, 101 are refused.
  const auto too_large = read_small_file(write("f", std::string(101, 'x')), 100);
  ASSERT_TRUE(std::holds_alternative<FileError>(too_large));
  EXPECT_EQ(std::get<FileError>(too_large).kind, FileError::Kind::TooLarge);
  EXPECT_EQ(std::get<FileError>(too_large).text(100), "larger than 100 bytes");
}

TEST_F(ReadSmallFile, RefusesWhatIsNoRegularFileWithoutWaiting) {
  const Fifo fifo(dir_ / "fifo");
  struct Case {
    fs::path path;
    FileError::Kind kind;
    int os_error;
  };
  const Case cases[] = {
      {fifo.path(), FileError::Kind::NotRegular, 0},
      {"/dev/zero", FileError::Kind::NotRegular, 0},
      {dir_, FileError::Kind::NotRegular, 0},
      {dir_ / "missing", FileError::Kind::Os, ENOENT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path.string());
    std::variant<std::string, FileError> read;
    // A plain blocking open for reading would wait for a writer on the FIFO, so the call gets a
    // time limit and a hang fails the test.
    ASSERT_TRUE(finishes_within(std::chrono::seconds(10), fifo, [&] { read = read_small_file(c.path, 1 << 20); }));
    ASSERT_TRUE(std::holds_alternative<FileError>(read));
    const auto& error = std::get<FileError>(read);
    EXPECT_EQ(error.kind, c.kind);
    EXPECT_EQ(error.os_error, c.os_error);
    EXPECT_EQ(error.missing(), c.os_error == ENOENT);
  }
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ((FileError{FileError::Kind::NotRegular, 0}.text()), "not a regular file");
  EXPECT_EQ((FileError{FileError::Kind::Os, EACCES}.text()), "Permission denied (os error 13)");
}

}  // namespace
