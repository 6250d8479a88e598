// plaven-render's pieces: the names of numbered pictures, the views of a
// zoom, the words of a list line, and the job's normal end.
#include <gtest/gtest.h>

#include <cmath>

#include "render/render.h"

namespace {

TEST(RenderUnits, NumberedNames) {
  struct Case {
    const char* path;
    int number, digits;
    const char* named;
  };
  const Case kCases[] = {
      {"picture.png", 7, 4, "picture-0007.png"},
      {"zoom/frame.png", 12345, 5, "zoom/frame-12345.png"},
      {"a.b/frame", 1, 4, "a.b/frame-0001"},  // a dot in a directory
      {".hidden", 2, 4, ".hidden-0002"},      // a dot that starts the name
      {"dir/.hidden.png", 3, 4, "dir/.hidden-0003.png"},
      {"frame.tar.png", 1, 4, "frame.tar-0001.png"},  // the last extension
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(render::NumberedName(c.path, c.number, c.digits), c.named) << c.path;
  }
}

TEST(RenderUnits, AZoomScalesEachFrameAboutOnePoint) {
  struct Case {
    render::View start, end;
    std::int64_t frames;
  };
  const Case kCases[] = {
      {{-0.75, 0, 3.5}, {-0.7436, 0.1318, 0.001}, 7},  // in
      {{-0.1, 0.9, 0.01}, {-0.75, 0, 3}, 4},           // out
      {{-1, 0, 0.5}, {0, 1, 0.5}, 3},                  // the same width: a pan
  };
  for (const Case& c : kCases) {
    const std::vector<render::View> views = render::ZoomViews(c.start, c.end, c.frames);
    ASSERT_EQ(views.size(), static_cast<std::size_t>(c.frames));
    EXPECT_EQ(views.front().x, c.start.x);
    EXPECT_EQ(views.front().width, c.start.width);
    EXPECT_EQ(views.back().y, c.end.y);
    EXPECT_EQ(views.back().width, c.end.width);
    const double factor = std::pow(c.end.width / c.start.width, 1.0 / double(c.frames - 1));
    for (std::size_t k = 1; k < views.size(); ++k) {
      EXPECT_NEAR(views[k].width / views[k - 1].width, factor, 1e-12) << k;
      // Frame k is frame k-1 scaled about the zoom's fixed point: the
      // centres move in proportion to the widths (evenly in a pan).
      const double moved = c.start.width == c.end.width
                               ? double(k) / double(c.frames - 1)
                               : (c.start.width - views[k].width) / (c.start.width - c.end.width);
      EXPECT_NEAR(views[k].x, c.start.x + (c.end.x - c.start.x) * moved, 1e-12) << k;
      EXPECT_NEAR(views[k].y, c.start.y + (c.end.y - c.start.y) * moved, 1e-12) << k;
    }
  }
}

TEST(RenderUnits, TheWordsOfAListLine) {
  EXPECT_EQ(render::LineWords(" --max 30\t-o  a.png \r"),
            (std::vector<std::string>{"--max", "30", "-o", "a.png"}));
  EXPECT_TRUE(render::LineWords("   ").empty());
  EXPECT_TRUE(render::LineWords("  # --max 30").empty());
}

TEST(RenderUnits, OnlyStatusOneWithTheNormalStopTextAtTheEndIsTheNormalEnd) {
  const std::string normal = "\r\nExecution terminated :  s h u n d a h a i  \r\n";
  EXPECT_TRUE(render::JobEndOf(1, normal).Normal());
  EXPECT_TRUE(render::JobEndOf(1, "a line before\n" + normal).Normal());
  EXPECT_FALSE(render::JobEndOf(0, normal).Normal());
  EXPECT_FALSE(render::JobEndOf(254, normal).Normal());
  EXPECT_FALSE(render::JobEndOf(1, normal + "a line after\r\n").Normal());
  EXPECT_FALSE(
      render::JobEndOf(1, "\r\nExecution terminated : nx*ny mod nv >0 !!!???\r\n").Normal());
  EXPECT_FALSE(render::JobEndOf(1, "").Normal());
}

}  // namespace
