// The file a new version of a name takes the place of.
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "replace/replace.h"

namespace replace {
namespace {

// Links in a row before the name is taken for a loop, as the system does.
constexpr int kMostLinks = 40;

// The directory part of a path, with its slash; empty for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

Target FindTarget(const std::string& path, const std::string& shown, const std::string& kind) {
  const std::string& name = shown;
  Target target{name, path, 0, false};
  for (int links = 0;; ++links) {
    host::FileStatus status;
    if (const int error = host::NameStatus(target.path, &status); error != 0) {
      if (error != ENOENT) throw ReplaceError(name, std::strerror(error));
      target.mode = host::NewFileMode();
      return target;
    }
    if (status.link) {
      if (links == kMostLinks) throw ReplaceError(name, "too many links in a row");
      const std::string text = host::LinkText(target.path);
      if (text.empty()) throw ReplaceError(name, "cannot read the link " + target.path);
      target.path = text.starts_with('/') ? text : DirectoryOf(target.path) + text;
      continue;
    }
    if (!status.regular) {
      throw ReplaceError(name + (target.path == path ? "" : " (" + target.path + ")"),
                         "not a regular file; " + kind + " replaces only a regular file");
    }
    target.mode = status.mode & 0777;
    target.exists = true;
    return target;
  }
}

}  // namespace replace
