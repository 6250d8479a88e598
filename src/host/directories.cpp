// Directories and sizes: a unique scratch directory, removing an empty
// one, a file's size.
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "host/host.h"

namespace host {

std::string MakeUniqueDirectory(const std::string& prefix) {
  std::string name = prefix + "XXXXXX";
  if (::mkdtemp(name.data()) == nullptr) return std::string();
  return name;
}

bool RemoveDirectory(const std::string& name) { return ::rmdir(name.c_str()) == 0; }

long long FileSizeOf(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace host
