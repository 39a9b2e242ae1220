// The text form of savefile subtrees, and recovery (see sfile_text.cpp).
#pragma once

#include <cstdint>

#include "libvorn/server/savefile/filenode.h"

class StringEditor;

// The node and its subtree at that depth (0: the top node's line is "." and its values).
void ExportNodeTextTo(SavefileData* sd, FileNode* node, int depth, StringEditor& out);
// The subtree at the path (string id, 0xFFFF for the current node) relative to the current
// node, appended to out; a missing path appends nothing. False without a record.
bool ExportSavefileText(uint32_t id, uint32_t path, StringEditor* out);
// Reads the text form into the savefile at the path (string id, 0xFFFF: the current node),
// creating missing nodes; the source is the text (string id) or, with text 0xFFFF, the file.
// Nodes the text names get their values replaced; the rest stay. False at the first entry or
// value that does not parse (what came before stays), with the lexer's line in the report.
bool ImportSavefileText(uint32_t id, uint32_t path, uint32_t text, const char* filePath);
