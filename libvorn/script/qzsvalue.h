// QZS values: a small handle (QZSValue) to reference-counted value data, and the plain data kinds
// (numbers, strings, paths). Copying a handle shares the data; every in-place change first makes
// the handle's data its own (copy-on-write), so a change through one handle is never seen through
// another, except QZSDestruct, which empties data for all its holders. Objects, kernels, the
// parser, procedures and the executor (qzsobject.h, qzsparser.h, qzsproc.h, qzsexec.h) are
// further data kinds. The world interpreter holds QZS values through the same handle.
#pragma once

#include <cstdint>
#include <ostream>

class QZSValueData;
class QZSPathData;
class QZSKernelData;
class QZSProcData;
class QZSString;

// Data type codes of a value.
enum QZSDataType : int {
  kQZSNone = 0,
  kQZSNumber = 1,
  kQZSString = 2,
  kQZSPath = 3,
  kQZSObject = 4,      // every object class: plain objects, kernels, parsers, procedures, executors
  kQZSExpression = 5,
};

class QZSValue {
public:
  QZSValue() : data(nullptr) {}
  QZSValue(const QZSValue& other);
  // Takes the data (count + 1); null gives the null value.
  explicit QZSValue(QZSValueData* d);
  QZSValue& operator=(const QZSValue& other) {
    Assign(other);
    return *this;
  }
  virtual ~QZSValue();

  static QZSValue FromNumber(double number);
  // A new string holding a copy of the text; a null pointer gives the null string.
  static QZSValue FromText(const char* text);
  // A new string holding a copy of n bytes (NULs allowed).
  static QZSValue FromBytes(const char* bytes, int n);

  void Release();                          // lets go of the data; the value is null afterwards
  void Assign(const QZSValue& other);      // safe when other is this value or shares its data
  void SetData(QZSValueData* d);           // takes d (may be null), then lets go of the old data
  void AssignNumber(double number);
  void AssignText(const char* text);

  bool IsNull() const;                     // no data, or data that reads as null
  bool IsFalse() const;
  int DataType() const;
  double ToNumber() const;
  const char* RawString() const;           // "" for no data; null for data other than strings
  int RawLength() const;
  int Gender() const;
  QZSString ToString() const;
  QZSPathData* AsPath() const;             // null when the data is no path
  QZSKernelData* AsKernel() const;         // null when the data is no kernel
  QZSProcData* AsProc() const;             // null when the data is no procedure
  QZSValue GetMember(const QZSValue& name) const;
  QZSValue GetMember(const QZSValue& name, bool* found) const;
  bool Equals(const QZSValue& other) const;

  // In-place arithmetic (copy-on-write first); the null rules are in the .cpp.
  void AddAssign(const QZSValue& other);
  void SubAssign(const QZSValue& other);
  void MultiplyAssign(const QZSValue& other);
  void DivideAssign(const QZSValue& other);
  void NegateInPlace();
  QZSValue Sum(const QZSValue& other) const;
  QZSValue Difference(const QZSValue& other) const;
  QZSValue Product(const QZSValue& other) const;
  QZSValue Quotient(const QZSValue& other) const;
  QZSValue Negated() const;
  // Path building: a null-like value becomes other; otherwise other's path is joined at the end.
  void Append(const QZSValue& other);

  void ReleaseIfDead();                    // lets go of data that reads as null
  // An explicit delete: the last holder frees the data; while others hold it, QZSDestruct
  // empties it for all of them. The value is null afterwards.
  void Destroy();
  // QZS notation; "null" for no data. A failed text conversion sets the stream's fail state.
  void OutputQZSCode(std::ostream& out, int indent) const;
  void WriteName(std::ostream& out) const;   // a string as one identifier; nothing otherwise

  // Orders of the bags keyed by names and by paths.
  static int CompareText(const QZSValue& a, const QZSValue& b);
  static int ComparePath(const QZSValue& a, const QZSValue& b);

  // Before an in-place change: clones data that other handles share.
  void MakeUnique();

  QZSValueData* data;
};

// The same handle, where string, path or parser data is expected.
class QZSString : public QZSValue {
public:
  using QZSValue::QZSValue;
  QZSString() = default;
  QZSString(const QZSValue& v) : QZSValue(v) {}
};
class QZSPath : public QZSValue {
public:
  using QZSValue::QZSValue;
  QZSPath() = default;
  QZSPath(const QZSValue& v) : QZSValue(v) {}
};
class QZSParser : public QZSValue {
public:
  using QZSValue::QZSValue;
  QZSParser() = default;
  QZSParser(const QZSValue& v) : QZSValue(v) {}
};

// The data behind a handle. A new object has count 0; each handle adds one and the handle that
// drops it to 0 deletes it. Nothing else owns data.
class QZSValueData {
public:
  QZSValueData() : count(0) {}
  virtual ~QZSValueData();
  QZSValueData(const QZSValueData&) = delete;
  QZSValueData& operator=(const QZSValueData&) = delete;

  virtual QZSValueData* Clone() = 0;     // new data, count 0, equal in content
  virtual bool IsNull();
  virtual bool IsFalse();
  virtual int DataType() = 0;
  virtual void QZSDestruct() = 0;        // destroys the contents in place, for every holder
  virtual double ToNumber();
  virtual QZSString ToString();
  virtual const char* RawString();
  virtual int RawLength();
  virtual void OutputQZSCode(std::ostream& out, int indent) = 0;
  virtual void AppendRaw(const char* bytes, int length);
  virtual void Add(QZSValueData* other);
  virtual void Sub(QZSValueData* other);
  virtual void Multiply(QZSValueData* other);
  virtual void Divide(QZSValueData* other);
  virtual void Negate();
  virtual bool IsEqual(QZSValueData* other) = 0;
  virtual int Gender();
  virtual QZSValue GetMember(const QZSValue& name);
  virtual QZSValue GetMember(const QZSValue& name, bool* found);

  int count;
};

class QZSNumberData : public QZSValueData {
public:
  explicit QZSNumberData(double n = 0) : number(n) {}
  QZSValueData* Clone() override;
  bool IsFalse() override;
  int DataType() override { return kQZSNumber; }
  void QZSDestruct() override {}
  double ToNumber() override { return number; }
  QZSString ToString() override;
  // "%.6g" when that reads back to the same number, else the shortest "%.Ng" that does.
  void OutputQZSCode(std::ostream& out, int indent) override;
  void Add(QZSValueData* other) override;
  void Sub(QZSValueData* other) override;
  void Multiply(QZSValueData* other) override;
  void Divide(QZSValueData* other) override;
  void Negate() override;
  bool IsEqual(QZSValueData* other) override;

  double number;
};

// A byte string (NULs allowed) with a terminating NUL; no text at all is the null string.
class QZSStringData : public QZSValueData {
public:
  QZSStringData() : text(nullptr), length(0) {}
  explicit QZSStringData(const char* t);
  QZSStringData(const char* bytes, int n);
  ~QZSStringData() override;
  QZSValueData* Clone() override;
  bool IsNull() override { return !text; }
  bool IsFalse() override { return length == 0; }
  int DataType() override { return kQZSString; }
  void QZSDestruct() override {}
  double ToNumber() override;
  QZSString ToString() override;
  const char* RawString() override { return text; }
  int RawLength() override { return length; }
  void OutputQZSCode(std::ostream& out, int indent) override;
  void AppendRaw(const char* bytes, int n) override;
  void Add(QZSValueData* other) override;
  bool IsEqual(QZSValueData* other) override;

  // Appends a QZ text with its macros and "[]" embeds compiled to stored codes; a macro error
  // sets *error to a new string holding the message (the text is appended all the same).
  void SetFromQZText(const char* qzText, QZSValue* error);
  // The text in QZ notation without the surrounding quotes; a failed conversion sets the
  // stream's fail state.
  void WriteSourceText(std::ostream& out, char quote);
  // The text written so that it reads back as one identifier.
  void WriteIdentifier(std::ostream& out);

  char* text;
  int length;
};

// One element of a path and the rest after it; elements are shared, so a path is a persistent
// list.
class QZSPathData : public QZSValueData {
public:
  QZSPathData() : separator(0) {}
  QZSPathData(char sep, const QZSValue& n) : separator(sep), name(n) {}
  QZSPathData(char sep, const QZSValue& n, const QZSValue& r) : separator(sep), name(n), rest(r) {}
  ~QZSPathData() override;
  QZSValueData* Clone() override;
  int DataType() override { return kQZSPath; }
  void QZSDestruct() override {}
  QZSString ToString() override { return ToText(); }
  void OutputQZSCode(std::ostream& out, int indent) override;
  void Add(QZSValueData* other) override;
  bool IsEqual(QZSValueData* other) override;
  QZSString ToText();

  signed char separator;   // '/', '.', ':' or 0
  QZSString name;
  QZSPath rest;            // null at the last element
};

// Lets go of a chain of data linked through a handle member (a path's rest, a procedure's
// previous definition) one link at a time, so that the length of a chain costs no stack. The
// head handle is null afterwards.
template <class T, class Handle>
void QZSReleaseChain(Handle& head, Handle T::*link) {
  QZSValueData* d = head.data;
  head.data = nullptr;
  while (d && --d->count <= 0) {
    T* t = dynamic_cast<T*>(d);
    QZSValueData* next = nullptr;
    if (t) {
      next = (t->*link).data;
      (t->*link).data = nullptr;
    }
    delete d;
    d = next;
  }
}

// printf "%.6g" of a number, the text form of numbers in strings and world code.
void QZSFormatNumber(char* buffer, size_t size, double number);
