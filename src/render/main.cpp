// plaven-render: pictures from parameters, through the job.
#include <algorithm>
#include <string>
#include <vector>

#include "host/host.h"
#include "render/render.h"

namespace {

using namespace render;

void Write(int handle, const std::string& text) {
  host::WriteFile(handle, text.data(), text.size());
}

void Say(const std::string& text) { Write(host::kStandardError, "plaven-render: " + text + "\n"); }

// How a picture is named in messages: its file, and in a sequence its
// number (and its line of the list file).
std::string Named(const Picture& picture, bool sequence) {
  if (!sequence) return picture.path;
  std::string name = "picture " + std::to_string(picture.number);
  if (picture.line > 0) name += " (line " + std::to_string(picture.line) + ")";
  return name + ", " + picture.path;
}

// The directory of a picture's name, "." for a bare name.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The pictures to make, in order: those refused are reported and counted
// in `failed`, those of a sequence that are there are named and passed
// over.
std::vector<const Picture*> PicturesToMake(const std::vector<Picture>& pictures, bool sequence,
                                           std::vector<int>& failed) {
  std::vector<const Picture*> to_make;
  for (const Picture& picture : pictures) {
    if (!picture.refusal.empty()) {
      Say(Named(picture, sequence) + ": not made: " + picture.refusal);
      failed.push_back(picture.number);
    } else if (sequence && host::IsExisting(picture.path)) {
      Write(host::kStandardOutput, picture.path + ": there already\n");
    } else {
      to_make.push_back(&picture);
    }
  }
  return to_make;
}

// The job beside this program, and a launcher named by a path found from
// here (the job starts in the scratch directory).
Setting SettingOf(const Options& options) {
  Setting setting;
  setting.job = host::ProgramDirectory() + "/plaven";
  setting.launcher = options.launcher;
  if (!setting.launcher.empty() && setting.launcher[0].find('/') != std::string::npos) {
    const std::string found = host::CanonicalName(setting.launcher[0]);
    if (!found.empty()) setting.launcher[0] = found;
  }
  setting.keep = options.keep;
  return setting;
}

void MakeDirectoryIfMissing(const std::string& directory) {
  if (!host::IsExisting(directory) && !host::MakeDirectory(directory)) {
    throw RunFailure("cannot make the directory " + directory);
  }
}

// Makes the pictures one after another; those not made are counted in
// `failed`. After a break it makes no more.
void MakeEach(const Options& options, const std::vector<const Picture*>& to_make, bool sequence,
              std::vector<int>& failed) {
  const Setting setting = SettingOf(options);
  const std::string pictures_directory = DirectoryOf(options.output.value_or("."));
  MakeDirectoryIfMissing(pictures_directory);
  if (options.keep) MakeDirectoryIfMissing(*options.keep);
  const ScratchDirectory scratch(options.keep.value_or(pictures_directory));
  std::uint64_t records = 0;
  for (const Picture* picture : to_make) records += RecordsOf(*picture->request);
  SequenceProgress progress(records, static_cast<int>(to_make.size()));

  for (const Picture* picture : to_make) {
    const std::string name = Named(*picture, sequence);
    for (const inp::Warning& warning : InputWarnings(*picture->request)) {
      Say(name + ": warning: " + warning.text);
    }
    try {
      Write(host::kStandardOutput, MakePicture(*picture, setting, scratch, progress) + "\n");
    } catch (const RunFailure&) {
      throw;
    } catch (const std::runtime_error& error) {
      if (BreakSignal() != 0) {
        Say(name + ": not made, stopped by a break");
        return;
      }
      Say(name + ": not made: " + error.what());
      failed.push_back(picture->number);
    }
    progress.Finish();
    if (BreakSignal() != 0) return;
  }
}

int Run(const Options& options) {
  std::string list_text;
  if (options.list) list_text = ReadWholeFile(*options.list);
  inp::PrepareJobReaders();
  const std::vector<Picture> pictures = PlanPictures(options, list_text);
  const bool sequence = options.zoom_to || options.list;
  CatchBreaks();
  std::vector<int> failed;
  const std::vector<const Picture*> to_make = PicturesToMake(pictures, sequence, failed);
  if (!to_make.empty()) MakeEach(options, to_make, sequence, failed);
  if (const int signal_number = BreakSignal()) {
    Say("stopped; the same command goes on with the pictures not made");
    host::EndBySignal(signal_number);
  }
  if (failed.empty()) return kStatusDone;
  if (sequence) {
    std::sort(failed.begin(), failed.end());
    std::string numbers;
    for (int number : failed) numbers += (numbers.empty() ? " " : ", ") + std::to_string(number);
    Say(std::to_string(failed.size()) + " of " + std::to_string(pictures.size()) +
        " pictures not made:" + numbers);
  }
  return kStatusFailed;
}

}  // namespace

int main(int argc, char** argv) {
  // A picture that cannot be written whole fails as a write, not by a
  // signal; and no file may take the place of a closed standard stream.
  host::IgnoreWriteSignals();
  host::FillClosedStandardStreams();
  try {
    const Options options = ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      Write(host::kStandardOutput, UsageText());
      return kStatusDone;
    }
    if (options.version) {
      Write(host::kStandardOutput, std::string("plaven-render ") + inp::kToolVersion + "\n");
      return kStatusDone;
    }
    return Run(options);
  } catch (const UsageError& error) {
    Say(error.what());
    return kStatusUsage;
  } catch (const std::exception& error) {
    Say(error.what());
    return kStatusFailed;
  }
}
