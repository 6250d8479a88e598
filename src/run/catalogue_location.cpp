// Where the failure reports find the message catalogue, settled once at
// start-up:
//
//   1. the path in the variable named like the catalogue (PLAVEN.ERR),
//   2. else the catalogue in the current directory, when something is there
//      under its name,
//   3. else the catalogue shipped with the program: beside the source tree
//      for a program run from its build directory, otherwise in the data
//      directory of the installation the program runs from.
//
// The build writes the places of step 3 into this file: the build
// directory, the source tree's catalogue, and the data directory both
// relative to the installed programs' directory (so an installation moved
// to another prefix still finds its catalogue) and as the absolute path of
// the configured prefix (for a program whose own place cannot be told).
#include "host/host.h"
#include "io/io.h"
#include "run/run.h"

namespace run {

const char kCatalogueName[] = "PLAVEN.ERR";

namespace {

std::string catalogue_location;
bool catalogue_settled = false;

}  // namespace

std::string ShippedCatalogue(const std::string& program_directory) {
  const std::string name = std::string("/") + kCatalogueName;
  if (program_directory.empty()) return PLAVEN_INSTALLED_DATA_DIR + name;
  if (program_directory == host::CanonicalName(PLAVEN_BUILD_DIR)) {
    return PLAVEN_SOURCE_CATALOGUE_DIR + name;
  }
  const std::string beside = program_directory + "/" + PLAVEN_DATA_DIR_FROM_PROGRAMS + name;
  if (host::IsExisting(beside)) return beside;
  return PLAVEN_INSTALLED_DATA_DIR + name;
}

void SettleCatalogueLocation() {
  if (std::optional<std::string> variable = io::FileNameVariable(kCatalogueName)) {
    catalogue_location = *variable;
  } else if (const std::string here = host::MapExistingName(kCatalogueName);
             host::IsExisting(here)) {
    catalogue_location = here;
  } else {
    catalogue_location = ShippedCatalogue(host::ProgramDirectory());
  }
  catalogue_settled = true;
}

const std::string& CatalogueLocation() {
  static const std::string default_name = kCatalogueName;
  return catalogue_settled ? catalogue_location : default_name;
}

}  // namespace run
