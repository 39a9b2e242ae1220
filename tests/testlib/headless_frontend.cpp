// The recording bodies of HeadlessFrontEnd, generated from the operation list.
#include "tests/testlib/headless_frontend.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "libvorn/interface/skinparam.h"
#include "libvorn/utils/soundparams.h"

namespace vorntest {

namespace {

// A std::string can't be built from a null pointer, so null gets a text of its own.
std::string Arg(const char* s) { return s ? s : "(null)"; }
// Written as type:datum, so type 3 with datum 12 becomes "3:12".
std::string Arg(ClientValue v) { return std::to_string(v.type) + ":" + std::to_string(v.datum); }
// %g drops trailing zeros: 1.0f is recorded as "1" and 0.5f as "0.5".
std::string Arg(float f) {
  char b[32];
  snprintf(b, sizeof b, "%g", f);
  return b;
}
template <class T>
std::string Arg(T v) {
  // Pointers other than texts become "ptr" or "null", since an address would differ from run to
  // run. Integers of one byte are widened first and so appear as numbers, not characters.
  if constexpr (std::is_pointer_v<T>) return v ? "ptr" : "null";
  else if constexpr (std::is_signed_v<T>) return std::to_string((long long)v);
  else return std::to_string((unsigned long long)v);
}

template <class... A>
std::vector<std::string> Args(A... a) {
  // Overload resolution picks the right Arg for each argument; with no arguments the result is an
  // empty list.
  return std::vector<std::string>{Arg(a)...};
}

// Gives exactly n entries even when the array itself is null: names null with n = 2 yields
// "(null)" twice.
std::vector<std::string> Copy(const char* const* names, unsigned n) {
  std::vector<std::string> out;
  for (unsigned i = 0; i < n; i++) out.push_back(names && names[i] ? names[i] : "(null)");
  return out;
}

}  // namespace

HeadlessFrontEnd::HeadlessFrontEnd() = default;
HeadlessFrontEnd::~HeadlessFrontEnd() = default;

void HeadlessFrontEnd::Record(const char* op, std::vector<std::string> args) {
  // Stored before the hook runs, so the hook finds its own call at the end of calls.
  calls.push_back(Call{op, std::move(args)});
  auto hook = hooks.find(op);
  if (hook != hooks.end() && hook->second) {
    // Running a copy keeps the function alive if the hook assigns to its own slot. A hook that
    // triggers the same operation is entered again, so it has to remove itself or stop the
    // recursion some other way.
    std::function<void()> run = hook->second;   // the hook may replace itself
    run();
  }
}

// An answer set to 0 counts as set and wins over the fallback.
int64_t HeadlessFrontEnd::AnswerFor(const char* op, int64_t fallback) const {
  auto it = answers.find(op);
  return it == answers.end() ? fallback : it->second;
}

int HeadlessFrontEnd::Count(const std::string& op) const {
  int n = 0;
  for (const Call& c : calls) n += c.op == op;
  return n;
}

// An operation recorded without arguments, such as DelayOutput, also gives an empty list; Count
// tells that apart from one that never ran.
std::vector<std::string> HeadlessFrontEnd::Last(const std::string& op) const {
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->op == op) return it->args;
  return {};
}

std::vector<std::string> HeadlessFrontEnd::Ops(const std::vector<std::string>& filter) const {
  std::vector<std::string> out;
  for (const Call& c : calls) {
    // An empty filter keeps everything. The result follows the call order, not the filter's, and a
    // name listed twice in the filter still adds a call once.
    bool keep = filter.empty();
    for (const std::string& f : filter) keep = keep || f == c.op;
    if (keep) out.push_back(c.op);
  }
  return out;
}

std::vector<std::string> HeadlessFrontEnd::Texts(const std::string& op) const {
  std::vector<std::string> out;
  for (const Call& c : calls)
    if (c.op == op && !c.args.empty()) out.push_back(c.args[0]);
  return out;
}

// The generic bodies: record, then answer the set number (or the default body's answer).
template <class R>
R AnswerAs(int64_t v) {
  // A pointer result is null whatever number was set. Other results are cast to the return type,
  // so 256 set for a uint8_t operation arrives as 0.
  if constexpr (std::is_void_v<R>) return;
  else if constexpr (std::is_pointer_v<R>) return nullptr;
  else return (R)v;
}
// args arrives with its parentheses, so "Args args" expands to a call. Recording comes first,
// which lets a hook set the answer for the very call that triggered it.
#define HEADLESS_BODY(ret, Name, params, args, fallback)          \
  ret HeadlessFrontEnd::Name##_CIO params {                       \
    Record(#Name, Args args);                                     \
    return AnswerAs<ret>(AnswerFor(#Name, (int64_t)(fallback)));  \
  }
// The fwd letter of an operation is pasted onto HEADLESS_GENERIC_ to pick one of these three; here
// they share one body.
#define HEADLESS_GENERIC_F(ret, Name, params, args, fallback) HEADLESS_BODY(ret, Name, params, args, fallback)
#define HEADLESS_GENERIC_C(ret, Name, params, args, fallback) HEADLESS_BODY(ret, Name, params, args, fallback)
#define HEADLESS_GENERIC_N(ret, Name, params, args, fallback) HEADLESS_BODY(ret, Name, params, args, fallback)
// Expands to nothing, leaving the handwritten body as the only definition. The list below and the
// handwritten bodies must match: a listed name without a body stays undefined, and a body without
// a listing is defined twice.
#define HEADLESS_SKIP(ret, Name, params, args, fallback)
// Operations with bodies of their own below.
#define HEADLESS_KIND_WinExists HEADLESS_SKIP
#define HEADLESS_KIND_WinGet HEADLESS_SKIP
#define HEADLESS_KIND_CreateIcon HEADLESS_SKIP
#define HEADLESS_KIND_FindIcon HEADLESS_SKIP
#define HEADLESS_KIND_GetIconSize HEADLESS_SKIP
#define HEADLESS_KIND_MarkInUse HEADLESS_SKIP
#define HEADLESS_KIND_DelayOutput HEADLESS_SKIP
#define HEADLESS_KIND_UpgradeList HEADLESS_SKIP
#define HEADLESS_KIND_ListCompletions HEADLESS_SKIP
#define HEADLESS_KIND_CompletionChoices HEADLESS_SKIP
#define HEADLESS_KIND_PageSent HEADLESS_SKIP
#define HEADLESS_KIND_RunFile HEADLESS_SKIP
#define HEADLESS_KIND_BrowseFile HEADLESS_SKIP
#define HEADLESS_KIND_BrowseResource HEADLESS_SKIP
#define HEADLESS_KIND_OutputFile HEADLESS_SKIP
#define HEADLESS_KIND_LoadFont HEADLESS_SKIP
#define HEADLESS_KIND_RefreshPager HEADLESS_SKIP

// Picks HEADLESS_SKIP for the names listed above and the generic body for the rest.
#define HEADLESS_CAT(a, b) HEADLESS_CAT_I(a, b)
// The ## operator pastes its operands unexpanded, so HEADLESS_CAT goes through this second macro
// to have its arguments expanded first.
#define HEADLESS_CAT_I(a, b) a##b
#define HEADLESS_SECOND(a, b, ...) b
// The comma is the trick: this text turns one probe argument into two and pushes the 1 into second
// place. An unknown name stays a single argument, and the 0 supplied by HEADLESS_PROBE is second
// instead.
#define HEADLESS_IS_SKIP_HEADLESS_SKIP ~, 1
#define HEADLESS_PROBE(x) HEADLESS_SECOND(x, 0, ~)
// For WinGet the inner paste becomes HEADLESS_SKIP, the outer one "~, 1", and the result is 1. For
// ErrorText no HEADLESS_KIND_ macro exists, the pasted name stays as it is, and the result is 0.
#define HEADLESS_SKIPPED(Name) HEADLESS_PROBE(HEADLESS_CAT(HEADLESS_IS_SKIP_, HEADLESS_CAT(HEADLESS_KIND_, Name)))
#define HEADLESS_CHOOSE_0(fwd) HEADLESS_GENERIC_##fwd
#define HEADLESS_CHOOSE_1(fwd) HEADLESS_SKIP
// With skip 0 and fwd F this becomes HEADLESS_GENERIC_F; with skip 1 the letter is ignored.
#define HEADLESS_CHOOSE(skip, fwd) HEADLESS_CAT(HEADLESS_CHOOSE_, skip)(fwd)
#define HEADLESS_EMIT(ret, Name, params, args, fwd, fallback) \
  HEADLESS_CHOOSE(HEADLESS_SKIPPED(Name), fwd)(ret, Name, params, args, fallback)

// Only CIO_ANSWER carries a default of its own; the other two kinds fall back to 0, which AnswerAs
// turns into null for pointers and nothing for void.
#define CIO_PURE(ret, Name, params, args, fwd) HEADLESS_EMIT(ret, Name, params, args, fwd, 0)
#define CIO_NOOP(ret, Name, params, args, fwd) HEADLESS_EMIT(ret, Name, params, args, fwd, 0)
#define CIO_ANSWER(ret, Name, params, args, fwd, v) HEADLESS_EMIT(ret, Name, params, args, fwd, v)
#include "libvorn/client/cio_ops.def"
#undef CIO_PURE
#undef CIO_NOOP
#undef CIO_ANSWER

void HeadlessFrontEnd::WinGet_CIO(const char* control, SkinParam* params, int count) {
  Record("WinGet", Args(control, count));
  for (int i = 0; i < count; i++) {
    // Looked up by parameter name alone, whichever control was asked for. A parameter with no
    // entry keeps the value it came with.
    auto it = winValues.find(params[i].name.Text());
    if (it != winValues.end()) params[i].value.SetText(it->second.c_str());
  }
}

const char* HeadlessFrontEnd::WinExists_CIO(const char* control) {
  Record("WinExists", Args(control));
  auto it = texts.find("WinExists");
  // The pointer belongs to the string in texts, so it holds only until the test changes or removes
  // that entry.
  return it == texts.end() ? "" : it->second.c_str();
}

Icon* HeadlessFrontEnd::CreateIcon_CIO(uint16_t icon) {
  Record("CreateIcon", Args(icon));
  // Indexing adds an empty slot for a new id, which is filled once; later calls with the same id
  // return the same Icon. The map keeps ownership.
  std::unique_ptr<Icon>& slot = icons[icon];
  if (!slot) slot.reset(new Icon);
  return slot.get();
}

Icon* HeadlessFrontEnd::FindIcon_CIO(uint16_t icon) {
  Record("FindIcon", Args(icon));
  // Uses find rather than indexing, so asking for an unknown icon does not create a slot for it.
  auto it = icons.find(icon);
  return it == icons.end() ? nullptr : it->second.get();
}

void HeadlessFrontEnd::GetIconSize_CIO(uint16_t icon, uint16_t* width, uint16_t* height) {
  Record("GetIconSize", Args(icon));
  auto it = iconSizes.find(icon);
  *width = it == iconSizes.end() ? 32 : it->second.first;
  *height = it == iconSizes.end() ? 32 : it->second.second;
}

void HeadlessFrontEnd::MarkInUse_CIO(ClientMarkFn mark) {
  Record("MarkInUse", Args(mark));
  // A null mark function is recorded as "null" and marks nothing.
  if (mark)
    for (auto& v : markValues) mark(v.first, v.second);
}

uint8_t HeadlessFrontEnd::DelayOutput_CIO() {
  Record("DelayOutput", {});
  // Read after recording, so a hook can still flip it; an entry in answers has no effect on this
  // operation.
  return delayOutput ? 1 : 0;
}

void HeadlessFrontEnd::UpgradeList_CIO(const char* const* names, const char* const* titles, const char* const* types,
                                       const float* installed, const float* newest, const char* const* infos,
                                       uint16_t count) {
  // The rows are replaced before the call is recorded, so a hook already sees the new ones.
  // hasInfo keeps a null info apart from an empty one, as both are stored as "".
  upgradeRows.clear();
  for (unsigned i = 0; i < count; i++)
    upgradeRows.push_back(UpgradeRow{Arg(names[i]), Arg(titles[i]), Arg(types[i]), infos[i] ? infos[i] : "",
                                     infos[i] != nullptr, installed[i], newest[i]});
  Record("UpgradeList", Args(count));
}

void HeadlessFrontEnd::RefreshPager_CIO(const char* const* names, const char* const* statuses,
                                        const char* const* texts, const char* const* addresses,
                                        const char* const* worlds, const char* const* extras, uint16_t count,
                                        const char* const* friends, uint16_t friendCount,
                                        const char* const* second, uint16_t secondCount) {
  // The six row arrays are indexed directly and must hold count entries; the two name lists go
  // through Copy and may be null.
  pagerRows.clear();
  for (unsigned i = 0; i < count; i++)
    pagerRows.push_back(PagerRow{Arg(names[i]), Arg(statuses[i]), Arg(texts[i]), Arg(addresses[i]), Arg(worlds[i]),
                                 Arg(extras[i])});
  pagerFriends = Copy(friends, friendCount);
  pagerSecond = Copy(second, secondCount);
  Record("RefreshPager", Args(count, friendCount, secondCount));
}

void HeadlessFrontEnd::ListCompletions_CIO(const char* const* names, uint16_t count) {
  // Shared with CompletionChoices, so the later of the two calls wins; the recorded calls tell
  // which it was.
  completions = Copy(names, count);
  Record("ListCompletions", Args(count));
}

void HeadlessFrontEnd::CompletionChoices_CIO(const char* const* names, uint16_t count) {
  completions = Copy(names, count);
  Record("CompletionChoices", Args(count));
}

void HeadlessFrontEnd::PageSent_CIO(const char* text, uint16_t count, const char* const* names, uint8_t status,
                                    const char* reply) {
  // The names are spliced in between, so status sits at index 2 + count: with two names the order
  // is text, count, name, name, status, reply.
  std::vector<std::string> args = Args(text, count);
  for (const std::string& n : Copy(names, count)) args.push_back(n);
  args.push_back(Arg(status));
  args.push_back(Arg(reply));
  Record("PageSent", std::move(args));
}

// The file operations keep the first bytes of the file from its position (which is restored).
void HeadlessFrontEnd::KeepFileHead(const char* op, FILE* file) {
  std::string head;
  if (file) {
    // Reading moves the position, so it is noted first and put back for whoever reads the file
    // next. If ftell fails it gives -1 and there is no position to return to.
    long at = ftell(file);
    char b[64];
    size_t n = fread(b, 1, sizeof b, file);
    head.assign(b, n);
    if (at >= 0) fseek(file, at, SEEK_SET);
  }
  // Also stored for a null file, as an empty text, so the head of an earlier call does not linger.
  fileHeads[op] = head;
}

void HeadlessFrontEnd::RunFile_CIO(FILE* file, uint32_t size, uint32_t resourceId, uint8_t fileType,
                                   const char* name) {
  // Done before Record, so a hook on the operation can already read the head. The file itself is
  // recorded only as "ptr" or "null", which puts the name at index 4.
  KeepFileHead("RunFile", file);
  Record("RunFile", Args(file, size, resourceId, fileType, name));
}

void HeadlessFrontEnd::BrowseFile_CIO(FILE* file, uint32_t size, uint32_t resourceId, uint8_t fileType,
                                      const char* name, const char* options) {
  KeepFileHead("BrowseFile", file);
  Record("BrowseFile", Args(file, size, resourceId, fileType, name, options));
}

void HeadlessFrontEnd::BrowseResource_CIO(FILE* file, uint32_t size, uint32_t resourceId, uint8_t fileType,
                                          const char* name) {
  KeepFileHead("BrowseResource", file);
  Record("BrowseResource", Args(file, size, resourceId, fileType, name));
}

void HeadlessFrontEnd::OutputFile_CIO(FILE* file, uint32_t size, uint32_t resourceId, uint8_t fileType,
                                      const char* name, const char* window) {
  // Kept under the operation's own name, so the head from another file operation is not
  // overwritten.
  KeepFileHead("OutputFile", file);
  Record("OutputFile", Args(file, size, resourceId, fileType, name, window));
}

void HeadlessFrontEnd::LoadFont_CIO(FILE* file, uint32_t size, uint32_t resourceId, uint8_t fileType,
                                    const char* name) {
  KeepFileHead("LoadFont", file);
  Record("LoadFont", Args(file, size, resourceId, fileType, name));
}

}  // namespace vorntest
