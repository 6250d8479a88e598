// The scratch directory: one per run, beside the pictures (or in the
// directory of --keep, so that keeping a job's files is a rename).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "job/job.h"
#include "render/render.h"

namespace render {
namespace {

constexpr std::string_view kPrefix = ".plaven-render-";

// Every file a picture's job leaves in the directory.
constexpr std::string_view kJobFiles[] = {job::kParameterFileName, job::kStepFileName,
                                          kResultFileName, kConsoleFileName, kStopFileName};

}  // namespace

ScratchDirectory::ScratchDirectory(const std::string& parent) {
  path_ = host::MakeUniqueDirectory(parent + "/" + std::string(kPrefix));
  if (path_.empty()) {
    throw RunFailure("cannot make a scratch directory in " + parent + ": " + std::strerror(errno));
  }
}

ScratchDirectory::~ScratchDirectory() {
  Clear();
  if (!host::RemoveDirectory(path_)) {
    const std::string text =
        "plaven-render: left " + path_ + " behind: " + std::strerror(errno) + "\n";
    host::WriteFile(host::kStandardError, text.data(), text.size());
  }
}

std::string ScratchDirectory::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

void ScratchDirectory::Clear() const {
  for (std::string_view name : kJobFiles) host::DeleteFile(File(name));
}

void ScratchDirectory::MoveTo(const std::string& directory) const {
  if (!host::MakeDirectory(directory) && errno != EEXIST) {
    throw std::runtime_error("cannot make " + directory + ": " + std::strerror(errno));
  }
  for (std::string_view name : kJobFiles) {
    const std::string from = File(name);
    if (!host::IsExisting(from)) continue;
    const std::string to = directory + "/" + std::string(name);
    if (!host::RenameFile(from, to)) {
      throw std::runtime_error("cannot keep " + to + ": " + std::strerror(errno));
    }
  }
}

}  // namespace render
