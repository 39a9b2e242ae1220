/*
 * Keeps the console's questions in one linked queue, of which only the head is shown, either by a
 * front end dialog or by the console's prompt-answer state. ConsoleAddPrompt appends a record, and
 * ConsoleAnswerPrompt checks what was typed for the head and then sends it, hands it to the
 * command parser or gives it to the record's callback. Records share the console state to return
 * to once the queue is empty. The later functions build the client's own questions on this queue,
 * and the last ones keep the lists of friends and known names.
 */
#include "libvorn/client/prompts.h"

#include "libvorn/client/client_services.h"
#include "libvorn/client/clientstate.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/frontend.h"
#include "libvorn/client/csend.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "libvorn/client/clink.h"
#include "libvorn/client/console.h"
#include "libvorn/client/hublink.h"
#include "libvorn/client/keystore.h"
#include "libvorn/net/netmsg.h"
#include "libvorn/net/keyfile.h"
#include "libvorn/utils/cmdwords.h"
#include "libvorn/utils/cstr.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/debugio.h"
#include "libvorn/utils/paths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/url.h"

namespace {

// Owns its records; the head is the prompt being asked, and new ones go to the tail.
ConsolePrompt* queue = nullptr;
// Both lists own strdup copies of their names.
std::vector<char*> friends;
std::vector<char*> knownNames;
// The key name last given to ConsolePageKey, owned here; it outlives a single page so that the
// next can go to the same key.
char* pageTarget = nullptr;

const char* const kYesNo[2] = {"Yes", "No"};
constexpr uint8_t kQuestionFlags = 0x71;   // echo, bit 4, alert, must be a choice

char* Copy(const char* text) { return strdup(text ? text : ""); }

// Decides how FreePrompt releases the texts: a prompt that does not echo counts as secret even
// when its type has no password bit.
bool IsSecret(const ConsolePrompt* p) { return !p->echo || (p->argType & kPromptPassword); }

// The head leaves the queue; the next prompt is shown, or the console returns to the state the
// removed prompt saved.
void RemoveHead() {
  ConsolePrompt* head = queue;
  if (!head) return;
  queue = head->next;
  // Read before FreePrompt, which deletes the record.
  uint32_t saved = head->savedState;
  FreePrompt(head);
  // While prompts remain the console is not switched back. The saved state is restored only if the
  // console is still in the answer state, so a change made meanwhile is kept.
  if (queue) {
    ConsoleShowHeadPrompt();
  } else if (ConsoleState == kConsolePromptAnswer) {
    ConsoleSetState(saved);
  }
}

// Unlinks and frees every prompt the test accepts; the head's removal cancels its dialog.
template <class Test>
void DropMatching(Test test) {
  ConsolePrompt* oldHead = queue;
  bool headDropped = false;
  uint32_t headSaved = 0;
  // p points at the link to the current record, not at the record, so unlinking the head needs no
  // special case and p stays put after a removal.
  for (ConsolePrompt** p = &queue; *p;) {
    ConsolePrompt* r = *p;
    if (!test(r)) {
      p = &r->next;
      continue;
    }
    *p = r->next;
    if (r == oldHead) {
      headDropped = true;
      headSaved = r->savedState;
    }
    FreePrompt(r);
  }
  // The dialog and the console state belong to the head alone, so dropping a record further back
  // touches neither. The state is restored before the next head is shown, because showing it may
  // enter the answer state again.
  if (headDropped) {
    FrontEndCancelPrompt();
    if (ConsoleState == kConsolePromptAnswer) ConsoleSetState(headSaved);
  }
  // An unchanged head is already on show and is not asked a second time.
  if (queue && queue != oldHead) ConsoleShowHeadPrompt();
}

bool IsYes(const char* answer) { return answer && MatchCommandPatternTail(answer, "yes"); }

}  // namespace

// ---- The queue ----

void FreePrompt(ConsolePrompt* p) {
  if (!p) return;
  bool secret = IsSecret(p);
  free(p->title);
  free(p->message);
  if (secret) {
    FreeSecret(p->defaultAnswer);
    FreeSecret(p->multiLine);
  } else {
    free(p->defaultAnswer);
    free(p->multiLine);
  }
  FreeSecret(p->firstEntry);
  // Runs only for a record dropped without its callback; ConsoleAnswerPrompt clears freeUserData
  // before it removes an answered prompt.
  if (p->freeUserData && p->userData) p->freeUserData(p->userData);
  for (uint16_t i = 0; i < p->choiceCount; ++i) free(p->choices[i]);
  free(p->choices);
  p->argList.Free();
  delete p;
}

// Builds a record that owns copies of its texts and choices, queues it, and shows it if it is
// alone. userData is stored as the bare pointer, and a caller that wants it freed with an
// unanswered prompt sets freeUserData on the returned record.
ConsolePrompt* ConsoleAddPrompt(const char* title, const char* message, const char* const* choices,
                                uint16_t choiceCount, const char* defaultAnswer, uint8_t flags,
                                PromptCallback callback, void* userData, bool fromServer,
                                uint32_t promptId, const PromptArgDefinition* argDefinition) {
  ConsolePrompt* p = new ConsolePrompt{};
  p->title = Copy(title);
  p->message = Copy(message);
  p->echo = flags & kPromptEcho ? 1 : 0;
  p->isMultiLine = flags & kPromptMultiLine ? 1 : 0;
  p->verifyTwice = flags & kPromptVerifyTwice ? 1 : 0;
  p->flags = flags;
  p->fromServer = fromServer;
  // A server's prompt normally has its answer parsed as command input; a server's alert has it
  // sent by message instead. A local prompt does neither and depends on its callback.
  p->parsesAnswer = fromServer;
  if (flags & kPromptAlert) {
    p->sendsAnswer = fromServer;
    p->parsesAnswer = 0;
  }
  if (argDefinition) {
    p->argType = argDefinition->types;
    p->argRange = argDefinition->range;
    p->argListKind = argDefinition->listKind;
    p->argExtra = argDefinition->extra;
    if (p->argType & kPromptMessage) p->isMultiLine = 1;
    if (p->argType & kPromptPassword) p->echo = 0;
  } else {
    // Without a definition the type follows from the form: several lines make a message, choices
    // accept anything, an echoed line is text, and a hidden one is a password.
    p->argType = p->isMultiLine ? kPromptMessage : choiceCount ? kPromptAnything : p->echo ? kPromptText : kPromptPassword;
  }
  // Types in this mask keep the default as given; for others it is written as a command word, the
  // form in which an answer is typed. Without a default the field holds an empty text.
  if ((p->argType & 0x2081c) && defaultAnswer && *defaultAnswer) {
    p->defaultAnswer = Copy(defaultAnswer);
  } else {
    char* buffer = nullptr;
    uint16_t capacity = 0, length = 0;
    if (defaultAnswer && *defaultAnswer) AppendCommandWord(&buffer, &capacity, &length, defaultAnswer);
    p->defaultAnswer = buffer ? buffer : Copy("");
  }
  p->argList.Init();
  // The prompt is described as a command with a single argument, which HeadPromptArgs hands out.
  p->argList.Resize(1);
  if (p->argList.count == 1) {
    p->argList.args[0].types = p->argType;
    p->argList.args[0].option1 = p->argRange;
    p->argList.args[0].option2 = p->argListKind;
  }
  if (choiceCount) {
    p->choices = static_cast<char**>(calloc(choiceCount, sizeof(char*)));
    if (p->choices) {
      // Set only once the array exists, so the loop in FreePrompt and the choice test in
      // ConsoleAnswerPrompt never index a missing array.
      p->choiceCount = choiceCount;
      for (uint16_t i = 0; i < choiceCount; ++i) p->choices[i] = Copy(choices[i]);
    }
  }
  p->promptId = promptId;
  p->callback = callback;
  p->userData = userData;
  // With a prompt already queued, ConsoleState may be the answer state itself. Taking the head's
  // saved state instead carries the state from before the first prompt through the whole queue.
  p->savedState = queue ? queue->savedState : ConsoleState;
  ConsolePrompt** tail = &queue;
  while (*tail) tail = &(*tail)->next;
  *tail = p;
  // Only a prompt that found the queue empty is shown now; others wait for RemoveHead or
  // DropMatching.
  if (queue == p) ConsoleShowHeadPrompt();
  return p;
}

ConsolePrompt* ConsoleAlertPrompt(const char* message, const char* title, const char* const* choices,
                                  uint16_t choiceCount, uint32_t promptId) {
  static const char* const kOk[1] = {"OK"};
  if (!choices || !choiceCount) {
    choices = kOk;
    choiceCount = 1;
  }
  while (choiceCount > 1 && (!choices[choiceCount - 1] || !*choices[choiceCount - 1])) --choiceCount;
  const char* defaultAnswer = nullptr;
  // Trailing empty choices were trimmed above, down to one: "Yes", "No", "" becomes two choices.
  // If the one left is empty too, the alert has no choices and no default, and the must-choose
  // test is skipped for it.
  if (!choices[choiceCount - 1] || !*choices[choiceCount - 1])
    choiceCount = 0;
  else
    defaultAnswer = choices[0];
  // An id that is negative as a signed number marks a local alert, whose answer is not sent to the
  // server.
  return ConsoleAddPrompt(title, message, choices, choiceCount, defaultAnswer, 0x71, nullptr, nullptr,
                          (int32_t)promptId >= 0, promptId, nullptr);
}

// The prompt counts as the server's, so the answer goes through the command parser and no callback
// is needed.
ConsolePrompt* ConsoleInputPrompt(const char* title, const char* message, const char* defaultAnswer,
                                  uint32_t promptId, const PromptArgDefinition* argDefinition) {
  return ConsoleAddPrompt(title, message, nullptr, 0, defaultAnswer, 0x11, nullptr, nullptr, true,
                          promptId, argDefinition);
}

ConsolePrompt* ConsoleLocalPrompt(const char* title, const char* message, const char* const* choices,
                                  uint16_t choiceCount, const char* defaultAnswer, uint8_t flags,
                                  PromptCallback callback, void* userData) {
  // The id 0xFFFFFFFF is the one shared by local prompts, so it does not tell one of them from
  // another.
  return ConsoleAddPrompt(title, message, choices, choiceCount, defaultAnswer, flags, callback,
                          userData, false, 0xFFFFFFFFu, nullptr);
}

void ConsoleShowHeadPrompt() {
  ConsolePrompt* p = queue;
  if (!p) return;
  // A command prompt skips the dialogs and is asked in the console. For the others the alert flag
  // is tested before the type, and the optional bit is masked off so that the comparisons see the
  // bare type.
  if (!(p->argType & kPromptCommand)) {
    const char* prefix = ".prompt ";
    uint8_t optional = p->argType & kPromptOptional ? 1 : 0;
    uint32_t t = p->argType & ~(uint32_t)kPromptOptional;
    bool shown;
    if (p->flags & kPromptAlert)
      shown = FrontEndPromptAlert(prefix, p->title, p->defaultAnswer, p->message, 0);
    else if (t == kPromptMessage)
      shown = FrontEndPromptMessage(prefix, p->title, p->defaultAnswer, p->message, optional);
    else if (t == kPromptText)
      shown = FrontEndPromptText(prefix, p->title, p->defaultAnswer, p->message, optional);
    else if (t == kPromptPassword)
      shown = FrontEndPromptPassword(prefix, p->title, p->defaultAnswer, p->message, optional);
    else if (t == kPromptNumber)
      shown = FrontEndPromptNumber(prefix, p->title, p->defaultAnswer, p->message, optional, 0, 0);
    else if (t == kPromptColor)
      shown = FrontEndPromptColor(prefix, p->title, p->defaultAnswer, p->message, optional);
    else if ((t & (kPromptFile | kPromptIcon | kPromptSound)) && !(t & ~0x690u))
      shown = FrontEndPromptFile(prefix, p->title, p->defaultAnswer, p->message, optional,
                                 (t & kPromptIcon) ? 1 : 0, (t & kPromptSound) ? 1 : 0,
                                 (t & kPromptFile) ? 1 : 0);
    else
      shown = FrontEndPromptValue(prefix, p->title, p->defaultAnswer, p->message, optional);
    // A front end that shows no dialog returns false, and the question falls through to the
    // console.
    if (shown) return;
  }
  // The table row is shared by all prompts, so it is rewritten for this one before the state is
  // entered.
  ConsoleStateTable[kConsolePromptAnswer].noContext = p->flags & kPromptAlert ? 0 : 1;
  ConsoleSetState(kConsolePromptAnswer);
}

// Handles one entry for the head prompt. It returns false only when a multi-line answer ends with
// nothing collected; true covers a finished answer as well as a request for more lines, a repeat
// or a valid choice.
bool ConsoleAnswerPrompt(const char* typed, int option) {
  ConsolePrompt* p = queue;
  if (!p) return true;
  std::string answer = typed ? typed : "";
  uint32_t t = p->argType & ~(uint32_t)kPromptOptional;
  // An answer bound for the parser keeps its command-word form, since the parser reads it as such;
  // otherwise the plain text is wanted.
  if ((t == kPromptText || t == kPromptMessage || t == kPromptColor) && !p->parsesAnswer) {
    char* plain = UnescapeCommandWord(answer.c_str());
    if (plain) {
      answer = plain;
      free(plain);
    }
  }
  if (p->isMultiLine) {
    // A single non-empty line is added to the collection and more are awaited. A blank line, or a
    // text that already holds line breaks, finishes it: "a", "b" and a blank line give "a\nb\n".
    if (!answer.empty() && answer.find('\n') == std::string::npos) {
      if (!p->multiLine) ClientPrintf("Continue entering lines of text or a blank line to finish.\n");
      std::string collected = (p->multiLine ? p->multiLine : "") + answer + "\n";
      free(p->multiLine);
      p->multiLine = strdup(collected.c_str());
      return true;
    }
    std::string collected = (p->multiLine ? p->multiLine : "") + answer;
    if (collected.empty()) return false;
    answer = collected;
  }
  if (p->verifyTwice) {
    if (!p->firstEntry) {
      p->firstEntry = strdup(answer.c_str());
      ClientPrintf("Repeat entry to verify.\n");
      return true;
    }
    bool same = answer == p->firstEntry;
    // The first entry is dropped whether or not the two agree, so after a mismatch the next entry
    // counts as a first one again.
    FreeSecret(p->firstEntry);
    p->firstEntry = nullptr;
    if (!same) {
      ClientPrintf("Entry does not match.  Try again.\n");
      return true;
    }
  }
  if ((p->flags & kPromptMustChoose) && p->choiceCount) {
    // An exact match wins over one that differs only in case: typing "OK" for the choices "ok" and
    // "OK" picks the second. A loose match is replaced by the choice's own spelling, so "yes"
    // becomes "Yes".
    int exact = -1, loose = -1;
    for (uint16_t i = 0; i < p->choiceCount; ++i) {
      if (exact < 0 && answer == p->choices[i]) exact = i;
      if (loose < 0 && !strcasecmp(answer.c_str(), p->choices[i])) loose = i;
    }
    if (exact < 0 && loose < 0) {
      ClientPrintf("Invalid entry: %s\n", answer.c_str());
      return true;
    }
    if (exact < 0) answer = p->choices[loose];
  }
  if (p->flags & kPromptPasswordCheck) {
    UserKeyStore& keys = TheKeyStore();
    // With currentKey at 0xFFFF nothing matches, and the answer is "n".
    bool match = keys.currentKey != 0xFFFF && StringHash32(answer.c_str()) == keys.keyText.passwordKey;
    // The typed password is wiped before "y" or "n" takes its place, so what is sent or passed on
    // from here is only the outcome.
    explicit_bzero(answer.data(), answer.size());
    answer = match ? "y" : "n";
  }
  if (p->parsesAnswer) {
    // The prompt stays until the parser's command arrives.
    ConsolePromptInput(answer.c_str(), p->promptId);
    (void)option;
    return true;
  }
  if (p->sendsAnswer) ClientSendPromptText(p->promptId, answer.c_str());
  // The callback and its data are copied out because RemoveHead deletes the record.
  PromptCallback callback = p->callback;
  void* userData = p->userData;
  p->freeUserData = nullptr;   // the callback takes the data
  // The prompt leaves the queue before the callback runs, so a callback that asks again, as
  // PageAnswer does, does not queue its question behind the one just answered.
  RemoveHead();
  if (callback) callback(answer.c_str(), userData);
  explicit_bzero(answer.data(), answer.size());
  return true;
}

// Finishes a prompt whose answer went to the parser. Only the head can be finished this way; an id
// that is not the head's is logged and changes nothing.
void RemoveServerPrompt(uint32_t promptId) {
  if (!queue || queue->promptId != promptId) {
    BugPrintf("Unexpected call to RemoveServerPrompt(%ld)\n", (long)(int32_t)promptId);
    return;
  }
  RemoveHead();
}

void ConsoleDropPrompts(uint32_t promptId, bool sentByMessage) {
  DropMatching([&](ConsolePrompt* r) {
    // sentByMessage tells apart two kinds of server prompt that may carry the same id: alerts,
    // answered by message, and input prompts, answered through the parser.
    return r->promptId == promptId && (sentByMessage ? r->sendsAnswer : r->parsesAnswer);
  });
}

void ConsoleDropServerPrompts() {
  DropMatching([](ConsolePrompt* r) { return r->fromServer != 0; });
}

// The end of a world's connection: every queued prompt goes with it, the client's own questions
// too (their answers would act on a world that is gone). Each record takes its pending texts
// along: the default answer, the lines of a multi-line answer and the first entry of an answer
// typed twice, the secret ones wiped.
void ConsoleFreePendingPrompts() {
  DropMatching([](ConsolePrompt*) { return true; });
}

// Every record is changed, since the one removed last supplies the state and later prompts copy
// the head's.
void SetAllPromptsSavedState(uint32_t state) {
  for (ConsolePrompt* p = queue; p; p = p->next) p->savedState = state;
}

// Frees the queue without callbacks, without cancelling a dialog and without restoring the console
// state, unlike the functions built on DropMatching.
void ClearPromptQueue() {
  while (queue) {
    ConsolePrompt* p = queue;
    queue = p->next;
    FreePrompt(p);
  }
  free(pageTarget);
  pageTarget = nullptr;
}

void ConsolePromptInput(const char* line, uint32_t promptId) {
  RunCommandWith(line, MakeClientValue(kCvPrompt, promptId), false, false);
}

ConsolePrompt* HeadPrompt() { return queue; }
// Points into the head record, so it holds only until that prompt is removed.
const CommandArgList* HeadPromptArgs() { return queue ? &queue->argList : nullptr; }
const char* HeadPromptTitle() { return queue ? queue->title : ""; }
uint8_t HeadPromptEcho() { return queue && queue->echo ? 1 : 0; }
const char* HeadPromptMessage() { return queue ? queue->message : ""; }
// Null means that no prompt is queued; a queued prompt without a default gives an empty text.
const char* ServerPromptText() { return queue ? queue->defaultAnswer : nullptr; }

// ---- Questions ----

namespace {

// Looks at both settings, so one yes settles both although ConsolePublicize asks only about the
// first it finds off. A pager that was off becomes "private", not fully on.
void PublicizeAnswer(const char* answer, void*) {
  if (!answer || strcasecmp(answer, "Yes")) return;
  if (!strcasecmp(GetConfigValue("pager", "on", kConfigPager), "off"))
    SetConfigValue("pager", "private", kConfigPager);
  if (!strcasecmp(GetConfigValue("report-location", "on", kConfigPager), "off"))
    SetConfigValue("report-location", "on", kConfigPager);
  SaveConfig();
}

void OpenFileAnswer(const char* answer, void* transfer) {
  ClientAcceptDownload(IsYes(answer), static_cast<FileSender*>(transfer));
}

void DownloadAnswer(const char* answer, void* transfer) {
  ClientSaveDownloadTo(answer, static_cast<FileSender*>(transfer));
}

void AcceptUrlAnswer(const char* answer, void* data) {
  char* address = static_cast<char*>(data);
  if (IsYes(answer)) ConsoleOpenUrl(address, 0);
  // The copy made by ConsoleAcceptUrl belongs to this callback once the question is answered,
  // whichever way.
  free(address);
}

void RetainKeyAnswer(const char* answer, void*) {
  // Only an explicit no has the key removed on close; another answer leaves the setting alone.
  if (answer && MatchCommandPatternTail(answer, "no")) TheKeyStore().SetRemoveOnClose(true);
}

void PageAnswer(const char* answer, void*);

void AskPage(const char* defaultAnswer) {
  ConsoleLocalPrompt("message", "Enter a short message.", nullptr, 0, defaultAnswer, 1, PageAnswer, nullptr);
}

void PageAnswer(const char* answer, void*) {
  // The target and the open key are checked again here, because either may have changed while the
  // question waited.
  if (!answer || !*answer || !pageTarget || OpenKeyHubUserId() == 0xFFFFFFFFu) return;
  char* compiled = nullptr;
  char* error = nullptr;
  if (ClientCompileText(answer, &compiled, &error)) {
    HubLinkPage(pageTarget, compiled);
  } else {
    ClientPrintf("%s\n", error ? error : "");
    // Asks again with the rejected text as the default, so that it can be corrected rather than
    // retyped.
    AskPage(answer);
  }
  free(compiled);
  free(error);
}

// What a page waiting for confirmation needs: the record to send, and the number by which the
// world knows the request.
struct PageRecordQuestion {
  PageRecord record;
  uint32_t data;
};

void ConfirmMessageAnswer(const char* answer, void* data) {
  PageRecordQuestion* q = static_cast<PageRecordQuestion*>(data);
  bool sent = false;
  // Anything but a no sends the message.
  if (!(answer && MatchCommandPatternTail(answer, "no"))) {
    if (HubLinkIsPagerEnabled()) {
      // The world hears the page's outcome from its completion.
      q->record.request = (int32_t)q->data;
      sent = HubLinkSendPageRecord(&q->record);
    } else if (!strcasecmp(GetConfigValue("pager", "on", kConfigPager), "off")) {
      ClientPrintf("You must turn your pager on first.\n");
    } else {
      ClientPrintf("You are not able to send pages at this time.\n");
    }
  }
  // A page that was declined or could not be sent is reported at once with 0xFFFF, since no
  // completion will follow for it.
  if (!sent) ClientSendMessage95(0xFFFF, q->data);
  FreePageRecord(&q->record);
  delete q;
}

}  // namespace

void ConsolePublicize(bool on) {
  MWGlobalCon* c = CurrentConnection;
  // Set at once, before the question is asked and whatever the answer; the questions only concern
  // the settings that publicity needs.
  if (c) c->publicity = on ? 1 : 0;
  if (!on) return;
  if (!strcasecmp(GetConfigValue("pager", "on", kConfigPager), "off"))
    ConsoleLocalPrompt("Activate Pager?",
                       "You must have your pager turned on in order to publicize live games.  Would "
                       "you like to turn it on now?",
                       kYesNo, 2, "Yes", kQuestionFlags, PublicizeAnswer, nullptr);
  else if (!strcasecmp(GetConfigValue("report-location", "on", kConfigPager), "off"))
    ConsoleLocalPrompt("Activate Locator?",
                       "You must have your location reporter turned on in order to publicize live "
                       "games.  Would you like to turn it on now?",
                       kYesNo, 2, "Yes", kQuestionFlags, PublicizeAnswer, nullptr);
}

void ConsoleQueryOpenFile(const char* name, uint32_t size, FileSender* transfer) {
  // The front end may take over the question with its own dialog; the console asks only if it does
  // not. The other file and address questions follow the same pattern.
  if (FrontEndConfirmOpenFile(name, size, transfer)) return;
  StringEditor question;
  question.Format("Open %.70s (%lu bytes)?", name ? name : "", (unsigned long)size);
  static const char* const kYes[2] = {"yes", "no"};
  ConsoleLocalPrompt(question.Terminate(), question.Terminate(), kYes, 2, "yes", kQuestionFlags,
                     OpenFileAnswer, transfer);
}

void ConsoleQueryDownload(const char* name, uint32_t size, FileSender* transfer) {
  if (FrontEndConfirmDownload(name, size, transfer)) return;
  StringEditor question;
  question.Format("Download %.70s (%lu bytes)", name ? name : "", (unsigned long)size);
  // Only the file-name part is offered: a server's path must not pick where the file lands.
  const char* base = name ? PathFileName(name) : "";
  // Names that stand for a directory are not offered as a file name; the default is then empty.
  if (!base || !strcmp(base, ".") || !strcmp(base, "..")) base = "";
  ConsoleLocalPrompt(question.Terminate(), question.Terminate(), nullptr, 0, base, 1, DownloadAnswer,
                     transfer);
}

void ConsoleAcceptUrl(const char* address) {
  if (!address) return;
  Url u;
  bool parsed = u.Parse(address);
  // A world file, or a world address without a port, is confirmed whatever the setting says. Other
  // addresses, including ones that do not parse, open directly unless "query-links" is on.
  bool asks = parsed && (u.type == kUrlWorldFile || (u.type == kUrlWorld && !(u.port && *u.port)));
  if (!asks && strcasecmp(GetConfigValue("query-links", "off", kConfigMirrowen), "on")) {
    ConsoleOpenUrl(address, 0);
    return;
  }
  if (FrontEndConfirmUrl(address)) return;
  StringEditor question;
  question.Format("Accept URL (%s)?", address);
  static const char* const kYes[2] = {"yes", "no"};
  ConsolePrompt* p = ConsoleLocalPrompt(question.Terminate(), question.Terminate(), kYes, 2, "yes",
                                        kQuestionFlags, AcceptUrlAnswer, strdup(address));
  // Covers a question dropped without an answer; an answered one leaves the copy to
  // AcceptUrlAnswer.
  p->freeUserData = free;
}

void ConsoleAskRetainKey(bool on) {
  UserKeyStore& keys = TheKeyStore();
  if (!on) {
    keys.SetRemoveOnClose(false);
    return;
  }
  // Removal has already been chosen, so the question is not asked again.
  if (keys.removeOnClose) return;
  static const char* const kYes[2] = {"yes", "no"};
  ConsoleLocalPrompt("Retain local key for offline use?",
                     "Answer yes if you want to keep a copy of your key in the file key.txt for "
                     "offline use.",
                     kYes, 2, "yes", kQuestionFlags, RetainKeyAnswer, nullptr);
}

void ConsolePageKey(const char* name) {
  if (!HubLinkIsPagerEnabled()) {
    ClientPrintf("You must turn your pager on first.\n");
    return;
  }
  // Without a name the previous target is used again, and only if there is none is a name asked
  // for.
  if (name && *name) {
    free(pageTarget);
    pageTarget = strdup(name);
  }
  if (!pageTarget) {
    ClientPrintf("Please specify a key name to page.\n");
    return;
  }
  AskPage("");
}

void ConsoleConfirmMessage(const char* text, const char* const* recipients, uint16_t count,
                           bool summon, bool email, const char* subject, uint32_t data) {
  std::vector<std::string> names, canonical;
  for (uint16_t i = 0; i < count; ++i) {
    std::string form = recipients[i] ? recipients[i] : "";
    std::string key = form;
    CanonicalKeyName(key.data());
    // CanonicalKeyName works in place and may shorten the text, so the string is cut at the new
    // terminator; otherwise leftover characters would make equal names compare as different.
    key.resize(strlen(key.c_str()));
    bool repeat = false;
    for (const std::string& k : canonical) repeat = repeat || k == key;
    // Recipients are compared in canonical form, but the first form given is what is shown and
    // sent to.
    if (repeat) continue;
    canonical.push_back(key);
    names.push_back(form);
  }
  std::string question = std::string("Send the following ") + (email ? "email" : summon ? "summon" : "page") + " to ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) question += ", ";
    // Three names read "A, B, and C".
    if (i + 1 == names.size() && names.size() > 1) question += "and ";
    question += names[i];
  }
  question += "?\n\n";
  if (subject && *subject) question += std::string("Subject: ") + subject + "\n";
  question += text ? text : "";
  PageRecordQuestion* q = new PageRecordQuestion{};
  std::vector<const char*> list;
  // The pointers are taken only after names is complete, because a growing vector may move its
  // strings.
  for (const std::string& n : names) list.push_back(n.c_str());
  MWGlobalCon* c = CurrentConnection;
  InitPageRecord(&q->record, text, list.data(), (uint16_t)list.size(), summon, email, subject,
                    c ? c->LocationText() : nullptr);
  q->data = data;
  ConsolePrompt* p = ConsoleLocalPrompt("Send Message?", question.c_str(), kYesNo, 2, "", kQuestionFlags,
                                        ConfirmMessageAnswer, q);
  // Used when the prompt is dropped unanswered; otherwise ConfirmMessageAnswer frees the same two
  // parts.
  p->freeUserData = [](void* data) {
    PageRecordQuestion* unanswered = static_cast<PageRecordQuestion*>(data);
    FreePageRecord(&unanswered->record);
    delete unanswered;
  };
}

// ---- Friends and known names ----

void AddKnownName(const char* name) {
  // Known names must match exactly to count as repeated, while AddFriend compares by command
  // pattern.
  if (!name) return;
  for (char* n : knownNames)
    if (!strcmp(n, name)) return;
  knownNames.push_back(strdup(name));
}

void AddFriend(const char* name) {
  if (!name) return;
  for (char* f : friends)
    if (MatchCommandPatternTail(name, f)) return;
  friends.push_back(strdup(name));
  // RemoveFriend does not undo this: a removed friend remains a known name.
  AddKnownName(name);
}

void RemoveFriend(const char* name) {
  for (size_t i = friends.size(); i-- > 0;) {
    if ((name && MatchCommandPatternTail(name, friends[i])) || !StrCmpNull(name, friends[i])) {
      free(friends[i]);
      // The last name fills the gap, so the order is not kept and indexes given to FriendName
      // shift: removing A from A, B, C leaves C, B.
      friends[i] = friends.back();
      friends.pop_back();
      return;
    }
  }
  ClientPrintStatus("No such friend '%s'.\n", name ? name : "");
}

void FreeFriends() {
  for (char* f : friends) free(f);
  friends.clear();
}

void FreeKnownNames() {
  for (char* n : knownNames) free(n);
  knownNames.clear();
}

uint16_t FriendCount() { return (uint16_t)friends.size(); }
// An index past the end gives null, so a caller may also walk the list until null.
const char* FriendName(uint16_t i) { return i < friends.size() ? friends[i] : nullptr; }
uint16_t KnownNameCount() { return (uint16_t)knownNames.size(); }
const char* KnownName(uint16_t i) { return i < knownNames.size() ? knownNames[i] : nullptr; }
