// One picture: the input files, the job, the drawing, the files kept.
#include <charconv>

#include "host/host.h"
#include "job/job.h"
#include "png/convert.h"
#include "png/failure.h"
#include "png/options.h"
#include "png/result_file.h"
#include "render/render.h"

namespace render {
namespace {

// How often the progress looks at the result file while the job runs.
constexpr int kWatchMilliseconds = 250;

// The shortest text that reads back as `value`.
std::string Shortest(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

std::string NotNormal(const JobEnd& end) {
  std::string text = "the job ended with status " + std::to_string(end.status);
  if (end.lines.empty()) return text + " and no message";
  text += ":";
  for (const std::string& line : end.lines) text += "\n  " + line;
  return text;
}

// The drawing, with the break held: the picture library watches the break
// itself while its temporary file exists, and the break is taken here
// again once the picture is whole.
png_tool::Conversion Draw(const png_tool::Options& options) {
  host::HoldBreakSignals();
  try {
    png_tool::Conversion conversion = png_tool::Convert(options);
    CatchBreaks();
    host::ReleaseBreakSignals();
    return conversion;
  } catch (...) {
    CatchBreaks();
    host::ReleaseBreakSignals();
    throw;
  }
}

}  // namespace

std::string StemOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = leaf.rfind('.');
  if (dot != std::string::npos && dot > 0) leaf.resize(dot);
  return leaf;
}

std::string MakePicture(const Picture& picture, const Setting& setting,
                        const ScratchDirectory& scratch, SequenceProgress& progress) {
  const inp::Request& request = *picture.request;
  progress.Start(RecordsOf(request));
  scratch.Clear();
  WriteWholeFile(scratch.File(job::kParameterFileName), inp::ParameterFileText(request));
  WriteWholeFile(scratch.File(job::kStepFileName), inp::StepFileText(request));

  const std::string result = scratch.File(kResultFileName);
  const JobEnd end = RunJob(
      {setting.job, setting.launcher, scratch.path(), progress.shown() ? kWatchMilliseconds : -1},
      [&] {
        const long long size = host::FileSizeOf(result);
        if (size <= 0) return;
        progress.Show(static_cast<std::uint64_t>(size) / png_tool::kRecordBytes);
      });
  std::optional<png_tool::Conversion> conversion;
  std::string failure;
  if (!end.Normal()) {
    failure = NotNormal(end);
  } else {
    png_tool::Options options = png_tool::ParseOptions(picture.picture_words);
    options.result_path = result;
    options.picture_path = picture.path;
    try {
      conversion = Draw(options);
    } catch (const png_tool::Failure& error) {
      failure = error.what();
    }
  }
  // Kept however the job ended: a result broken off can still be drawn
  // with plaven-png --partial.
  if (setting.keep) scratch.MoveTo(*setting.keep + "/" + StemOf(picture.path));
  if (!conversion) throw std::runtime_error(failure);

  std::string line = picture.path + ": " + png_tool::Describe(conversion->grid);
  if (picture.view) {
    line += ", --center " + Shortest(picture.view->x) + "," + Shortest(picture.view->y) +
            " --width " + Shortest(picture.view->width);
  }
  const png_tool::Census& census = conversion->census;
  return line + ", " + std::to_string(census.escaped) + " escaped, " +
         std::to_string(census.bounded) + " bounded, largest pass " +
         std::to_string(census.largest_pass);
}

}  // namespace render
