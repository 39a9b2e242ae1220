// Reading a CGI request: methods, urlencoded and multipart bodies, the bounds on the declared
// length, and uploads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "libvorn/server/session/cgirequest.h"

namespace {

// Feeds a CGI request, as environment values and an in-memory body, to the request reader and
// checks the query text, cookies, uploads and error texts that come back. The subclass collects
// errors and uploads in place of printing and storing them. Each case uses a new reader, because
// both collections grow over its life.
class RecordingCGI : public CGI {
public:
  // Appends, since one failure can print several pieces; the tests look for the specific text at
  // the start and the general notice after it.
  void PrintError(const char* text) override { errors += text; }
  // The text put in out becomes the field's value in the query. It is allocated with strdup, so it
  // outlives this call and is the caller's to free.
  bool AddUpload(FILE* file, const char* fileName, const char* fieldName, char** out) override {
    std::string data;
    // An int, so that a data byte 0xFF is not taken for the end of the file.
    for (int c; (c = getc(file)) != EOF;) data += (char)c;
    uploads.push_back({fieldName, fileName, data});
    *out = strdup("[0x0c000001]");
    return true;
  }
  struct Upload {
    std::string field, file, data;
  };
  std::string errors;
  std::vector<Upload> uploads;
};

struct Request {
  // May be null, which stands for a method missing from the environment and is read as GET.
  const char* method;
  const char* type;
  std::string length;   // "=" stands for the body's size
  std::string body;
};

bool Read(RecordingCGI& cgi, const Request& r, const char* query = "") {
  // A named string, because the environment merely points at its characters and they must last
  // through the read.
  std::string length = r.length == "=" ? std::to_string(r.body.size()) : r.length;
  CgiEnvironment env;
  env.method = r.method;
  env.contentType = r.type;
  env.contentLength = length.c_str();
  env.query = query;
  env.cookie = "qorvacert=x; theme=dark";
  // The stream ends where the body ends, so a declared length beyond it shows up as a short read.
  FILE* in = fmemopen((void*)(r.body.empty() ? "" : r.body.data()), r.body.size(), "rb");
  bool ok = cgi.ReadRequest(env, in);
  fclose(in);
  return ok;
}

// Builds one part, ending in the line break that belongs to the next boundary. A null file leaves
// the filename out, while an empty one writes filename="", as a form does when no file was chosen.
std::string Part(const std::string& name, const std::string& data, const char* file = nullptr) {
  std::string p = "--XB\r\nContent-Disposition: form-data; name=\"" + name + "\"";
  if (file) p += std::string("; filename=\"") + file + "\"";
  return p + "\r\nContent-Type: text/plain\r\n\r\n" + data + "\r\n";
}

const char* kMultipart = "multipart/form-data; boundary=XB";
const char* kForm = "application/x-www-form-urlencoded";

// The limit is set to 16 MiB, 16777216 bytes, so 16777217 is the first length refused. The
// 23-digit length must be refused as well, not wrap to a small number, and 9 declared against 3
// present is a failed read.
TEST(CgiRequest, MethodsAndLengths) {
  struct Row {
    Request request;
    bool ok;
    const char* query;    // after a success
    const char* error;    // the start of the error text ("" none)
  } rows[] = {
      {{"GET", "", "", ""}, true, "a=1&b=2", ""},
      {{nullptr, "", "", ""}, true, "a=1&b=2", ""},
      {{"post", kForm, "=", "x=1&y=2"}, true, "x=1&y=2", ""},
      {{"POST", kForm, "9", "x=1"}, false, nullptr, "CGI Error: failed to read posted data.\n"},
      {{"POST", kForm, "-1", "x=1"}, false, nullptr, "CGI Error: bad content length"},
      {{"POST", kForm, "16777217", "x=1"}, false, nullptr, "CGI Error: bad content length"},
      {{"POST", kForm, "99999999999999999999999", "x"}, false, nullptr, "CGI Error: bad content length"},
      {{"POST", "text/plain", "=", "x"}, false, nullptr, ""},
      {{"PUT", "", "", ""}, false, nullptr, "CGI Error: unexpected HTTP request method: PUT\n"},
  };
  for (const Row& row : rows) {
    RecordingCGI cgi;
    cgi.maxBody = 16u << 20;
    EXPECT_EQ(row.ok, Read(cgi, row.request, "a=1&b=2")) << row.request.length << " " << row.request.body;
    if (row.ok) {
      EXPECT_STREQ(row.query, cgi.query);
    }
    // Position 0 means the text starts with the expected error. An empty expectation matches
    // anything, so the next check demands that nothing was printed.
    EXPECT_EQ(0u, cgi.errors.find(row.error)) << cgi.errors;
    if (!*row.error) {
      EXPECT_EQ("", cgi.errors);
    }
    // Holds for refused requests as well: the cookies are taken whatever becomes of the body.
    EXPECT_STREQ("qorvacert=x; theme=dark", cgi.cookies);
  }
}

TEST(CgiRequest, MultipartFieldsAndUploads) {
  // Lengths on either side of a step, 4095 and 4096 bytes.
  std::string small(4095, 'a'), big(4096, 'b');
  std::string body = Part("small", small) + Part("big", big) + Part("none", "", "") +
                     Part("doc", "one\r\ntwo", "C:\\docs\\notes.txt") + Part("say", "hi there") + "--XB--\r\n";
  RecordingCGI cgi;
  ASSERT_TRUE(Read(cgi, {"POST", kMultipart, "=", body})) << cgi.errors;
  // Compared without the long values, which must come back whole.
  std::string query = cgi.query;
  std::string shortened = query;
  // Swaps the long values for their sizes, "<4095>" and "<4096>", so a mismatch prints a readable
  // line; a damaged value is not found and stays in full.
  for (const std::string* v : {&small, &big})
    if (size_t at = shortened.find(*v); at != std::string::npos) shortened.replace(at, v->size(), "<" + std::to_string(v->size()) + ">");
  // Multipart fields are joined with semicolons and escaped: the upload's brackets become %5b and
  // %5d, and a space becomes a plus.
  EXPECT_EQ("small=<4095>;big=<4096>;none=;doc=%5b0x0c000001%5d;say=hi+there", shortened);
  // "none" had an empty filename and counts as a plain empty field, so "doc" is the sole upload.
  ASSERT_EQ(1u, cgi.uploads.size());
  EXPECT_EQ("doc", cgi.uploads[0].field);
  // The file name arrives as the browser gave it, folders included.
  EXPECT_EQ("C:\\docs\\notes.txt", cgi.uploads[0].file);
  EXPECT_EQ("one\r\ntwo", cgi.uploads[0].data);   // the line end before the boundary is not data
}

// Each row breaks a body in one place: text before the first boundary, a boundary with a stray
// letter, a part without a name, a missing end, data after the end, or an overlong header.
TEST(CgiRequest, MalformedMultipartBodies) {
  // A correct part with no closing boundary, so alone it already ends too early.
  std::string good = Part("a", "1");
  struct Row {
    std::string body;
    std::string length;
    const char* error;
  } rows[] = {
      {"junk\r\n" + good + "--XB--\r\n", "=", "Expected multipart boundary\n"},
      {good + "--XBx\r\n", "=", "Unterminated multipart boundary\n"},
      {"--XB\r\n\r\ndata\r\n--XB--\r\n", "=", "Unexpected multipart boundary\n"},
      {good, "=", "Unexpected EOF"},
      {good, std::to_string(good.size() + 32), "Unexpected EOF (missing 32 bytes)\n"},
      {good + "--XB--\r\nrest", "=", "Premature terminal multipart boundary"},
      {"--XB\r\nContent-Disposition: form-data; name=\"" + std::string(1100, 'n') + "\"\r\n\r\nx\r\n--XB--\r\n", "=",
       "Multipart header overflow"},
  };
  for (const Row& row : rows) {
    RecordingCGI cgi;
    EXPECT_FALSE(Read(cgi, {"POST", kMultipart, row.length, row.body})) << row.error;
    EXPECT_EQ(0u, cgi.errors.find(row.error)) << cgi.errors;
    // The general notice must follow the specific error in each row.
    EXPECT_NE(std::string::npos, cgi.errors.find("CGI Error: malformed multipart POST!  (varname=")) << cgi.errors;
  }
}

}  // namespace
