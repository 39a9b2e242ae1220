// The compiler's scan of a skin file: every file that the skin names between single quotes is
// looked up as a resource of the world being compiled. The compile pass calls LoadSkinResources
// for each skin of a project; tests hand LoadSkinResourcesWith a lookup of their own.
#pragma once

#include <cstdint>
#include <functional>

#include "libvorn/utils/value.h"

// The compiler back end's lookup of a resource file named in a world, in the form that keeps one
// message slot over several files (the slot is written only when there is a message). Declared
// here so that the scan can call it without reaching up into the back end; its body and its
// contract are the back end's (libvorn/builder/rscfiles.h).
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
