// New files take the places of their targets together: each one by a swap
// with the old file (or a rename to a name nothing has), undone in reverse
// order when a later one fails.
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "replace/replace.h"

namespace replace {
namespace {

// Where a file system cannot swap two names, the old file keeps a second
// name until the new one is in place.
bool CannotSwap(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

struct Step {
  NewFile* file;
  enum class How { Swapped, Renamed, Linked } how;
  std::string kept;  // Linked: the old file's second name
};

// Puts one file in place; false with errno set when the system refuses.
bool Place(NewFile& file, std::vector<Step>& done) {
  const std::string& target = file.target().path;
  if (!file.target().exists) {
    if (!host::RenameToNewName(file.temporary(), target)) return false;
    done.push_back({&file, Step::How::Renamed, {}});
    return true;
  }
  if (host::SwapNames(file.temporary(), target)) {
    done.push_back({&file, Step::How::Swapped, {}});
    return true;
  }
  if (!CannotSwap(errno)) return false;
  std::string kept = file.temporary() + ".old";
  if (!host::LinkName(target, kept)) return false;
  if (!host::RenameFile(file.temporary(), target)) {
    const int error = errno;
    host::DeleteFile(kept);
    errno = error;
    return false;
  }
  done.push_back({&file, Step::How::Linked, kept});
  return true;
}

// Undoes one step; false when the old file could not be put back.
bool Undo(const Step& step) {
  const std::string& target = step.file->target().path;
  switch (step.how) {
    case Step::How::Swapped: return host::SwapNames(step.file->temporary(), target);
    case Step::How::Renamed: return host::RenameToNewName(target, step.file->temporary());
    case Step::How::Linked: return host::RenameFile(step.kept, target);
  }
  return false;
}

}  // namespace

std::vector<std::string> PutInPlace(std::span<NewFile* const> files) {
  host::HoldBreakSignals();
  std::vector<Step> done;
  for (NewFile* file : files) {
    if (Place(*file, done)) continue;
    const int error = errno;
    std::string undone;
    for (auto step = done.rbegin(); step != done.rend(); ++step) {
      if (!Undo(*step)) undone += "; " + step->file->target().name + " could not be put back";
      if (step->how == Step::How::Linked) host::DeleteFile(step->kept);
    }
    host::ReleaseBreakSignals();
    throw ReplaceError(file->target().name, std::string("cannot put the new file in place: ") +
                                                std::strerror(error) + undone);
  }
  // The temporary names now hold the old files, or nothing.
  std::vector<std::string> left;
  for (const Step& step : done) {
    const std::string& old =
        step.how == Step::How::Linked ? step.kept : step.file->temporary();
    if (step.how != Step::How::Renamed && !host::DeleteFile(old)) {
      left.push_back(old + " (the old " + step.file->target().name + "): " +
                     std::strerror(errno));
    }
    step.file->temporary_.clear();
    step.file->Remove();
  }
  host::ReleaseBreakSignals();
  return left;
}

}  // namespace replace
