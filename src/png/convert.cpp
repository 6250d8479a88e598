#include "png/convert.h"

#include <memory>
#include <vector>

#include "png/colour_table.h"
#include "png/failure.h"
#include "png/parameter_file.h"
#include "png/picture_file.h"
#include "png/result_file.h"

namespace png_tool {

namespace {

struct Layout {
  Grid grid;
  std::optional<std::int32_t> nst;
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

void DrawPicture(PictureFile& picture, const ResultFile& result, const Grid& grid,
                 const ColourTable& colours) {
  std::vector<std::int16_t> values;
  std::vector<Rgb> row(static_cast<std::size_t>(grid.nx));
  for (std::int64_t grid_row = grid.ny - 1; grid_row >= 0; --grid_row) {
    result.ReadRow(grid, static_cast<std::uint64_t>(grid_row), values);
    for (std::size_t column = 0; column < row.size(); ++column) row[column] = colours[values[column]];
    picture.WriteRow(row);
  }
  picture.Finish();
}

}  // namespace

Conversion Convert(const Options& options) {
  const ResultFile result(options.result_path);
  const Layout layout = FindLayout(options);
  // Made first, so that an unwritable target fails before the long check;
  // until Finish it is only a temporary file.
  PictureFile picture(options.picture_path, layout.grid.nx, layout.grid.ny);

  Conversion conversion{layout.grid, Census{layout.nst}};
  result.Check(layout.grid, [&](std::span<const std::int16_t> values) {
    conversion.census.Count(values);
  });

  const auto colours = std::make_unique<ColourTable>(*options.palette, options.scale,
                                                     conversion.census);
  DrawPicture(picture, result, layout.grid, *colours);
  return conversion;
}

std::string SummaryLine(const Options& options, const Conversion& conversion) {
  const Census& census = conversion.census;
  return options.picture_path + ": " + Describe(conversion.grid) + " from " +
         options.result_path + ", " + std::to_string(census.escaped) + " escaped, " +
         std::to_string(census.bounded) + " bounded, largest pass " +
         std::to_string(census.largest_pass);
}

}  // namespace png_tool
