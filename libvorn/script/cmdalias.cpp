/*
 * Manages the malloc'ed memory behind script aliases and typed-command arguments. A CommandArgList
 * has no constructor, so Init must come before the first Free or Resize, since both read its count
 * and array; CommandAlias does this for its own list.
 */
#include "libvorn/script/cmdalias.h"

#include <cstdlib>
#include <cstring>

#include "libvorn/utils/debugio.h"

void CommandArg::Clear() {
  types = 0;
  option1 = option2 = 0;
  words = nullptr;
  wordCount = 0;
}

void CommandArgList::Init() {
  count = 0;
  args = nullptr;
}

void CommandArgList::Free() {
  for (int i = count; i-- > 0;) {
    CommandArg& a = args[i];
    for (int w = a.wordCount; w-- > 0;) free(a.words[w]);
    free(a.words);
    a.Clear();
  }
  free(args);
  Init();
}

// The old entries go first, so n of 0 or less simply empties the list.
void CommandArgList::Resize(int n) {
  Free();
  if (n <= 0) return;
  args = static_cast<CommandArg*>(calloc(static_cast<size_t>(n), sizeof(CommandArg)));
  if (!args) {
    ReportOutOfMemory();
    return;
  }
  count = n;
}

bool CommandArgList::GetArg(int i, CommandArg* out) const {
  if (i < 0 || i >= count) {
    out->Clear();
    return false;
  }
  *out = args[i];
  return true;
}

CommandAlias::CommandAlias()
    : name(nullptr), desc(nullptr), category(nullptr), command(nullptr), commandSource(nullptr),
      hidden(0), popupMenu(1), argDefs(nullptr), argCount(0), ownerTag(-1) {
  args.Init();
}

CommandAlias::~CommandAlias() {
  free(name);
  free(desc);
  free(category);
  free(command);
  free(commandSource);
  for (uint16_t i = 0; i < argCount; i++) {
    if (!argDefs[i]) continue;
    free(argDefs[i]->name);
    free(argDefs[i]);
  }
  free(argDefs);
  args.Free();
}

CommandArgDef* CommandAlias::AddArgDef() {
  // One more would wrap the 16-bit count to 0.
  if (argCount == 0xFFFF) return nullptr;
  CommandArgDef* def = static_cast<CommandArgDef*>(calloc(1, sizeof(CommandArgDef)));
  if (!def) {
    ReportOutOfMemory();
    return nullptr;
  }
  // The definition is allocated before the array grows, and a failed realloc leaves the old block
  // valid, so on either failure argDefs and argCount still match.
  void* grown = realloc(argDefs, (argCount + 1u) * sizeof(CommandArgDef*));
  if (!grown) {
    free(def);
    ReportOutOfMemory();
    return nullptr;
  }
  argDefs = static_cast<CommandArgDef**>(grown);
  argDefs[argCount++] = def;
  return def;
}
