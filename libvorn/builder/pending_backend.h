// Services of the compiler back end that the builder interface and the front end call before the
// back end exists. Their provisional bodies are in pending_backend.cpp; the back end replaces
// both files with its own modules when it lands.
#pragma once

#include <cstdint>

struct ObjTreeNode;

// The lexer's IncludeSpecialFile: a map, script, skin or resource file joins the project file
// list once.
void AddProjectFile(const char* path);
// Registers a node read from the public-symbol file under its id, as a symbol of the kind the
// back end set before the block was read.
void AddSym(ObjTreeNode* node, uint16_t id);
