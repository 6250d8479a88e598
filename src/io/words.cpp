// Words of the open and close statements, and file-name resolution.
#include "host/host.h"
#include "io/io.h"

namespace io {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

bool WordMatches(std::string_view word, std::string_view keyword) {
  if (word.size() < keyword.size()) return false;
  if (!SameLetters(word.substr(0, keyword.size()), keyword)) return false;
  return word.find_first_not_of(' ', keyword.size()) == std::string_view::npos;
}

std::optional<std::string> FileNameVariable(std::string_view file_name) {
  std::optional<std::string> found;
  host::ForEachEnvironmentEntry([&](std::string_view name, std::string_view value) {
    if (!SameLetters(name, file_name)) return false;
    std::size_t start = value.find_first_not_of(' ');
    found.emplace(start == std::string_view::npos ? std::string_view() : value.substr(start));
    return true;
  });
  return found;
}

std::string ResolveFileName(std::string_view file_name) {
  // A path from the environment names exactly that file. The job's own
  // names, in the current directory, also find an existing file whose name
  // differs only in letter case, as on the job's own file system.
  if (std::optional<std::string> redirected = FileNameVariable(file_name)) return *redirected;
  if (file_name.find('/') != std::string_view::npos) return std::string(file_name);
  return host::MapExistingName(file_name);
}

bool FileExists(std::string_view file_name) {
  return host::IsExistingNonDirectory(ResolveFileName(file_name));
}

}  // namespace io
