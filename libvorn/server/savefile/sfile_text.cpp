// The readable text form of a savefile subtree, and the recovery of a damaged savefile.
//
// Export writes one line per node, children one tab deeper, each node's values after " = " in
// a small value syntax that follows the tags of the value encoding (sfile_value.h). It reads
// the encoded bytes only; no world object is made or looked up, so it also serves files whose
// objects the running world no longer has.
//
// Recovery rebuilds the damaged file from what the read could take of it (same ids, names,
// parents and data) in a new file beside it, moves the damaged one aside as a numbered backup
// with its text export, and puts the rebuild in its place; until the rename nothing of the
// original changes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "libvorn/builder/qzlexer.h"
#include "libvorn/server/savefile/filenode.h"
#include "libvorn/server/savefile/sfile.h"
#include "libvorn/server/savefile/sfile_format.h"
#include "libvorn/server/savefile/sfile_text.h"
#include "libvorn/server/savefile/sfile_value.h"
#include "libvorn/server/session/session_services.h"
#include "libvorn/server/world/strings.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/filereplace.h"
#include "libvorn/utils/paramlist.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/posixlayer.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/streditor.h"

namespace {

constexpr int kBase64LineBytes = 57;
constexpr uint32_t kListLineThreshold = 10;

// A cursor over a node's encoded values.
struct Bytes {
  const uint8_t* p;
  size_t n;
  size_t at = 0;
  uint32_t version;

  size_t Left() const { return n - at; }
  bool U8(uint8_t* v) {
    if (Left() < 1) return false;
    *v = p[at++];
    return true;
  }
  bool U16(uint16_t* v) {
    if (Left() < 2) return false;
    *v = (uint16_t)(p[at] | p[at + 1] << 8);
    at += 2;
    return true;
  }
  bool U32(uint32_t* v) {
    if (Left() < 4) return false;
    *v = p[at] | p[at + 1] << 8 | p[at + 2] << 16 | (uint32_t)p[at + 3] << 24;
    at += 4;
    return true;
  }
  bool Take(size_t count, const uint8_t** out) {
    if (Left() < count) return false;
    *out = p + at;
    at += count;
    return true;
  }
  // A text payload: in files of version 221 or less one byte before the u16 length.
  bool Text(std::string* out) {
    if (version <= 221) {
      uint8_t skip;
      if (!U8(&skip)) return false;
    }
    uint16_t length;
    const uint8_t* bytes;
    if (!U16(&length) || !Take(length, &bytes)) return false;
    out->assign((const char*)bytes, length);
    return true;
  }
};

void Indent(StringEditor& out, int tabs) {
  out.Append("\n");
  out.AppendTabs(tabs);
}

// One value at the cursor. False when the rest of the node's data is to be skipped (old and
// unknown forms, data that ends inside a value, nesting past the decoder's bound).
bool ExportValue(Bytes& in, int depth, uint32_t nesting, StringEditor& out) {
  if (nesting >= kMaxSavefileValueDepth) {
    out.Append("null");
    return false;
  }
  uint8_t tag;
  if (!in.U8(&tag)) return false;
  std::string text;
  switch (tag) {
    case kTagNull: out.Append("null"); return true;
    case kTagText:
      if (!in.Text(&text)) break;
      out.Append("\"");
      out.AppendQZEscaped(text.c_str());
      out.Append("\"");
      return true;
    case kTagResource: {
      uint32_t length, id;
      uint8_t type;
      uint16_t nameLength;
      const uint8_t *name, *data;
      if (!in.U32(&length) || !in.U32(&id) || !in.U8(&type) || !in.U16(&nameLength) || !in.Take(nameLength, &name) ||
          !in.Take(length, &data)) {
        out.Append("null /*invalid data*/");
        return false;
      }
      std::string fileName((const char*)name, nameLength);
      int kind = type & kResourceKindMask;
      out.Append("filedata(\"name=");
      out.AppendFormEncoded(fileName.c_str());
      const char* ext = ExtensionOfResourceType(kind);
      if (ext && ResourceTypeOfExtension(fileName.c_str()) != kind) {
        out.Append(";ext=");
        out.Append(ext);
      }
      char numbers[96];
      snprintf(numbers, sizeof numbers, ";length=%lu;crc32=0x%lx;encoding=base64", (unsigned long)length,
               (unsigned long)ResourceCrc(0xFFFFFFFFu, data, (int)length));
      out.Append(numbers);
      out.Append("\",{\"\n");
      for (uint32_t done = 0; done < length; done += kBase64LineBytes) {
        uint32_t piece = length - done < (uint32_t)kBase64LineBytes ? length - done : kBase64LineBytes;
        out.AppendBase64(data + done, (int)piece);
        out.Append("\n");
      }
      out.Append("\"})");
      return true;
    }
    case kTagTypePath:
      if (!in.Text(&text)) break;
      out.Append(text.c_str());
      return true;
    case kTagNumber: {
      uint32_t bits;
      if (!in.U32(&bits)) break;
      float f;
      memcpy(&f, &bits, 4);
      char number[64];
      snprintf(number, sizeof number, "%.32g", (double)f);
      out.Append(number);
      return true;
    }
    case kTagOldList: {
      uint32_t count;
      if (!in.U32(&count)) break;
      out.Append("list(");
      for (uint32_t i = 0; i < count; ++i) {
        if (i) out.Append(",");
        if (count > kListLineThreshold) Indent(out, depth + 1);
        if (!ExportValue(in, depth, nesting + 1, out)) {
          out.Append(")");
          return false;
        }
      }
      out.Append(")");
      return true;
    }
    case kTagOldObject: case kTagIndex: case kTagOldTurf:
      out.Append("null /*old format*/");
      return false;
    case kTagAppearance: {
      uint8_t bits;
      if (!in.U8(&bits)) break;
      out.Append("appearance(");
      int last = 7;
      while (last >= 0 && !(bits & (1 << last))) --last;
      for (int i = 0; i <= last; ++i) {
        if (i) out.Append(",");
        if (!(bits & (1 << i))) continue;
        if (!ExportValue(in, depth, nesting + 1, out)) {
          out.Append(")");
          return false;
        }
      }
      out.Append(")");
      return true;
    }
    case kTagOldAssocList: {
      uint32_t count;
      if (!in.U32(&count)) break;
      out.Append("list(");
      for (uint32_t i = 0; i < count; ++i) {
        if (i) out.Append(",");
        Indent(out, depth + 1);
        bool ok = ExportValue(in, depth, nesting + 1, out);
        if (ok) {
          out.Append(" = ");
          ok = ExportValue(in, depth, nesting + 1, out);
        }
        if (!ok) {
          out.Append(")");
          return false;
        }
      }
      out.Append(")");
      return true;
    }
    case kTagObjectPath:
      if (!in.Text(&text)) break;
      out.Append("object(\"");
      out.Append(text.c_str());
      out.Append("\")");
      return true;
    case kTagInlineRef: {
      uint32_t position;
      if (!in.Text(&text) || !in.U32(&position)) break;
      char tail[32];
      snprintf(tail, sizeof tail, "\",%lu)", (unsigned long)position);
      out.Append("object(\"");
      out.Append(text.c_str());
      out.Append(tail);
      return true;
    }
    case kTagList: {
      uint32_t count;
      uint8_t more;
      if (!in.U32(&count) || !in.U8(&more)) break;
      out.Append("list(");
      bool associated = false, first = true;
      for (uint32_t k = 0; k < count; ++k) {
        if (!first) out.Append(",");
        first = false;
        if (count > kListLineThreshold) Indent(out, depth + 1);
        if (!ExportValue(in, depth, nesting + 1, out)) {
          out.Append(")");
          return false;
        }
        bool switching = more && k + 1 == count;
        if (switching) {
          // The next run's header follows the run's last key; the new mode applies to that
          // key's value already, and the key is the new run's first.
          uint32_t next;
          if (!in.U32(&next) || !in.U8(&more)) {
            out.Append(")");
            return false;
          }
          associated = !associated;
          count = next;
          k = 0;
        }
        if (associated) {
          out.Append(" = ");
          if (!ExportValue(in, depth, nesting + 1, out)) {
            out.Append(")");
            return false;
          }
        }
        if (switching && count < 1) break;
      }
      out.Append(")");
      return true;
    }
    default:
      out.Append("null /*unrecognized data*/");
      return false;
  }
  out.Append("null /*invalid data*/");
  return false;
}

void ExportValues(SavefileData* sd, FileNode* node, int depth, StringEditor& out) {
  std::vector<uint8_t> data;
  if (!ReadNodeData(sd, node, &data)) return;
  Bytes in{data.data(), data.size(), 0, sd->version};
  bool first = true;
  // A null is one byte: a node that ends in one (or holds only one) writes it too.
  while (in.Left() >= 1) {
    if (!first) out.Append(",");
    first = false;
    if (!ExportValue(in, depth, 0, out)) break;
  }
}

// The children of a node in the slot order of its index.
std::vector<FileNode*> Children(FileNode* node) {
  std::vector<FileNode*> out;
  for (BagItem* i = node->children.FirstSlot(); i; i = node->children.NextSlot(i))
    if (FileNode* child = FileNodeChild::Of(i)->node) out.push_back(child);
  return out;
}

}  // namespace

void ExportNodeTextTo(SavefileData* sd, FileNode* top, int depth, StringEditor& out) {
  struct Frame {
    FileNode* node;
    int depth;
  };
  std::vector<Frame> stack{{top, depth}};
  uint32_t limit = sd->nodes.count + 1;
  for (uint32_t visited = 0; !stack.empty() && visited <= limit; ++visited) {
    Frame f = stack.back();
    stack.pop_back();
    FileNode* node = f.node;
    bool named = f.depth >= 1 && node->parent != nullptr;
    if (f.depth >= 1) out.AppendTabs(f.depth - 1);
    if (named) out.AppendEscaped(GetStringText(node->name));
    if (node->dataLength) {
      if (!named) out.Append(".");
      out.Append(" = ");
      ExportValues(sd, node, f.depth, out);
    }
    out.Append("\n");
    std::vector<FileNode*> children = Children(node);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, f.depth + 1});
  }
}

bool ExportNodeText(SavefileData* sd, FileNode* node, int depth, FILE* out) {
  if (!sd || !node || !out) return false;
  StringEditor text;
  ExportNodeTextTo(sd, node, depth, text);
  const char* bytes = text.Terminate();
  size_t length = bytes ? strlen(bytes) : 0;
  return fwrite(bytes ? bytes : "", 1, length, out) == length && !ferror(out);
}

bool ExportSavefileText(uint32_t id, uint32_t path, StringEditor* out) {
  Savefile* sf = GetSavefile(id);
  if (!sf || !sf->data || !out) return false;
  ReadSavefileFile(id);
  FlushNodeBuffer(id);
  SavefileDirGuard dir(id, false);
  FileNode* node = sf->current ? sf->current : FindNodeById(sf->data, 0);
  if (path != 0xFFFF) {
    SavefilePath parsed;
    ParseSavefilePath(&parsed, sf, GetStringText(path), path);
    node = FindNodeByPath(parsed, sf);
  }
  if (!node) return true;   // a missing path writes nothing
  ExportNodeTextTo(sf->data, node, 0, *out);
  return true;
}

// ---- recovery ----

void (*SavefileRecoveryStepHook)(int step) = nullptr;

namespace {

// The savefile's path cut before its last '.' (the whole path without one).
std::string BaseOf(SavefileData* sd) {
  std::string path = sd->realPath ? sd->realPath : "";
  if (const char* full = MakeFullPath(path.c_str())) path = full;
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.resize(dot);
  return path;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Writes every node of sd with its id, name, parent and data into a new store on the file: the
// tree under the root first, parents before children, so that no stored record names a parent
// the file lacks; then every node the root does not reach (a read cut short before it linked
// them, or a cycle of parents), each such subtree hung under the root by its topmost node. One
// node per id (the one the store finds by it).
bool WriteRebuild(SavefileData* sd, FILE* file) {
  SavefileData rebuilt;
  rebuilt.file = file;
  rebuilt.version = sd->version;
  rebuilt.realPath = nullptr;
  if (!rebuilt.heap.Load(file)) return false;
  rebuilt.heap.SetExclusive(true);
  FileNode* root = FindNodeById(sd, 0);
  if (!root) return false;
  // Children by the parent ids the records hold (the read's child entries may be incomplete).
  std::unordered_map<uint32_t, std::vector<FileNode*>> children;
  std::vector<FileNode*> all;
  for (BagItem* i = sd->nodes.First(); i; i = sd->nodes.Next(i)) {
    FileNode* n = FileNode::Of(i);
    if (n != FindNodeById(sd, n->id)) continue;
    all.push_back(n);
    if (n != root) children[n->parentId].push_back(n);
  }
  std::unordered_set<uint32_t> written;
  std::vector<std::pair<FileNode*, uint32_t>> order;   // node and the parent id to store
  auto subtree = [&](FileNode* top, uint32_t parent) {
    size_t first = order.size();
    written.insert(top->id);
    order.emplace_back(top, parent);
    for (size_t k = first; k < order.size(); ++k) {
      auto it = children.find(order[k].first->id);
      if (it == children.end()) continue;
      for (FileNode* child : it->second)
        if (written.insert(child->id).second) order.emplace_back(child, order[k].first->id);
    }
  };
  subtree(root, kSavefileNoParent);
  for (FileNode* n : all) {
    if (written.count(n->id)) continue;
    // Up to the topmost node not written yet; a cycle stops where it closes.
    FileNode* top = n;
    std::unordered_set<uint32_t> seen{n->id};
    for (FileNode* p = FindNodeById(sd, top->parentId); p && !written.count(p->id) && seen.insert(p->id).second;
         p = FindNodeById(sd, top->parentId))
      top = p;
    subtree(top, 0);
  }
  for (auto [n, parent] : order) {
    std::vector<uint8_t> data;
    if (!ReadNodeData(sd, n, &data)) data.clear();
    FileNode key;
    key.id = n->id;
    key.parentId = parent;
    key.name = n->name;
    FileNode* copy = FileNode::Of(rebuilt.nodes.Insert(&key));
    if (!copy || !WriteFileNode(&rebuilt, copy, (uint32_t)data.size(), data.data())) return false;
  }
  rebuilt.file = nullptr;   // the caller keeps the FILE, and flushes it
  return !ferror(file);
}

// A test's stop at each step of a recovery (a crash there).
void Step(int step) {
  if (SavefileRecoveryStepHook) SavefileRecoveryStepHook(step);
}

bool Abort() {
  BugPrintf("Aborted restoration\n");
  return false;
}

}  // namespace

bool RecoverSavefile(SavefileData* sd) {
  if (!sd || !sd->file || !sd->realPath) return Abort();
  BugPrintf("Attempting auto-recovery of '%s'\n", sd->realPath);
  if (!(sd->flags & kSavefileExclusive)) {
    if (!TryLockFileExclusive(sd->file)) {
      TryLockFileShared(sd->file);
      return Abort();
    }
    sd->flags |= kSavefileExclusive;
  }
  std::string base = BaseOf(sd);
  std::string backup, text;
  int n = 0;
  for (; n < 10; ++n) {
    char suffix[32];
    snprintf(suffix, sizeof suffix, "_bad_%.3d.sav", n);
    backup = base + suffix;
    snprintf(suffix, sizeof suffix, "_bad_%.3d.txt", n);
    text = base + suffix;
    if (!Exists(backup) && !Exists(text)) break;
  }
  if (n == 10) return Abort();

  // The readable text of what could be read, for the world's operator.
  FILE* exported = fopen(text.c_str(), "w+");
  if (!exported) return Abort();
  FileNode* root = FindNodeById(sd, 0);
  bool textOk = root ? ExportNodeText(sd, root, 0, exported) : true;
  textOk = fflush(exported) == 0 && textOk;
  fclose(exported);
  if (!textOk) return Abort();
  Step(1);

  // The rebuild is written beside the file, complete and on disk before either name moves.
  SafeFileWriter out;
  FILE* rebuild = out.Open(sd->realPath, "w+b", true);
  if (!rebuild) return Abort();
  if (!WriteRebuild(sd, rebuild) || !out.Finish()) return Abort();
  Step(2);
  // The backup is a second name of the damaged file, so that the file's own name always names
  // either it or, after the rename below, the complete rebuild (a crash in between leaves one).
  if (link(sd->realPath, backup.c_str()) != 0) {
    BugPrintf("Failed to backup savefile; aborting\n");
    return Abort();
  }
  Step(3);
  if (!out.RenameOver(&rebuild)) {
    // The original keeps its name; the backup name goes again.
    unlink(backup.c_str());
    return Abort();
  }
  Step(4);
  BugPrintf("Backed up old savefile as '%s' and exported text to '%s'.  REMOVE OR RENAME THESE FILES.  If too many of "
            "these files build up, auto-recovery will be disabled.\n",
            backup.c_str(), text.c_str());
  // From now on the savefile is the rebuilt file.
  fclose(sd->file);
  sd->file = rebuild;
  TryLockFileExclusive(sd->file);
  sd->flags &= ~kSavefileCorrupt;
  sd->headerKnown = 0;
  return true;
}

// ---- import ----

namespace {

constexpr uint32_t kMaxImportNesting = 1024;

class SavefileTextParser : public QZLexer {
public:
  explicit SavefileTextParser(uint32_t savefile) : id(savefile) { tok = MakeQZToken(kEof); }
  ~SavefileTextParser() override { tok.Free(); }
  void SetErrDB(uint8_t) override { failed = true; }

  // The next token by each of the lexer's readers.
  void Next() { Set(GetToken()); }
  void NextWithBlanks() { Set(GetTokenWithBlanks()); }
  void NextScanned() { Set(ScanToken()); }

  bool IsWord(uint16_t word) const { return tok.kind == wrdsy && tok.value == word; }
  bool Ends() const { return tok.kind == kEof; }
  const char* WordText() const { return tok.kind == wrdsy ? GetWord((uint16_t)tok.value) : nullptr; }

  bool Expect(int kind) {
    if (kind == kRParen)
      while (tok.kind == kEnd) Next();
    if (tok.kind == kind) {
      if (kind == kComma || kind == kLParen) NextScanned();
      else Next();
      return true;
    }
    QZToken want = MakeQZToken(kind);
    errorText.Append("expecting ");
    errorText.Append(GetTokStr(want));
    return false;
  }

  // A path: words, numbers and '.' written together, up to a blank.
  std::string ReadPath() {
    std::string out;
    for (;;) {
      if (tok.kind == kDot) out += '.';
      else if ((tok.kind == intsy || tok.kind == floatsy) && tok.text) out += tok.text;
      else if (const char* w = WordText()) out += w;
      else break;
      NextWithBlanks();
      if (tok.kind == kBlank) {
        Next();
        break;
      }
    }
    return out;
  }

  bool Entry(uint32_t nesting);
  bool Value(uint32_t nesting);

  uint32_t id;
  Savefile* sf = nullptr;
  QZToken tok;
  bool failed = false;
  StringEditor errorText;

private:
  void Set(QZToken t) {
    tok.Free();
    tok = t;
  }
  void Byte(uint8_t b) { Bytes(&b, 1); }
  void U32(uint32_t v) {
    uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    Bytes(b, 4);
  }
  void PatchU32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) sf->buffer[at + i] = (uint8_t)(v >> (8 * i));
  }
  void Bytes(const void* p, size_t n) {
    const uint8_t* b = (const uint8_t*)p;
    sf->buffer.insert(sf->buffer.end(), b, b + n);
    sf->bufferMode |= kBufferDirty;
  }
  void TextPayload(const std::string& text) { WriteBufferText(sf, text.c_str()); }
  bool List(uint32_t nesting);
  bool Association(uint32_t nesting);
  bool AppearanceValue(uint32_t nesting);
  bool ObjectValue();
  bool FileData();
};

bool EqualsNoCase(const char* a, const char* b) { return a && strcasecmp(a, b) == 0; }

bool SavefileTextParser::Value(uint32_t nesting) {
  if (nesting >= kMaxImportNesting) {
    errorText.Append("values nested too deeply");
    return false;
  }
  switch (tok.kind) {
    case strsy: {
      uint32_t text = AddMacroString(tok.text ? tok.text : "");
      Byte(kTagText);
      TextPayload(text != 0xFFFF ? GetStringText(text) : "");
      Next();
      return true;
    }
    case floatsy: case intsy: {
      int bad = 0;
      double d = tok.kind == floatsy ? ParseNumber(tok.text ? tok.text : "", &bad) : ParseInteger(tok.text ? tok.text : "", &bad);
      float f = (float)d;
      uint32_t bits;
      memcpy(&bits, &f, 4);
      Byte(kTagNumber);
      U32(bits);
      if (bad) {
        errorText.Append("bad number");
        return false;
      }
      Next();
      return true;
    }
    case wrdsy: break;
    default: return false;
  }
  if (IsWord(qzw::kDiv)) {
    Byte(kTagTypePath);
    TextPayload(ReadPath());
    return true;
  }
  const char* word = WordText();
  if (IsWord(qzw::kNull) || EqualsNoCase(word, "nan")) {
    Byte(kTagNull);
    Next();
    return true;
  }
  if (EqualsNoCase(word, "inf") || EqualsNoCase(word, "infinity")) {
    float f = INFINITY;
    uint32_t bits;
    memcpy(&bits, &f, 4);
    Byte(kTagNumber);
    U32(bits);
    Next();
    return true;
  }
  if (IsWord(qzw::kObject)) return ObjectValue();
  if (IsWord(qzw::kList)) return List(nesting);
  if (IsWord(qzw::kAssociation)) return Association(nesting);
  if (IsWord(qzw::kAppearance)) return AppearanceValue(nesting);
  if (IsWord(qzw::kFiledata)) return FileData();
  return true;   // any other word writes nothing: the construct around it fails on what follows
}

bool SavefileTextParser::ObjectValue() {
  Next();
  if (!Expect(kLParen)) return false;
  std::string path;
  if (tok.kind == strsy) {
    path = tok.text ? tok.text : "";
    Next();
  } else {
    path = ReadPath();
  }
  if (tok.kind == kComma) {
    NextScanned();
    if (tok.kind != intsy) {
      errorText.Append("expecting an integer");
      return false;
    }
    int bad = 0;
    double position = ParseInteger(tok.text ? tok.text : "", &bad);
    Byte(kTagInlineRef);
    TextPayload(path);
    U32(position < 0 ? 0 : position > 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)position);
    Next();
  } else {
    Byte(kTagObjectPath);
    TextPayload(path);
  }
  return Expect(kRParen);
}

bool SavefileTextParser::List(uint32_t nesting) {
  Next();
  if (!Expect(kLParen)) return false;
  Byte(kTagList);
  size_t run = sf->buffer.size();
  U32(0);
  Byte(1);
  uint32_t count = 0;
  bool associated = false;
  while (tok.kind != kRParen && !Ends()) {
    if (tok.kind == kEnd) {
      Next();
      continue;
    }
    if (!Value(nesting + 1)) return false;
    ++count;
    bool keyed = IsWord(qzw::kAssign);
    if (keyed != associated) {
      // The run ends with this key; the next run's header follows it at once.
      PatchU32(run, count);
      run = sf->buffer.size();
      U32(0);
      Byte(1);
      count = 1;
      associated = keyed;
    }
    if (keyed) {
      NextScanned();
      if (!Value(nesting + 1)) return false;
    }
    if (tok.kind != kComma) break;
    NextScanned();
  }
  PatchU32(run, count);
  sf->buffer[run + 4] = 0;
  return Expect(kRParen);
}

bool SavefileTextParser::Association(uint32_t nesting) {
  Next();
  if (!Expect(kLParen)) return false;
  Byte(kTagOldAssocList);
  size_t at = sf->buffer.size();
  U32(0);
  uint32_t pairs = 0;
  while (tok.kind != kRParen && !Ends()) {
    if (!Value(nesting + 1) || !Expect(kComma) || !Value(nesting + 1)) return false;
    ++pairs;
    if (tok.kind != kComma) break;
    NextScanned();
  }
  PatchU32(at, pairs);
  return Expect(kRParen);
}

bool SavefileTextParser::AppearanceValue(uint32_t nesting) {
  Next();
  if (!Expect(kLParen)) return false;
  Byte(kTagAppearance);
  size_t at = sf->buffer.size();
  Byte(0);
  uint8_t bits = 0;
  for (int slot = 0; slot < 8 && tok.kind != kRParen && !Ends(); ++slot) {
    if (tok.kind != kComma) {
      if (!Value(nesting + 1)) return false;
      bits |= (uint8_t)(1 << slot);
    }
    if (tok.kind != kComma) break;
    NextScanned();
  }
  sf->buffer[at] = bits;
  return Expect(kRParen);
}

// filedata("name=...;ext=...;length=...;crc32=0x...;encoding=base64",{"...base64..."}): the
// resource record is written from the decoded bytes; reading the value later puts it in the
// world's caches.
bool SavefileTextParser::FileData() {
  Next();
  if (!Expect(kLParen)) return false;
  if (tok.kind != strsy) {
    errorText.Append("expecting a text");
    return false;
  }
  ParamList params;
  params.ParseUrlParams(tok.text ? tok.text : "");
  std::string name = params.Get("name", "");
  const char* ext = params.Get("ext", nullptr);
  int type = ext ? ResourceTypeOfExtension(ext) : 0;
  if (!type) type = ResourceTypeOfExtension(name.c_str());
  unsigned long length = 0;
  params.ScanNumber("length", &length);
  std::string encoding = params.Get("encoding", "base64");
  bool oldReading = SetTextReading(false);
  Next();
  if (tok.kind != kComma) {
    SetTextReading(oldReading);
    errorText.Append("expecting ,");
    return false;
  }
  NextScanned();
  SetTextReading(oldReading);
  if (tok.kind != strsy) {
    errorText.Append("expecting a text");
    return false;
  }
  std::string encoded;
  for (int c; (c = ReadTextChar()) != 0;)
    if (c != '\n' && c != '\r') encoded += (char)c;
  if (encoding != "base64") {
    errorText.Append("unknown encoding");
    return false;
  }
  std::vector<uint8_t> data(encoded.size() / 4 * 3 + 3);
  int decoded = 0;
  if (!Base64Decode(encoded.c_str(), data.data(), (int)data.size(), &decoded)) {
    BugPrintf("base64_parser failed\n");
    return false;
  }
  if ((unsigned long)decoded != length) {
    BugPrintf("CacheAppendData() failed in base64 parser (%lu/%lu read)\n", (unsigned long)decoded, length);
    return false;
  }
  if (name.size() > 0xFFFF) name.resize(0xFFFF);
  Byte(kTagResource);
  U32((uint32_t)decoded);
  U32(ResourceCrc(0xFFFFFFFFu, data.data(), decoded));
  Byte((uint8_t)type);
  uint8_t m[2] = {(uint8_t)name.size(), (uint8_t)(name.size() >> 8)};
  Bytes(m, 2);
  Bytes(name.data(), name.size());
  Bytes(data.data(), (size_t)decoded);
  Next();
  return Expect(kRParen);
}

bool SavefileTextParser::Entry(uint32_t nesting) {
  if (nesting >= kMaxImportNesting) {
    errorText.Append("entries nested too deeply");
    return false;
  }
  SavefileDirGuard dir(id, false);
  if (!IsWord(qzw::kAssign)) {
    std::string path = ReadPath();
    if (!path.empty()) {
      SavefilePath parsed;
      ParseSavefilePath(&parsed, sf, path.c_str(), 0xFFFF);
      FileNode* node = FindOrCreateNodeByPath(parsed, sf);
      if (!node) {
        errorText.Append("bad path");
        return false;
      }
      CloseNodeBuffer(id);
      sf->current = node;
    }
  }
  if (!OpenNodeBuffer(id, false, true, false)) {
    errorText.Append("cannot write the node");
    return false;
  }
  if (IsWord(qzw::kAssign)) {
    Next();
    if (!Value(0)) return false;
    while (tok.kind == kComma) {
      NextScanned();
      if (!Value(0)) return false;
    }
  }
  CloseNodeBuffer(id);
  if (tok.kind != kLBrace && tok.kind != kRBrace && tok.kind != kEnd && !Ends()) {
    errorText.Append("expecting ;");
    return false;
  }
  while (tok.kind == kLBrace) {
    Next();
    while (tok.kind != kRBrace && !Ends()) {
      if (tok.kind == kEnd) {
        Next();
        continue;
      }
      if (!Entry(nesting + 1)) return false;
    }
    if (!Expect(kRBrace)) return false;
  }
  while (tok.kind == kEnd) Next();
  return true;
}

}  // namespace

bool ImportSavefileText(uint32_t id, uint32_t path, uint32_t text, const char* filePath) {
  Savefile* sf = GetSavefile(id);
  if (!sf || !sf->data) return false;
  SavefileTextParser parser(id);
  parser.SetMapMode(true);
  parser.AllowFloats(true);
  parser.SetIncludesAllowed(false);   // text from world code or players never opens files
  ReadSavefileFile(id);
  FileNode* target = sf->current ? sf->current : FindNodeById(sf->data, 0);
  if (!target) target = CreateFileNode(sf->data, nullptr, 0);
  if (!target) return false;
  if (path != 0xFFFF) {
    SavefilePath parsed;
    ParseSavefilePath(&parsed, sf, GetStringText(path), path);
    target = FindOrCreateNodeByPath(parsed, sf);
    if (!target) {
      BugPrintf("Failed to create path: %s\n", GetStringText(path));
      return false;
    }
  }
  if (text != 0xFFFF ? !parser.PushTextAt(GetStringText(text), 1, 0) : !(filePath && parser.OpenFile(filePath)))
    return false;
  parser.Next();
  parser.sf = sf;
  bool ok = true;
  {
    SavefileDirGuard dir(id, false);
    CloseNodeBuffer(id);
    sf->current = target;
    for (;;) {
      if (parser.Ends()) {
        ok = !parser.failed;
        break;
      }
      if (parser.tok.kind == kEnd) {
        parser.Next();
        continue;
      }
      if (parser.tok.kind == kDot || parser.tok.kind == kLBrace || parser.tok.kind == intsy ||
          parser.tok.kind == floatsy || parser.tok.kind == wrdsy) {
        if (parser.Entry(0)) continue;
      }
      ok = false;
      break;
    }
    CloseNodeBuffer(id);
  }
  if (!ok) {
    const char* why = parser.errorText.Terminate();
    ServerPrintf("QORVA Error: failed to parse savefile text at line %ld (reading '%s'): %s\n", (long)parser.GetLine(),
                 parser.GetTokStr(parser.tok), why ? why : "");
    BugPrintf("tok.type = %d\n", parser.tok.kind);
  }
  return ok;
}
