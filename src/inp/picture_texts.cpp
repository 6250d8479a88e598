// The text chunks of a PNG file, read chunk by chunk up to the image data:
// plaven-png writes them before it.
#include <cerrno>
#include <cstring>

#include "host/host.h"
#include "inp/inp.h"

namespace inp {
namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// A chunk: its length (4 bytes, big-endian), its type (4), the data and a
// check sum (4).
constexpr std::size_t kChunkHeadBytes = 8;
constexpr std::size_t kChunkCheckBytes = 4;
// No text chunk of a picture is anywhere near this long.
constexpr std::uint32_t kLongestText = 1 << 20;

class Reader {
 public:
  Reader(const std::string& path) : path_(path), handle_(host::OpenReadOnly(path)) {
    if (handle_ < 0) throw InputError(path + ": cannot open the picture: " + std::strerror(errno));
  }
  ~Reader() { host::CloseFile(handle_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // Exactly `count` bytes, or false at the end of the file.
  bool Read(void* bytes, std::size_t count) {
    const long n = host::ReadFileAt(handle_, bytes, count, offset_);
    if (n < 0) throw InputError(path_ + ": cannot read the picture: " + std::strerror(errno));
    offset_ += n;
    return static_cast<std::size_t>(n) == count;
  }
  void Skip(std::size_t count) { offset_ += static_cast<long long>(count); }

 private:
  std::string path_;
  int handle_;
  long long offset_ = 0;
};

}  // namespace

std::vector<RunText> ReadPictureTexts(const std::string& path) {
  Reader reader(path);
  unsigned char signature[sizeof kSignature];
  if (!reader.Read(signature, sizeof signature) ||
      std::memcmp(signature, kSignature, sizeof kSignature) != 0) {
    throw InputError(path + ": not a PNG file");
  }
  std::vector<RunText> texts;
  for (;;) {
    unsigned char head[kChunkHeadBytes];
    if (!reader.Read(head, sizeof head)) throw InputError(path + ": the PNG file is cut short");
    const std::uint32_t length = static_cast<std::uint32_t>(head[0]) << 24 |
                                 static_cast<std::uint32_t>(head[1]) << 16 |
                                 static_cast<std::uint32_t>(head[2]) << 8 | head[3];
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IDAT" || type == "IEND") return texts;
    if (type != "tEXt" || length > kLongestText) {
      reader.Skip(length + kChunkCheckBytes);
      continue;
    }
    std::string data(length, '\0');
    if (!reader.Read(data.data(), length)) throw InputError(path + ": the PNG file is cut short");
    reader.Skip(kChunkCheckBytes);
    const std::size_t zero = data.find('\0');
    if (zero != std::string::npos) texts.emplace_back(data.substr(0, zero), data.substr(zero + 1));
  }
}

}  // namespace inp
