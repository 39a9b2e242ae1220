// Project loading and the build driver's own state: the project file list (the maps, scripts,
// skins and resource caches that the source includes without reading them as QZ), the list of
// resource files the compile found, the debug, parse-only and compile-option settings of the
// current build, and the loaders of the project's non-source files that the compile pass and
// LoadProject run. The builder's driving operations (LoadProject, ParseFile, Compile, SaveWorld
// and their kin) are VornBuilder members; their bodies live in project.cpp.
#pragma once

#include <cstdint>

// Extensions of the build's files, and the list whose match a source extension replacement cuts.
inline constexpr const char* kSourceExtensions = ".qz|.qze|.qzm|.qzp";
inline constexpr const char* kMapExtensions = ".qzm|.qzp";

// A map, script, skin or resource file that the source includes joins the list once (by its
// absolute path), with its path relative to the project's directory.
void AddProjectFile(const char* path);
// A resource file that the compile found on disk joins the resource-file list (newest first).
void AddProjectResourceFile(const char* path);
// Empties both lists.
void ClearProjectFiles();
uint32_t ProjectFileCount();
// The relative and the absolute path of entry i; null past the end.
const char* ProjectFileRelative(uint32_t i);
const char* ProjectFileAbsolute(uint32_t i);

// Set by Compile when the project defines DEBUG.
bool ProjectIsDebug();
void SetProjectDebug(bool debug);
// The parse-only flag of the last ParseFile.
bool ProjectParseOnly();
// The compile option word (bit 0: recommend the tiled map format to a project that sets none;
// a compile-time map_format setting clears it).
uint32_t ProjectCompileOptions();
void SetProjectCompileOptions(uint32_t bits);
inline constexpr uint32_t kRecommendTiledMaps = 0x1;

// The compile pass's loaders. Each prints "loading %s\n" per file.
// Copies the entries of every ".rsc" project file into the world's resource cache.
void LoadResourceCaches();
// Resolves every ".qzf" skin and the files its parameters name as resources of the world; the
// resource of the last skin file, 0xFFFF when there is none or it was not found.
uint16_t LoadSkins();
// Reads every ".qzm" and ".qzp" project file into the host's map, each above the levels already
// loaded; false after "Failed to load map file %s.\n" (the error flag set).
bool LoadMapFiles();

// The built-in definition texts, in parse order, ending in null.
extern const char* const kBuiltinDefinitionTexts[];

// Tests only: every list and flag back to its start.
void ResetProjectState();
