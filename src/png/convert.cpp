#include "png/convert.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "inp/inp.h"
#include "png/array_file.h"
#include "png/colour_table.h"
#include "png/failure.h"
#include "png/parameter_file.h"
#include "png/picture_file.h"
#include "png/result_file.h"
#include "progress/progress.h"

namespace png_tool {

namespace {

struct Layout {
  Grid grid;
  std::optional<std::int32_t> nst;
  std::string parameter_path;  // the PLAVEN.INP beside the result
};

// The grid from --size or the PLAVEN.INP beside the result; NST from
// --nst or from that PLAVEN.INP when it holds it.
Layout FindLayout(const Options& options) {
  const std::string parameter_path = ParameterFileBeside(options.result_path);
  ParameterValues values;
  if (!options.size || !options.nst) values = ReadParameterFile(parameter_path);
  // A file that is there but fails to read is no file without NST.
  if (values.unreadable) throw Failure(parameter_path + ": " + values.problem);

  Layout layout;
  layout.parameter_path = parameter_path;
  layout.nst = options.nst ? options.nst : values.nst;
  std::string source = "--size";
  if (options.size) {
    layout.grid = *options.size;
  } else if (values.nx && values.ny) {
    layout.grid = Grid{*values.nx, *values.ny};
    source = parameter_path;
  } else {
    throw Failure(parameter_path + ": " + values.problem +
                  "; the grid size is read from lines 1 and 2, or give --size NXxNY");
  }
  if (const auto problem = GridProblem(layout.grid)) throw Failure(source + ": " + *problem);
  return layout;
}

// The points of the first `records` records in their colours, the rest
// (of a partial result) in the neutral grey.
void DrawPicture(PictureFile& picture, const ResultFile& result, const Grid& grid,
                 std::uint64_t records, const ColourTable& colours) {
  std::vector<std::int16_t> values;
  std::vector<Rgb> row(static_cast<std::size_t>(grid.nx));
  for (std::int64_t grid_row = grid.ny - 1; grid_row >= 0; --grid_row) {
    const std::size_t present =
        result.ReadRow(grid, static_cast<std::uint64_t>(grid_row), records, values);
    for (std::size_t column = 0; column < present; ++column) row[column] = colours[values[column]];
    std::fill(row.begin() + static_cast<std::ptrdiff_t>(present), row.end(), kMissingColour);
    picture.WriteRow(row);
    progress::Advance(static_cast<std::uint64_t>(grid.nx));
  }
  picture.Finish();
}

// The progress of a conversion, on a terminal: every point checked, then
// every point of each output. Erased however the conversion ends, before
// anything else is printed.
class ConversionProgress {
 public:
  ConversionProgress(const Grid& grid, std::uint64_t passes) {
    progress::Begin(passes * static_cast<std::uint64_t>(grid.Points()), 0);
  }
  ~ConversionProgress() { progress::End(); }
  ConversionProgress(const ConversionProgress&) = delete;
  ConversionProgress& operator=(const ConversionProgress&) = delete;
};

// What the picture says of its run: the tool, a line for people, and the
// values, all of them when the input files beside the result are the
// run's (their grid is the picture's).
std::vector<PictureText> RunTexts(const Layout& layout) {
  inp::PrepareJobReaders();
  const std::string directory =
      std::filesystem::path(layout.parameter_path).parent_path().string();
  const inp::InputReading reading = inp::ReadInputs(directory.empty() ? "." : directory);
  std::vector<PictureText> texts = {{"Software", std::string("plaven-png ") + PLAVEN_VERSION}};
  const std::vector<inp::RunText> values =
      inp::RunTexts(layout.grid.nx, layout.grid.ny, layout.nst, &reading);
  std::string description = "An escape-time picture of z = z^2 + c by plaven, " +
                            Describe(layout.grid) + " points";
  for (const inp::RunText& value : values) {
    const std::string name = value.first.substr(value.first.find(':') + 1);
    if (name != "NX" && name != "NY") description += ", " + name + " " + value.second;
  }
  texts.emplace_back("Description", description);
  texts.insert(texts.end(), values.begin(), values.end());
  return texts;
}

}  // namespace

Conversion Convert(const Options& options) {
  const ResultFile result(options.result_path);
  const Layout layout = FindLayout(options);
  // Made first, so that an unwritable target fails before the long check;
  // until Finish it is only a temporary file.
  std::optional<PictureFile> picture;
  if (options.picture_path) {
    picture.emplace(*options.picture_path, layout.grid.nx, layout.grid.ny, RunTexts(layout));
  }

  const ConversionProgress shown(layout.grid,
                                 1 + picture.has_value() + options.npy_path.has_value());
  Conversion conversion{layout.grid, Census{layout.nst}};
  conversion.expected_records = static_cast<std::uint64_t>(layout.grid.Points()) / kValuesPerRecord;
  conversion.records = result.Check(layout.grid, options.partial,
                                    [&](std::span<const std::int16_t> values) {
                                      conversion.census.Count(values);
                                      progress::Advance(kValuesPerRecord);
                                    });

  if (picture) {
    const auto colours = std::make_unique<ColourTable>(options.palette, options.scale,
                                                       conversion.census);
    DrawPicture(*picture, result, layout.grid, conversion.records, *colours);
  }
  if (options.npy_path) {
    WriteArrayFile(*options.npy_path, result, layout.grid, conversion.records);
  }
  return conversion;
}

std::string SummaryLine(const Options& options, const Conversion& conversion) {
  const Census& census = conversion.census;
  std::string outputs = options.picture_path.value_or("");
  if (options.npy_path) outputs += (outputs.empty() ? "" : " and ") + *options.npy_path;
  std::string line = outputs + ": " + Describe(conversion.grid) + " from " +
                     options.result_path + ", ";
  if (options.partial) {
    line += std::to_string(conversion.records) + " of " +
            std::to_string(conversion.expected_records) + " records found, ";
  }
  return line + std::to_string(census.escaped) + " escaped, " + std::to_string(census.bounded) +
         " bounded, largest pass " + std::to_string(census.largest_pass);
}

}  // namespace png_tool
