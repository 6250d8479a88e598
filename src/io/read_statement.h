// The read statement in progress, shared by the fixed-field and the
// free-form reads (one read statement runs at a time).
#pragma once

#include "io/io.h"

namespace io {

struct ReadStatement {
  enum class Kind { Field, FreeForm } kind = Kind::Field;
  int handle = -1;
  FieldLayout layout;
  bool descriptor_used = false;     // the layout's one descriptor was taken
  BlankMode blank_mode = BlankMode::Null;
  std::uint32_t field_column = 1;
  // Free form: the list has ended ("/"), pending repeats, and how the
  // previous value ended.
  bool list_ended = false;
  std::uint32_t repeats_left = 0;
  bool repeat_is_null = false;
  float repeat_value = 0.0f;
  bool after_value = false;
  bool value_ended_by_parenthesis = false;
};

extern ReadStatement CurrentRead;

// Reads the statement's next record from its handle; end of file and
// failures end the statement.
void NextRecord();

// The two kinds of real item; GetReal32 chooses by the statement's kind.
void GetFieldReal32(float& item);
void GetFreeFormReal32(float& item);

}  // namespace io
