/*
 * TextWriter's operations: Write fills the buffer and hands it over each time it is full, EndLine
 * also hands it over on a character device, and WriteOut does so on request. Each first checks
 * IoErrorPending, so once a write has failed all later text is dropped.
 */
#include "console/text_writer.h"

#include <algorithm>

namespace korvella {

void OpenStream(TextWriter& stream, system::FileHandle handle) {
  stream.handle = handle;
  stream.held = 0;
  stream.characterDevice = system::IsCharacterDevice(handle);
}

void Write(TextWriter& stream, std::string_view text) {
  if (system::IoErrorPending()) return;
  // Only text larger than the room left splits: with 200 held and 100 coming, 56 fill the buffer,
  // it is written out, and 44 stay held.
  while (text.size() > TextBufferSize - stream.held) {
    const std::size_t room = TextBufferSize - stream.held;
    std::copy_n(text.data(), room, stream.buffer.data() + stream.held);
    stream.held = TextBufferSize;
    text.remove_prefix(room);
    WriteOut(stream);
    if (system::IoErrorPending()) return;
  }
  std::copy(text.begin(), text.end(), stream.buffer.data() + stream.held);
  stream.held += text.size();
}

void EndLine(TextWriter& stream) {
  if (system::IoErrorPending()) return;
  Write(stream, "\r\n");
  if (stream.characterDevice) WriteOut(stream);
}

void WriteOut(TextWriter& stream) {
  if (system::IoErrorPending()) return;
  const std::size_t count = stream.held;
  // Emptied before the write, so the buffer is empty even when the write fails.
  stream.held = 0;
  system::WriteText(stream.handle, stream.buffer.data(), count);
}

}  // namespace korvella
