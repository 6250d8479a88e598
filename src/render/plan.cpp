// The pictures of a run: one, the frames of a zoom, or the lines of a list
// file, each with the values it writes (refused values and bad lines kept
// with the picture, so that the others are made all the same).
#include <cmath>
#include <set>

#include "png/failure.h"
#include "png/options.h"
#include "render/render.h"

namespace render {
namespace {

constexpr const char* kDefaultPicture = "picture.png";
// Numbers of sequences have this many digits at least.
constexpr int kLeastDigits = 4;

int DigitsOf(std::int64_t count) {
  int digits = 1;
  while (count >= 10) {
    count /= 10;
    ++digits;
  }
  return std::max(digits, kLeastDigits);
}

// The values to write for `input_words`, or the refusal in `picture`.
void Request(Picture& picture, const std::vector<std::string>& input_words,
             const std::optional<View>& view) {
  try {
    inp::Options inputs = inp::ParseOptions(input_words);
    if (view) {
      inputs.center = std::pair{view->x, view->y};
      inputs.width = view->width;
    }
    picture.request = inputs.from ? inp::RequestFromTexts(inp::ReadPictureTexts(*inputs.from),
                                                          *inputs.from)
                                  : inp::RequestFrom(inputs);
  } catch (const inp::UsageError& error) {
    picture.refusal = error.what();
  } catch (const inp::InputError& error) {
    picture.refusal = error.what();
  }
}

// The start of a zoom: --center and --width, or plaven-inp's defaults.
// Its default width is twice the XMAX of a rectangle about 0 (exact: the
// corners are the centre plus and minus half the width), its default
// centre the middle of its default rectangle.
View StartView(const std::vector<std::string>& input_words) {
  const inp::Options inputs = inp::ParseOptions(input_words);
  const inp::Request request = inp::RequestFrom(inputs);
  inp::Options about_zero = inputs;
  about_zero.center = std::pair{0.0, 0.0};
  View view;
  view.x = inputs.center ? inputs.center->first : (request.xmin + request.xmax) / 2;
  view.y = inputs.center ? inputs.center->second : (request.ymin + request.ymax) / 2;
  view.width = inputs.width ? *inputs.width : 2 * inp::RequestFrom(about_zero).xmax;
  return view;
}

std::vector<Picture> ZoomPictures(const Options& options) {
  View start;
  try {
    start = StartView(options.input_words);
  } catch (const inp::UsageError& error) {
    throw UsageError(error.what());
  } catch (const inp::InputError& error) {
    throw RunFailure(std::string("the zoom's first view: ") + error.what());
  }
  const std::vector<View> views = ZoomViews(start, *options.zoom_to, options.frames);
  const std::string base = options.output.value_or(kDefaultPicture);
  std::vector<Picture> pictures;
  for (std::size_t k = 0; k < views.size(); ++k) {
    Picture picture;
    picture.number = static_cast<int>(k + 1);
    picture.path = NumberedName(base, picture.number, DigitsOf(options.frames));
    picture.view = views[k];
    picture.picture_words = options.picture_words;
    Request(picture, options.input_words, picture.view);
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

std::vector<Picture> ListPictures(const Options& options, const std::string& text) {
  struct Line {
    int number;
    std::vector<std::string> words;
  };
  std::vector<Line> lines;
  int number = 0;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++number;
    std::vector<std::string> words = LineWords(text.substr(start, end - start));
    if (!words.empty()) lines.push_back({number, std::move(words)});
    start = end + 1;
  }

  const std::string base = options.output.value_or(kDefaultPicture);
  const int digits = DigitsOf(static_cast<std::int64_t>(lines.size()));
  std::vector<Picture> pictures;
  std::set<std::string> names;
  for (const Line& line : lines) {
    Picture picture;
    picture.number = static_cast<int>(pictures.size() + 1);
    picture.line = line.number;
    picture.path = NumberedName(base, picture.number, digits);
    try {
      const LineOptions own = ParseLineOptions(line.words);
      if (own.output) picture.path = *own.output;
      picture.picture_words = options.picture_words;
      picture.picture_words.insert(picture.picture_words.end(), own.picture_words.begin(),
                                   own.picture_words.end());
      png_tool::ParseOptions(picture.picture_words);
      std::vector<std::string> input_words = options.input_words;
      input_words.insert(input_words.end(), own.input_words.begin(), own.input_words.end());
      Request(picture, input_words, std::nullopt);
    } catch (const UsageError& error) {
      picture.refusal = error.what();
    } catch (const png_tool::Failure& error) {
      picture.refusal = error.what();
    }
    if (picture.refusal.empty() && !names.insert(picture.path).second) {
      picture.refusal = "another line makes " + picture.path + " too";
    }
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

}  // namespace

std::string NumberedName(const std::string& path, int number, int digits) {
  const std::size_t slash = path.rfind('/');
  const std::size_t leaf = slash == std::string::npos ? 0 : slash + 1;
  const std::size_t dot = path.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  const bool has_extension = dot != std::string::npos && dot > leaf;
  const std::size_t at = has_extension ? dot : path.size();
  std::string text = std::to_string(number);
  if (static_cast<int>(text.size()) < digits) {
    text.insert(0, static_cast<std::size_t>(digits) - text.size(), '0');
  }
  return path.substr(0, at) + "-" + text + path.substr(at);
}

std::vector<View> ZoomViews(const View& start, const View& end, std::int64_t frames) {
  std::vector<View> views;
  const double last = static_cast<double>(frames - 1);
  const double ratio = end.width / start.width;
  for (std::int64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k) / last;
    View view;
    view.width = start.width * std::pow(ratio, t);
    // The fixed point F of the zoom maps the start's centre to the end's:
    // c(k) - F = (c(0) - F) * w(k) / w(0), so c(k) moves from c(0) to c(N-1)
    // in step with the width. Without a change of width it is a pan.
    const double along =
        start.width == end.width ? t : (start.width - view.width) / (start.width - end.width);
    view.x = start.x + (end.x - start.x) * along;
    view.y = start.y + (end.y - start.y) * along;
    views.push_back(view);
  }
  views.front() = start;
  views.back() = end;
  return views;
}

std::vector<Picture> PlanPictures(const Options& options, const std::string& list_text) {
  // The command line's own words, whatever the lines of a list add.
  try {
    inp::ParseOptions(options.input_words);
    png_tool::ParseOptions(options.picture_words);
  } catch (const inp::UsageError& error) {
    throw UsageError(error.what());
  } catch (const png_tool::Failure& error) {
    throw UsageError(error.what());
  }
  if (options.zoom_to) return ZoomPictures(options);
  if (options.list) return ListPictures(options, list_text);
  Picture picture;
  picture.path = options.output.value_or(kDefaultPicture);
  picture.picture_words = options.picture_words;
  Request(picture, options.input_words, std::nullopt);
  return {picture};
}

std::uint64_t RecordsOf(const inp::Request& request) {
  return static_cast<std::uint64_t>(request.nx * request.ny / job::NV);
}

std::vector<inp::Warning> InputWarnings(const inp::Request& request) {
  // The files hold every real as the text that the job reads as the
  // 32-bit real nearest to it, and every integer as it is.
  job::JobParameters p;
  p.NX = static_cast<std::int32_t>(request.nx);
  p.NY = static_cast<std::int32_t>(request.ny);
  p.MAX = static_cast<std::int32_t>(request.max);
  p.RMAX = static_cast<float>(request.rmax);
  p.XMIN = static_cast<float>(request.xmin);
  p.XMAX = static_cast<float>(request.xmax);
  p.YMIN = static_cast<float>(request.ymin);
  p.YMAX = static_cast<float>(request.ymax);
  std::vector<float> thresholds;
  for (double threshold : request.thresholds) thresholds.push_back(static_cast<float>(threshold));
  return inp::ValueWarnings(p, static_cast<std::int32_t>(request.nst), thresholds);
}

}  // namespace render
