// The QZS value handle and the number, string and path data.
#include "libvorn/script/qzsvalue.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "libvorn/builder/textmacros.h"
#include "libvorn/script/qzsobject.h"
#include "libvorn/script/qzsproc.h"
#include "libvorn/utils/debugio.h"

// Six significant digits, for display: 0.1 + 0.2 prints as 0.3 and 1234567 as 1.23457e+06.
// Exported source needs more digits and has its own formatting in QZSNumberData::OutputQZSCode.
void QZSFormatNumber(char* buffer, size_t size, double number) {
  snprintf(buffer, size, "%.6g", number);
}

// ---- Handle ----

QZSValue::QZSValue(const QZSValue& other) : data(other.data) {
  if (data) data->count++;
}

QZSValue::QZSValue(QZSValueData* d) : data(d) {
  if (data) data->count++;
}

QZSValue::~QZSValue() { Release(); }

QZSValue QZSValue::FromNumber(double number) { return QZSValue(new QZSNumberData(number)); }

QZSValue QZSValue::FromText(const char* text) { return QZSValue(new QZSStringData(text)); }

QZSValue QZSValue::FromBytes(const char* bytes, int n) {
  return QZSValue(new QZSStringData(bytes, n));
}

// The handle is emptied before the delete, so a destructor that reaches back to this handle finds
// it null and cannot release the data twice.
void QZSValue::Release() {
  QZSValueData* d = data;
  data = nullptr;
  if (d && --d->count <= 0) delete d;
}

void QZSValue::Assign(const QZSValue& other) { SetData(other.data); }

// The new data is counted before the old is released. In the other order, assigning a handle its
// own data, or data held alive only by the old value, would delete it first.
void QZSValue::SetData(QZSValueData* d) {
  if (d) d->count++;
  Release();
  data = d;
}

void QZSValue::AssignNumber(double number) { SetData(new QZSNumberData(number)); }

void QZSValue::AssignText(const char* text) { SetData(new QZSStringData(text)); }

// A handle is null when it has no data, but also when its data reports itself null; ReleaseIfDead
// turns the second state into the first.
bool QZSValue::IsNull() const { return !data || data->IsNull(); }

bool QZSValue::IsFalse() const { return !data || data->IsNull() || data->IsFalse(); }

int QZSValue::DataType() const { return data ? data->DataType() : kQZSNone; }

double QZSValue::ToNumber() const { return data ? data->ToNumber() : 0; }

// An empty handle gives "", yet data without raw text gives a null pointer through the base class,
// so callers must still check for null.
const char* QZSValue::RawString() const { return data ? data->RawString() : ""; }

int QZSValue::RawLength() const { return data ? data->RawLength() : 0; }

int QZSValue::Gender() const { return IsNull() ? 0 : data->Gender(); }

QZSString QZSValue::ToString() const { return data ? data->ToString() : QZSString(); }

QZSPathData* QZSValue::AsPath() const { return dynamic_cast<QZSPathData*>(data); }

QZSKernelData* QZSValue::AsKernel() const { return dynamic_cast<QZSKernelData*>(data); }

QZSProcData* QZSValue::AsProc() const { return dynamic_cast<QZSProcData*>(data); }

QZSValue QZSValue::GetMember(const QZSValue& name) const {
  if (IsNull()) return QZSValue();
  return data->GetMember(name);
}

QZSValue QZSValue::GetMember(const QZSValue& name, bool* found) const {
  if (IsNull()) {
    if (found) *found = false;
    return QZSValue();
  }
  return data->GetMember(name, found);
}

// Two live values must have the same data type: the number 1 and the text "1" differ. Null equals
// null, whether the handle is empty or its data is dead, but null does not equal 0.
bool QZSValue::Equals(const QZSValue& other) const {
  if (data == other.data) return true;
  if (data && other.data && !data->IsNull() && !other.data->IsNull())
    return data->DataType() == other.data->DataType() && data->IsEqual(other.data);
  return IsNull() && other.IsNull();
}

// Copy on write: data is shared between handles, so every in-place change goes through here first.
// Clone may answer null, as expression nodes do, which leaves this handle empty; callers therefore
// test data again.
void QZSValue::MakeUnique() {
  if (data && data->count > 1) SetData(data->Clone());
}

// An empty handle takes over the other value, sharing its data. Adding null changes nothing.
void QZSValue::AddAssign(const QZSValue& other) {
  if (!data) {
    Assign(other);
    return;
  }
  if (other.IsNull()) return;
  // The extra reference raises the count, so for a += a MakeUnique clones and the operand keeps
  // its old value while the sum is built: 5 becomes 10.
  QZSValue keep(other);  // other may be this handle
  MakeUnique();
  if (data) data->Add(keep.data);
}

// An empty handle counts as 0 here, so null - 5 is -5 and null - null is 0, while multiplying or
// dividing with a null on either side gives null.
void QZSValue::SubAssign(const QZSValue& other) {
  if (!data) AssignNumber(0);
  if (other.IsNull()) return;
  QZSValue keep(other);
  MakeUnique();
  if (data) data->Sub(keep.data);
}

void QZSValue::MultiplyAssign(const QZSValue& other) {
  if (IsNull()) return;
  if (other.IsNull()) {
    Release();
    return;
  }
  QZSValue keep(other);
  MakeUnique();
  if (data) data->Multiply(keep.data);
}

void QZSValue::DivideAssign(const QZSValue& other) {
  if (IsNull()) return;
  if (other.IsNull()) {
    Release();
    return;
  }
  QZSValue keep(other);
  MakeUnique();
  if (data) data->Divide(keep.data);
}

void QZSValue::NegateInPlace() {
  if (!data) return;
  MakeUnique();
  if (data) data->Negate();
}

// The copy shares this value's data, and AddAssign clones shared data before changing it, so
// neither operand is altered. The four functions below rely on the same rule.
QZSValue QZSValue::Sum(const QZSValue& other) const {
  QZSValue r(*this);
  r.AddAssign(other);
  return r;
}

QZSValue QZSValue::Difference(const QZSValue& other) const {
  QZSValue r(*this);
  r.SubAssign(other);
  return r;
}

QZSValue QZSValue::Product(const QZSValue& other) const {
  QZSValue r(*this);
  r.MultiplyAssign(other);
  return r;
}

QZSValue QZSValue::Quotient(const QZSValue& other) const {
  QZSValue r(*this);
  r.DivideAssign(other);
  return r;
}

QZSValue QZSValue::Negated() const {
  QZSValue r(*this);
  r.NegateInPlace();
  return r;
}

// Differs from AddAssign for dead data: a dead left side is replaced by the other value, and a
// dead right side is still passed to Add.
void QZSValue::Append(const QZSValue& other) {
  if (IsNull()) {
    Assign(other);
    return;
  }
  if (!other.data) return;
  QZSValue keep(other);
  MakeUnique();
  if (data) data->Add(keep.data);
}

void QZSValue::ReleaseIfDead() {
  if (data && data->IsNull()) Release();
}

// Data that others still hold is destructed explicitly, since Release alone would only lower its
// count. The last holder simply deletes it.
void QZSValue::Destroy() {
  if (!data) return;
  if (data->count > 1) data->QZSDestruct();
  Release();
}

void QZSValue::OutputQZSCode(std::ostream& out, int indent) const {
  if (data)
    data->OutputQZSCode(out, indent);
  else
    out << "null";
}

void QZSValue::WriteName(std::ostream& out) const {
  if (QZSStringData* s = dynamic_cast<QZSStringData*>(data)) s->WriteIdentifier(out);
}

// An empty handle compares as "". Data whose raw text is a null pointer sorts before any text, and
// two such values compare equal.
int QZSValue::CompareText(const QZSValue& a, const QZSValue& b) {
  const char* ta = a.data ? a.data->RawString() : "";
  const char* tb = b.data ? b.data->RawString() : "";
  if (!ta || !tb) return ta ? 1 : tb ? -1 : 0;
  return strcmp(ta, tb);
}

// Compares name by name, and a path that ends first sorts first: a.b comes before a.b.c.
// Separators play no part here, although IsEqual does compare them.
int QZSValue::ComparePath(const QZSValue& a, const QZSValue& b) {
  QZSPathData* pa = a.AsPath();
  QZSPathData* pb = b.AsPath();
  for (;;) {
    if (!pa || !pb) return pa ? 1 : pb ? -1 : 0;
    int c = CompareText(pa->name, pb->name);
    if (c) return c;
    pa = pa->rest.AsPath();
    pb = pb->rest.AsPath();
  }
}

// ---- Base data ----

QZSValueData::~QZSValueData() {}
bool QZSValueData::IsNull() { return false; }
bool QZSValueData::IsFalse() { return false; }
double QZSValueData::ToNumber() { return 0; }
QZSString QZSValueData::ToString() { return QZSString(); }
const char* QZSValueData::RawString() { return nullptr; }
int QZSValueData::RawLength() { return 0; }
void QZSValueData::AppendRaw(const char*, int) {}
// Arithmetic on a kind that does not override these leaves the value unchanged and reports no
// error.
void QZSValueData::Add(QZSValueData*) {}
void QZSValueData::Sub(QZSValueData*) {}
void QZSValueData::Multiply(QZSValueData*) {}
void QZSValueData::Divide(QZSValueData*) {}
void QZSValueData::Negate() {}
int QZSValueData::Gender() { return 0; }
QZSValue QZSValueData::GetMember(const QZSValue&) { return QZSValue(); }
QZSValue QZSValueData::GetMember(const QZSValue&, bool* found) {
  if (found) *found = false;
  return QZSValue();
}

// ---- Numbers ----

QZSValueData* QZSNumberData::Clone() { return new QZSNumberData(number); }

bool QZSNumberData::IsFalse() { return number == 0; }

QZSString QZSNumberData::ToString() {
  char buffer[100];
  QZSFormatNumber(buffer, sizeof buffer, number);
  return QZSString(new QZSStringData(buffer));
}

void QZSNumberData::OutputQZSCode(std::ostream& out, int) {
  // Exported text is read back later: a number keeps every bit it needs.
  char buffer[64];
  snprintf(buffer, sizeof buffer, "%.6g", number);
  // Adds digits until the text reads back as the same double: 0.1 is done at 6 digits, 1234567
  // needs 7. Seventeen are enough for any finite double; a NaN never compares equal, so the upper
  // bound is what ends its loop.
  for (int digits = 7; digits <= 17 && strtod(buffer, nullptr) != number; digits++)
    snprintf(buffer, sizeof buffer, "%.*g", digits, number);
  out << buffer;
}

// The left operand decides the kind of sum: 2 + "3" reads the text as a number and gives 5, while
// "2" + 3 formats the number and gives "23".
void QZSNumberData::Add(QZSValueData* other) { number += other->ToNumber(); }
void QZSNumberData::Sub(QZSValueData* other) { number -= other->ToNumber(); }
void QZSNumberData::Multiply(QZSValueData* other) { number *= other->ToNumber(); }
void QZSNumberData::Divide(QZSValueData* other) { number /= other->ToNumber(); }
void QZSNumberData::Negate() { number = -number; }
bool QZSNumberData::IsEqual(QZSValueData* other) { return number == other->ToNumber(); }

// ---- Strings ----

QZSStringData::QZSStringData(const char* t) : text(nullptr), length(0) {
  // The length is capped so that it and the ending zero fit in an int. A null pointer leaves text
  // null, which is distinct from an empty string.
  if (t) AppendRaw(t, static_cast<int>(strnlen(t, INT_MAX - 1)));
}

QZSStringData::QZSStringData(const char* bytes, int n) : text(nullptr), length(0) {
  if (bytes) AppendRaw(bytes, n < 0 ? 0 : n);
}

QZSStringData::~QZSStringData() { free(text); }

QZSValueData* QZSStringData::Clone() { return new QZSStringData(text, length); }

// strtod reads a leading number and ignores the rest: "12abc" gives 12 and "abc" gives 0.
double QZSStringData::ToNumber() { return text ? strtod(text, nullptr) : 0; }

QZSString QZSStringData::ToString() { return QZSString(this); }

// Builds a new block and frees the old one last, because bytes may point into this very text, as
// when a string is added to itself. On failure the text is unchanged. Appending nothing to a null
// text turns it into an empty one.
void QZSStringData::AppendRaw(const char* bytes, int n) {
  if (!bytes || n < 0) n = 0;
  // Phrased as a subtraction because length + n could overflow an int.
  if (n > INT_MAX - 1 - length) {
    ReportOutOfMemory();
    return;
  }
  char* grown = static_cast<char*>(malloc(static_cast<size_t>(length) + n + 1));
  if (!grown) {
    ReportOutOfMemory();
    return;
  }
  if (length) memcpy(grown, text, static_cast<size_t>(length));
  if (n) memcpy(grown + length, bytes, static_cast<size_t>(n));
  grown[length + n] = 0;
  free(text);
  text = grown;
  length += n;
}

void QZSStringData::Add(QZSValueData* other) {
  QZSString s = other->ToString();
  AppendRaw(s.RawString(), s.RawLength());
}

bool QZSStringData::IsEqual(QZSValueData* other) {
  const char* o = other->RawString();
  return strcmp(text ? text : "", o ? o : "") == 0;
}

void QZSStringData::OutputQZSCode(std::ostream& out, int) {
  out << '"';
  WriteSourceText(out, '"');
  if (!out.fail()) out << '"';
}

// Appends the compiled text to what the string already holds. An error message does not prevent
// that: text and message can both be delivered.
void QZSStringData::SetFromQZText(const char* qzText, QZSValue* error) {
  if (!qzText) return;
  char* compiled = nullptr;
  char* message = nullptr;
  bool copy = true;
  CompileTextMacrosCopy(qzText, &compiled, &message, true, &copy);
  if (compiled) AppendRaw(compiled, static_cast<int>(strlen(compiled)));
  if (compiled && !copy) free(compiled);
  if (message) {
    if (error) error->SetData(new QZSStringData(message));
    free(message);
  }
}

// A failed conversion is reported through the stream's failbit, which OutputQZSCode tests before
// it writes the closing quote.
void QZSStringData::WriteSourceText(std::ostream& out, char quote) {
  if (!text) return;
  const char* source = DecompileTextMacros(text, quote);
  if (!source)
    out.setstate(std::ios::failbit);
  else
    out << source;
}

void QZSStringData::WriteIdentifier(std::ostream& out) {
  if (!text) return;
  if (length > 0 && text[0] >= '0' && text[0] <= '9') out << '\\';
  for (int i = 0; i < length; i++) {
    const char c = text[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    const bool digit = c >= '0' && c <= '9';
    if (letter || (digit && i > 0)) {
      out << c;
    } else if (c == '\n') {
      out << "\\n";
    } else if (c == '\t') {
      out << "\\t";
    } else if (c == '\r') {
      out << "\\r";
    } else {
      out << '\\' << c;
    }
  }
}

// ---- Paths ----

QZSPathData::~QZSPathData() { QZSReleaseChain(rest, &QZSPathData::rest); }

// Copies one node only; the name and the remaining path stay shared with the original.
QZSValueData* QZSPathData::Clone() { return new QZSPathData(separator, name, rest); }

// Walks to the end of this path and attaches the other there. Values that are not paths are
// ignored.
void QZSPathData::Add(QZSValueData* other) {
  if (!dynamic_cast<QZSPathData*>(other)) return;
  // A path joined to itself would end in itself: it joins a copy instead.
  QZSValue tail(other == this ? other->Clone() : other);
  QZSPathData* p = this;
  for (;;) {
    if (p->rest.IsNull()) {
      p->rest.Assign(tail);
      return;
    }
    // Later nodes may be shared with other paths, so each is made unique before the walk goes
    // through it. For a.b added to itself, the cloned tail shares node b; this path gets its own
    // b, and the result is a.b.a.b without a loop.
    p->rest.MakeUnique();
    QZSPathData* next = p->rest.AsPath();
    // The path ends in a value that is not itself a path, so the tail is added to that value by
    // its own rules.
    if (!next) {
      p->rest.Append(tail);
      return;
    }
    p = next;
  }
}

// Loops instead of recursing, so a long path does not deepen the call stack. Equals is called only
// where a side stops being a path or both share the same remaining data, and there it cannot come
// back here.
bool QZSPathData::IsEqual(QZSValueData* other) {
  QZSPathData* a = this;
  QZSValueData* b = other;
  for (;;) {
    QZSPathData* pb = dynamic_cast<QZSPathData*>(b);
    if (!pb || a->separator != pb->separator || !a->name.Equals(pb->name)) return false;
    QZSPathData* ra = a->rest.AsPath();
    QZSPathData* rb = pb->rest.AsPath();
    if (!ra || !rb || a->rest.data == pb->rest.data) return a->rest.Equals(pb->rest);
    a = ra;
    b = rb;
  }
}

// A separator of 0 means none is written. A last part that is not a path writes itself in its own
// source form.
void QZSPathData::OutputQZSCode(std::ostream& out, int indent) {
  QZSPathData* p = this;
  for (;;) {
    if (p->separator) out << static_cast<char>(p->separator);
    if (QZSStringData* s = dynamic_cast<QZSStringData*>(p->name.data))
      if (!s->IsNull()) s->WriteIdentifier(out);
    if (p->rest.IsNull()) return;
    QZSPathData* next = p->rest.AsPath();
    if (!next) {
      p->rest.OutputQZSCode(out, indent);
      return;
    }
    p = next;
  }
}

QZSString QZSPathData::ToText() {
  std::ostringstream out;
  OutputQZSCode(out, 0);
  const std::string s = out.str();
  return QZSString(new QZSStringData(s.data(), static_cast<int>(s.size())));
}
