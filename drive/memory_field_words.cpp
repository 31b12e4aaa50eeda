#include "drive/memory_field_words.h"

#include "process/language.h"

namespace drive {

const char* memory_field_word(MemoryField f) {
  using process::tr;
  switch (f) {
    case MemoryField::kCodes:
      return tr("Codes");
    case MemoryField::kOccurrences:
      return tr("Zaehler");
    case MemoryField::kLastCode:
      return tr("letzter Code");
    case MemoryField::kFirstSeen:
      return tr("Starts seit dem ersten Auftreten");
    case MemoryField::kLastSeen:
      return tr("Starts seit dem letzten Auftreten");
    case MemoryField::kLastStartsAgo:
      return tr("Starts seit dem letzten Code");
    case MemoryField::kFlags:
      return tr("Status");
    case MemoryField::kVelocity:
      return tr("Geschwindigkeit");
  }
  return "";
}

void append_memory_field_words(std::string& out, MemoryFields fields, const char* separator) {
  bool first = true;
  for (std::size_t f = 0; f < kMemoryFieldCount; ++f) {
    if ((fields & field_bit(static_cast<MemoryField>(f))) == 0) continue;
    if (!first) out.append(separator);
    out.append(memory_field_word(static_cast<MemoryField>(f)));
    first = false;
  }
}

}  // namespace drive
