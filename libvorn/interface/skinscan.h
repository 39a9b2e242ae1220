// The compiler's scan of a skin file: every file that the skin names between single quotes is
// looked up as a resource of the world being compiled. The compile pass calls LoadSkinResources
// for each skin of a project; tests hand LoadSkinResourcesWith a lookup of their own.
#pragma once

#include <cstdint>
#include <functional>

#include "libvorn/utils/value.h"

// The compiler back end's lookup of a resource file named in a world (its body belongs to the
// back end): the file is searched on disk and loaded into the world's resource cache. It answers
// the resource value, null when nothing was found; then, or when the file came only from the
// cache, message points at a static note ("cannot find file", "file found only in .rsc").
// sourceFileId is the referring source file, 0xFFFF for none.
Value ResolveResourceFile(const char* name, const char*& message, uint16_t sourceFileId);

using SkinResourceResolver =
    std::function<Value(const char* name, const char*& message, uint16_t sourceFileId)>;

// Reads the skin file and resolves, in order, the value of every record written between single
// quotes, wherever it stands, with errorText as the message slot and no referring source file.
// The slot therefore ends with the last failure's message, or what the caller put there. A file
// that cannot be opened is skipped without touching the slot.
void LoadSkinResourcesWith(const char* path, const char*& errorText,
                           const SkinResourceResolver& resolver);
// The same with the back end's ResolveResourceFile.
void LoadSkinResources(const char* path, const char*& errorText);
