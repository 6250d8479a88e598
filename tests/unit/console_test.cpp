// Console lines: items, separators, the text join and wrapping, byte for
// byte as they reach standard output.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <variant>
#include <vector>

#include "io/io.h"

namespace {

using Item = std::variant<std::string, std::int32_t, float>;

// Captures what the statements write to standard output.
class StandardOutputCapture {
 public:
  // Standard output is flushed first, so that text still buffered from earlier goes to the real
  // output and not into the capture.
  StandardOutputCapture() {
    std::fflush(stdout);
    saved_ = ::dup(1);
    std::FILE* f = std::tmpfile();
    // The duplicate keeps the temporary file alive after fclose, although its name is already
    // gone.
    fd_ = ::dup(::fileno(f));
    std::fclose(f);
    ::dup2(fd_, 1);
  }
  // Call it exactly once: it puts standard output back and closes both descriptors, and nothing
  // else does. The file has to be rewound before reading, because descriptor 1 shared its position
  // and left it at the end.
  std::string Finish() {
    ::dup2(saved_, 1);
    ::close(saved_);
    std::string text;
    ::lseek(fd_, 0, SEEK_SET);
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) text.append(buffer, n);
    ::close(fd_);
    return text;
  }

 private:
  int saved_ = -1;
  int fd_ = -1;
};

std::string Print(const std::vector<Item>& items, std::uint32_t width = 1024) {
  // The width stays in force after the call, so a test that prints with a narrow one sets 1024
  // again at its end.
  io::AllocateRecordBuffer(width);
  StandardOutputCapture capture;
  io::BeginFreeWrite(1, run::PLAVEN, io::kConsoleChannel);
  for (const Item& item : items) {
    if (auto* text = std::get_if<std::string>(&item)) {
      io::PutText(text->data(), static_cast<std::uint16_t>(text->size()));
    } else if (auto* i = std::get_if<std::int32_t>(&item)) {
      io::PutInt32(*i);
    } else {
      io::PutReal32(std::get<float>(item));
    }
  }
  io::EndFreeWrite();
  return capture.Finish();
}

TEST(Console, LineLayout) {
  using S = std::string;
  struct Case {
    std::vector<Item> items;
    std::string bytes;
  };
  // An integer takes 11 columns and a real 16, right-aligned, with one more blank between two
  // numbers: 640 and 480 fill 11 + 1 + 11. Next to a text no blank is added.
  const Case cases[] = {
      {{S("PLAVEN.EXE V1.07:  reading PLAVEN.INP ...")},
       "\r\nPLAVEN.EXE V1.07:  reading PLAVEN.INP ..."},
      {{S("NX,NY="), 640, 480}, "\r\nNX,NY=        640         480"},
      {{S("MAX="), 1000}, "\r\nMAX=       1000"},
      {{S("RMAX="), 4.0f}, "\r\nRMAX=      4.00000000"},
      {{S("XMIN/MAX="), -2.0f, 0.5f}, "\r\nXMIN/MAX=     -2.00000000       0.50000000"},
      {{S("YMIN/MAX="), -1.25f, 1.25f}, "\r\nYMIN/MAX=     -1.25000000       1.25000000"},
      {{S("NST="), 16}, "\r\nNST=         16"},
      {{S("readsteps.........NST="), 16}, "\r\nreadsteps.........NST=         16"},
      {{S("MINR,MAXR="), 0.0012345f, 3.9876f}, "\r\nMINR,MAXR=  1.23449997E-03       3.98760009"},
      {{S("MINR,MAXR="), 4.0f, 0.0f}, "\r\nMINR,MAXR=      4.00000000   0.00000000E-01"},
      {{S("  have a nice day, week, and year !!!")}, "\r\n  have a nice day, week, and year !!!"},
      {{}, "\r\n"},
      {{S("")}, "\r\n"},
      {{S("0"), S("+1")}, "\r\n0+1"},
      {{1, S("C")}, "\r\n          1C"},
      {{1, 2}, "\r\n          1           2"},
      {{S("ab "), 3, S(" ")}, "\r\nab           3 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Print(c.items), c.bytes);
  }
}

TEST(Console, WrapsAtTheMaximumRecordLength) {
  // A line holds at most 39 of the 40 columns. ABC and two reals take 3 + 16 + 17 = 36, so the
  // third real moves on. It takes 16 and the 7 another 12, making 28; the 8 would reach 40, so it
  // wraps too and loses its separating blank.
  EXPECT_EQ(Print({std::string("ABC"), 1.0f, 2.0f, 3.0f, 7, 8}, 40),
            "\r\nABC      1.00000000       2.00000000"
            "\r\n      3.00000000           7"
            "\r\n          8");
  io::AllocateRecordBuffer(1024);
}

TEST(Console, ATextWiderThanTheRoomLeftIsWrittenOverFullLines) {
  // The current line is written first, then the text fills W - 1 columns
  // of each following line.
  EXPECT_EQ(Print({std::string("abcdefghij")}, 5), "\r\n\r\nabcd\r\nefgh\r\nij");
  io::AllocateRecordBuffer(1024);
}

TEST(Console, FinishConsoleLineWritesThePendingLineEndOnce) {
  Print({std::string("x")});
  // A line begins with its CR LF and ends without one, so the end of the last line is still owed.
  // A second capture starts after Print's, to see only what the two calls write.
  StandardOutputCapture capture;
  EXPECT_EQ(io::FinishConsoleLine(), 0);
  EXPECT_EQ(io::FinishConsoleLine(), 0);
  EXPECT_EQ(capture.Finish(), "\r\n");
}

}  // namespace
