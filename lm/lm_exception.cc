/*
 * Defines the out-of-line noexcept constructors and destructors of the library's exception
 * classes. Each body is empty except PlacedFormatLoadException's constructor, which stores the
 * byte offset that Offset() later returns.
 */
#include "lm/lm_exception.hh"

namespace lm {

ConfigException::ConfigException() noexcept {}
ConfigException::~ConfigException() noexcept {}

LoadException::LoadException() noexcept {}
LoadException::~LoadException() noexcept {}

FormatLoadException::FormatLoadException() noexcept {}
FormatLoadException::~FormatLoadException() noexcept {}

VocabLoadException::VocabLoadException() noexcept {}
VocabLoadException::~VocabLoadException() noexcept {}

SpecialWordMissingException::SpecialWordMissingException() noexcept {}
SpecialWordMissingException::~SpecialWordMissingException() noexcept {}

PlacedFormatLoadException::PlacedFormatLoadException(uint64_t offset) noexcept : offset_(offset) {}
PlacedFormatLoadException::~PlacedFormatLoadException() noexcept {}

}  // namespace lm
