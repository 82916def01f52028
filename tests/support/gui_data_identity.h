// Decode-encode-decode identity of the GUI data readers, for any input bytes: the
// fuzz target and its seed generator share it. The first input byte picks the reader,
// the rest is the data. What a reader accepts must write again (measure equal to
// write), read again, and write the same bytes; pool 8 must be as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// An empty text when the input was refused or came back the same, else what differed.
// accepted (optional): whether the picked reader took the data.
std::string GuiDataIdentity(const uint8_t* data, size_t size, bool* accepted = nullptr);
// Readers in the pick table.
size_t GuiDataReaderCount();
// Name of a reader (seed file names).
std::string GuiDataReaderName(size_t pick);
// Inputs for GuiDataIdentity: the pick byte and data written by the real writers.
std::vector<std::vector<uint8_t>> GuiDataExamples(size_t pick);
// Configures pool 8 for the readers' records unless the process has it (for other
// targets that read object packets).
void GuiDataUsePool8();

}  // namespace testsupport
