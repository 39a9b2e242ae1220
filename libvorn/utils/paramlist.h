// Ordered name/value lists read from query strings, form bodies, cookies and the hub's parameter
// texts, and written back as form-encoded queries; beside them the HTML character-entity decoder
// and three encoders that answer in a reused buffer. Used by URLs, CGI requests, hub replies,
// downloads and the HTML reader.
#pragma once

#include <cstdint>

// Pairs are kept as they came (names may repeat); lookups ignore case and find the first pair.
// The list owns every name and value (malloc'ed). An absent value is the empty text.
class ParamList {
public:
  ParamList();
  ~ParamList();
  ParamList(const ParamList&) = delete;
  ParamList& operator=(const ParamList&) = delete;

  // Appends the pairs of text (null counts as empty), URL-decoding names and values; answers how
  // many were added. Never fails: any text yields pairs.
  //   mode 0: pairs separated by '&' or ';'
  //   mode 1: by ';' only ('&' is part of a value), blanks after ';' skipped
  //   mode 2: as mode 1, and '"' is dropped from values (cookie and header parameters)
  int Parse(const char* text, int mode);
  int ParseUrlParams(const char* text) { return Parse(text, 0); }
  int ParseSemicolonParams(const char* text) { return Parse(text, 1); }
  int ParseCookieParams(const char* text) { return Parse(text, 2); }
  int ParseHeaderParams(const char* text) { return Parse(text, 2); }

  // The first value of name (owned by the list, valid until it changes), else def.
  const char* Get(const char* name, const char* def) const;
  // The first value as an integer: hexadecimal after "0x", else decimal; def when absent or not
  // beginning with a number.
  int GetInt(const char* name, int def) const;
  // The first value read as hexadecimal after "0x", else unsigned decimal; *out is untouched
  // when there is no such pair or no number.
  void ScanNumber(const char* name, unsigned long* out) const;
  // Every value of name read as ScanNumber does, then a 0; malloc'ed (caller frees), null when
  // the name is absent or memory is short.
  unsigned long* GetNumberList(const char* name) const;
  // Pointers to every value of name (owned by the list), then a null; the array is malloc'ed
  // (caller frees), null when the name is absent or memory is short.
  const char** GetValueList(const char* name) const;
  // initial OR'ed with every value of name read as a C integer literal.
  int GetOrFlags(const char* name, int initial) const;

  // Sets the first pair of name (in place when the old value is long enough), else appends one;
  // a null value removes every pair of name.
  void Set(const char* name, const char* value);
  void SetInt(const char* name, unsigned long n);
  // Removes every pair of name, keeping the order of the rest.
  void Remove(const char* name);
  // "name=value&name..." form-encoded; a pair with an empty value is its name alone. Malloc'ed
  // (caller frees); null only when memory is short.
  char* ToQueryText() const;
  // Frees every pair and both arrays; the list is empty again.
  void Clear();

  char** names;
  char** values;
  int32_t count;

private:
  bool AddPair(const char* name, const char* value);
};

// Decodes the entity that starts at at ('&'). Answers its character code and sets *end after it;
// 0 with *end = at when nothing is recognised. A name with ';' that no entity bears answers 0
// with *end after the ';'. Codes above 255 come from numeric entities.
int DecodeHtmlEntity(const char* at, const char** end);
// A malloc'ed copy (caller frees) with every entity of code 1..255 replaced by its byte; others
// stay as text. Null for null or when memory is short.
char* DecodeHtmlEntities(const char* text);
// The same into a kept result, valid until the next call.
const char* DecodeHtmlEntitiesStatic(const char* text);
inline const char* HtmlDecode(const char* text) { return DecodeHtmlEntitiesStatic(text); }

// The text escaped by StringEditor::AppendHtmlEscaped (at most n input bytes, negative for all),
// AppendFormEncoded and AppendJsEscaped. Each answers one reused buffer, valid until its next
// call; "" when the buffer could not grow.
const char* HtmlEscapeStatic(const char* text, int n);
const char* FormEncodeStatic(const char* text);
const char* JsEscapeStatic(const char* text, bool htmlQuotes);
