#pragma once
// Code that a start does not need is kept in modules, shared objects that are opened the first
// time one of their functions is asked for: the libraries they bring (FFmpeg's codecs, exiv2,
// Qt's print support with CUPS, Qt's network library) then cost nothing until then. A module
// exports only C entry points named "ostrel_..."; it calls back into the program, which exports
// the media layer's functions for that.

namespace media {

// The entry point `symbol` of the module `name` (the file <name>.so in the program's module
// folder), loading the module on first use; null when the module or the entry cannot be had,
// which is written once to the standard error.
[[nodiscard]] void* ModuleSymbol(const char* name, const char* symbol);

}  // namespace media
