#pragma once
// The words a reader of a text dump or summary sees for the parts of the stored-DTC memory
// (log_scanner.h's MemoryField), in the run's language (process/language.h); JSON and CSV use
// memory_field_key instead.

#include <string>

#include "drive/log_scanner.h"

namespace drive {

// "Codes", "Zaehler", ..., "Geschwindigkeit" (English: "codes", "occurrence counts", ...).
const char* memory_field_word(MemoryField f);

// The words of every field in `fields`, in the enum's order (the codes first), each after
// `separator` but the first.
void append_memory_field_words(std::string& out, MemoryFields fields, const char* separator);

}  // namespace drive
