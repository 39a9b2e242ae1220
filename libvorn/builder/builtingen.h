// The code generator's built-in procs: a call of a built-in word compiles from its row of the
// built-in table (builtinprocs.h) into its arguments and instruction, with the special forms that
// fold constants (rgb, text2ascii), test each argument (isloc and its kin), choose by count (rand,
// min, max, locate, shutdown, statpanel) or write an icon variable in place. The statement
// compiler calls it for every word it does not compile itself.
#pragma once

#include "libvorn/builder/codebuf.h"

struct ObjTreeNode;

// Compiles the built-in call node; false when its word is no built-in this compiler handles
// (nothing emitted). Argument errors are reported and leave nothing, or a null in value
// context, so that the stack stays balanced.
bool CompileBuiltinProc(CodeContext* context, ObjTreeNode* node);

// The modification time after which a deprecated built-in name warns (2010-01-08 12:00 UTC).
inline constexpr long kDeprecatedNameCutoff = 1262952000;
// A deprecated built-in name used in a source file modified after the cut-off: the warning
// "%s is being phased out; replace with %s" with the replacement's name.
void WarnDeprecated(ObjTreeNode* node, uint16_t replacement);
