// Channel connections: the open and close statements, the table of open
// files and the first use of a channel by a read or a write.
#include <map>
#include <new>

#include "host/host.h"
#include "io/io.h"

namespace io {
namespace {

std::map<Channel, ChannelConnection> connections;
OpenFileSlot open_files[kOpenFileSlots];

bool IsStandardChannel(Channel channel) {
  return channel == kStandardErrorChannel || channel == kStandardInputChannel ||
         channel == kConsoleChannel;
}

bool IsStandardHandle(int handle) {
  return handle == host::kStandardInput || handle == host::kStandardOutput ||
         handle == host::kStandardError;
}

OpenFileSlot* FreeSlot() {
  for (OpenFileSlot& slot : open_files) {
    if (!slot.in_use) return &slot;
  }
  return nullptr;
}

void TakeSlot(OpenFileSlot* slot, Channel channel, int handle, std::string system_name) {
  slot->in_use = true;
  slot->channel = channel;
  slot->handle = handle;
  slot->system_name = std::move(system_name);
}

void FreeSlotOf(Channel channel) {
  if (OpenFileSlot* slot = FindOpenFile(channel)) *slot = OpenFileSlot{};
}

// A channel used without an open and without a name of its own gets this
// one; the job never does this. Raises 3035 when memory for it is lacking.
std::string DefaultFileName(Channel channel) {
  try {
    return "FILE" + std::to_string(channel) + ".DAT";
  } catch (const std::bad_alloc&) {
    run::RaiseFailure(run::err::kNoMemoryName);
  }
}

std::string_view TrimTrailingBlanks(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

// The name used at the system level; raises 3035 when memory for it is
// lacking.
std::string ResolvedName(std::string_view file_name) {
  try {
    return ResolveFileName(file_name);
  } catch (const std::bad_alloc&) {
    run::RaiseFailure(run::err::kNoMemoryName);
  }
}

bool NamedFileExists(std::string_view file_name) {
  try {
    return FileExists(file_name);
  } catch (const std::bad_alloc&) {
    run::RaiseFailure(run::err::kNoMemoryName);
  }
}

// A new record in the connection table; raises 3000 when memory for it is
// lacking.
ChannelConnection& EnterConnection(Channel channel) {
  try {
    return connections[channel];
  } catch (const std::bad_alloc&) {
    run::RaiseFailure(run::err::kNoMemoryConnection);
  }
}

// Creates the file anew (cutting an existing one to zero) and binds it to a
// slot. Returns the handle, or raises 3038, 3035 or 3012.
int CreateAndBind(ChannelConnection& connection) {
  OpenFileSlot* slot = FreeSlot();
  if (slot == nullptr) run::RaiseFailure(run::err::kNoFileSlot);
  std::string name = connection.file_name.empty()
                         ? ResolvedName(DefaultFileName(connection.channel))
                         : ResolvedName(connection.file_name);
  int handle = host::CreateFile(name);
  if (handle < 0) run::RaiseFailure(run::err::kCreateOrOpen);
  TakeSlot(slot, connection.channel, handle, std::move(name));
  connection.open_at_system_level = true;
  return handle;
}

// Binds a standard channel to its stream at its first use.
int ConnectStandardChannel(Channel channel) {
  OpenFileSlot* slot = FreeSlot();
  if (slot == nullptr) run::RaiseFailure(run::err::kNoFileSlot);
  int handle = channel == kStandardInputChannel ? host::kStandardInput
               : channel == kConsoleChannel     ? host::kStandardOutput
                                                : host::kStandardError;
  ChannelConnection& connection = EnterConnection(channel);
  connection = ChannelConnection{};
  connection.channel = channel;
  connection.status = Status::Old;
  connection.open_at_system_level = true;
  TakeSlot(slot, channel, handle, std::string());
  if (channel == kConsoleChannel) PendingLineEnd = 1;
  return handle;
}

}  // namespace

ChannelConnection* FindConnection(Channel channel) {
  auto it = connections.find(channel);
  return it == connections.end() ? nullptr : &it->second;
}

OpenFileSlot* FindOpenFile(Channel channel) {
  for (OpenFileSlot& slot : open_files) {
    if (slot.in_use && slot.channel == channel) return &slot;
  }
  return nullptr;
}

int HandleForStatement(Channel channel, FirstUse use) {
  ChannelConnection* connection = FindConnection(channel);
  if (connection == nullptr) {
    if (IsStandardChannel(channel)) return ConnectStandardChannel(channel);
    // A channel used without an open: connect it to its default file.
    std::string name = DefaultFileName(channel);
    connection = &EnterConnection(channel);
    connection->channel = channel;
    connection->file_name = std::move(name);
  }
  if (connection->open_at_system_level) return FindOpenFile(channel)->handle;
  if (use == FirstUse::Write) return CreateAndBind(*connection);

  OpenFileSlot* slot = FreeSlot();
  if (slot == nullptr) run::RaiseFailure(run::err::kNoFileSlot);
  std::string name = ResolvedName(connection->file_name);
  int handle = host::OpenReadWrite(name);
  if (handle < 0) run::RaiseFailure(run::err::kCreateOrOpen);
  TakeSlot(slot, channel, handle, std::move(name));
  connection->open_at_system_level = true;
  return handle;
}

namespace {

// What the words of an open say, read in their order (step 1).
struct OpenSettings {
  Status status = Status::Unknown;
  std::string_view file_name;  // trailing blanks removed; empty: no name
  Access access = Access::Sequential;
  std::optional<Form> form;
  BlankMode blank_mode = BlankMode::Null;
};

// The first word that is not recognised ends the open with its number;
// nothing has been made by then.
OpenSettings ReadOpenWords(const OpenWords& words) {
  OpenSettings settings;
  if (words.status) {
    if (WordMatches(*words.status, "OLD")) settings.status = Status::Old;
    else if (WordMatches(*words.status, "NEW")) settings.status = Status::New;
    else if (WordMatches(*words.status, "SCRATCH")) settings.status = Status::Scratch;
    else if (WordMatches(*words.status, "UNKNOWN")) settings.status = Status::Unknown;
    else run::RaiseFailure(run::err::kStatusWord);
  }
  if (words.file_name) settings.file_name = TrimTrailingBlanks(*words.file_name);
  if (words.mode && WordMatches(*words.mode, "DIRECT")) settings.access = Access::Direct;
  if (words.form) {
    if (WordMatches(*words.form, "FORMATTED")) settings.form = Form::Formatted;
    else if (WordMatches(*words.form, "UNFORMATTED")) settings.form = Form::Unformatted;
    else run::RaiseFailure(run::err::kFormWord);
  }
  if (words.blank) {
    if (WordMatches(*words.blank, "NULL")) settings.blank_mode = BlankMode::Null;
    else if (WordMatches(*words.blank, "ZERO")) settings.blank_mode = BlankMode::Zero;
    else run::RaiseFailure(run::err::kBlankWord);
  }
  return settings;
}

// The connection record with its copy of the name (step 2), built aside in
// a node of its own and entered into the table only on success, so that a
// failing open leaves the channel unconnected and entering it needs no
// memory. Raises 3000 when memory is lacking.
decltype(connections)::node_type MakeConnectionNode(Channel channel,
                                                    const OpenSettings& settings,
                                                    const OpenWords& words) {
  decltype(connections)::node_type node;
  try {
    std::map<Channel, ChannelConnection> maker;
    maker.try_emplace(channel);
    node = maker.extract(channel);
    node.mapped().file_name = settings.file_name;
  } catch (const std::bad_alloc&) {
    run::RaiseFailure(run::err::kNoMemoryConnection);
  }
  ChannelConnection& connection = node.mapped();
  connection.channel = channel;
  connection.status = settings.status;
  connection.access = settings.access;
  connection.record_length = words.record_length;
  connection.blank_mode = settings.blank_mode;
  return node;
}

// Step 3: the status given is checked against the file, and unknown
// becomes old or new.
void SettleStatus(ChannelConnection& connection, std::string_view file_name) {
  const bool named = !file_name.empty();
  switch (connection.status) {
    case Status::Old:
      if (!named) run::RaiseFailure(run::err::kOldWithoutName);
      if (!NamedFileExists(file_name)) run::RaiseFailure(run::err::kOldMissing);
      break;
    case Status::New:
      if (!named) run::RaiseFailure(run::err::kNewWithoutName);
      if (NamedFileExists(file_name)) run::RaiseFailure(run::err::kNewExists);
      break;
    case Status::Scratch:
      if (named) run::RaiseFailure(run::err::kScratchWithName);
      break;
    case Status::Unknown: {
      const bool exists = named ? NamedFileExists(file_name)
                                : NamedFileExists(DefaultFileName(connection.channel));
      connection.status = exists ? Status::Old : Status::New;
      break;
    }
  }
}

// Steps 4 to 6: the form, and what depends on it.
void SettleForm(ChannelConnection& connection, const OpenSettings& settings,
                const OpenWords& words) {
  connection.form = settings.form.value_or(
      connection.access == Access::Direct ? Form::Unformatted : Form::Formatted);
  if (connection.access == Access::Direct && !connection.record_length) {
    run::RaiseFailure(run::err::kDirectWithoutLength);
  }
  if (words.blank && connection.form != Form::Formatted) {
    run::RaiseFailure(run::err::kBlankNotFormatted);
  }
}

}  // namespace

void OpenChannel(std::uint16_t statement, const run::Routine& routine, Channel channel,
                 const OpenWords& words) {
  run::BeginStatement(statement, routine, words.failure_branch);
  const OpenSettings settings = ReadOpenWords(words);
  decltype(connections)::node_type node = MakeConnectionNode(channel, settings, words);
  ChannelConnection& connection = node.mapped();
  SettleStatus(connection, settings.file_name);
  SettleForm(connection, settings, words);
  // 7. The system level: a new or scratch file is created now.
  if (connection.status != Status::Old) CreateAndBind(connection);
  connections.erase(channel);
  connections.insert(std::move(node));
}

void CloseChannel(std::uint16_t statement, const run::Routine& routine, Channel channel,
                  std::optional<std::string_view> keep_or_delete, bool failure_branch) {
  run::BeginStatement(statement, routine, failure_branch);
  ChannelConnection* connection = FindConnection(channel);
  if (connection == nullptr) return;
  if (!connection->open_at_system_level) {
    connections.erase(channel);
    return;
  }
  const bool scratch = connection->status == Status::Scratch;
  bool remove = scratch;
  if (keep_or_delete) {
    if (WordMatches(*keep_or_delete, "DELETE")) remove = true;
    else if (WordMatches(*keep_or_delete, "KEEP")) {
      if (scratch) run::RaiseFailure(run::err::kKeepScratch);
      remove = false;
    } else {
      run::RaiseFailure(run::err::kStatusWord);
    }
  }
  OpenFileSlot slot = std::move(*FindOpenFile(channel));
  FreeSlotOf(channel);
  connections.erase(channel);
  if (!remove) {
    if (channel == kConsoleChannel) {
      ErrorNumber error = FinishConsoleLine();
      if (error != 0) run::RaiseFailure(error);
    }
    if (!IsStandardHandle(slot.handle) && !host::CloseFile(slot.handle)) {
      run::RaiseFailure(run::err::kCloseKeep);
    }
    return;
  }
  if (!IsStandardHandle(slot.handle) && !host::CloseFile(slot.handle)) {
    run::RaiseFailure(run::err::kCloseDelete);
  }
  if (!host::DeleteFile(slot.system_name)) run::RaiseFailure(run::err::kDelete);
}

ErrorNumber CloseScratchChannels() {
  for (auto it = connections.begin(); it != connections.end();) {
    ChannelConnection& connection = it->second;
    if (connection.status != Status::Scratch || !connection.open_at_system_level) {
      ++it;
      continue;
    }
    OpenFileSlot slot = std::move(*FindOpenFile(connection.channel));
    FreeSlotOf(connection.channel);
    it = connections.erase(it);
    if (!host::CloseFile(slot.handle)) return run::err::kCloseDelete;
    if (!host::DeleteFile(slot.system_name)) return run::err::kDelete;
  }
  return 0;
}

}  // namespace io
