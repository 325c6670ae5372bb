/*
 * Takes the two names from the arguments, opens and closes the inputs, and prints the message
 * lines; every failing step prints its message and ends the run through ShowUsage or EndRun, so
 * callers only ever get success back.
 */
#include "run/inputs.h"

#include <algorithm>

#include "process/command_line.h"
#include "process/failure.h"
#include "process/run.h"

namespace korvella {
namespace {

// Argument already cuts to 255 bytes, so the size fits both the uint8_t length and the array.
void TakeName(Name& name, std::string_view argument) {
  name.length = static_cast<std::uint8_t>(argument.size());
  std::copy(argument.begin(), argument.end(), name.bytes);
}

// An empty name is standard input.
system::FileHandle OpenInput(const Name& name) {
  if (name.length == 0) return system::StandardInput();
  return system::OpenForReading(name.View());
}

// Standard input stands for an empty name and is never closed here.
void CloseInput(system::FileHandle file) {
  if (file != system::StandardInput()) system::CloseFile(file);
}

}  // namespace

void PrintLine(std::string_view text, const Name* name) {
  Write(ConsoleOut(), text);
  CheckIo();
  if (name != nullptr && name->length != 0) {
    Write(ConsoleOut(), Shown(*name).View());
    CheckIo();
  }
  EndLine(ConsoleOut());
  CheckIo();
}

Name Shown(const Name& name) {
  Name shown = name;
  for (std::uint8_t i = 0; i < shown.length; ++i) {
    const auto byte = static_cast<unsigned char>(shown.bytes[i]);
    // A tab (0x09) becomes '?'; bytes from 0x80 up stay, so UTF-8 names are kept.
    if (byte < 0x20 || byte == 0x7F) shown.bytes[i] = '?';
  }
  return shown;
}

__attribute__((noinline)) InputNames CheckArguments(const Arguments& arguments) {
  // No argument at all adds the banner; one, three or more show the usage alone.
  if (arguments.ArgumentCount() != 2) {
    ShowUsage(arguments.ArgumentCount() == 0 ? Banner::kShown : Banner::kLeftOut);
  }
  InputNames names;
  TakeName(names.Name1, arguments.Argument(1));
  TakeName(names.Name2, arguments.Argument(2));
  // Two empty names are equal, so standard input can never be both inputs.
  if (names.Name1.View() == names.Name2.View()) {
    PrintLine("Error: the same name in both.");
    ShowUsage();
  }
  return names;
}

__attribute__((noinline)) InputPair OpenInputs(const InputNames& names) {
  InputPair pair;
  pair.names = names;
  pair.File1 = OpenInput(names.Name1);
  // Taking the code also clears the slot; a failure left pending would make the message's CheckIo
  // abort instead of printing.
  if (system::TakeIoError() != 0) {
    PrintLine("Error: can't open file ", &names.Name1);
    ShowUsage();
  }
  pair.File2 = OpenInput(names.Name2);
  if (system::TakeIoError() != 0) {
    PrintLine("Error: can't open file ", &names.Name2);
    CloseInput(pair.File1);
    CheckIo();
    ShowUsage();
  }
  return pair;
}

__attribute__((noinline)) void CloseInputs(const InputPair& pair) {
  CloseInput(pair.File1);
  CheckIo();
  CloseInput(pair.File2);
  CheckIo();
}

void ReportReadError(const InputPair& pair, const Name& name) {
  PrintLine("Error reading file ", &name);
  CloseInputs(pair);
  EndRun(1);
}

}  // namespace korvella
