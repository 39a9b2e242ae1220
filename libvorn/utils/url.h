// Address texts: every program names what it opens (a world on a server, a world or script file on
// disk, a telnet or IRC server, a web page, a mail address) by one text that Url splits into parts,
// classifies and builds back. Used by the configuration store (the hub address), the version
// identity's address checks, world downloads, the HTTP client and the client's links.
#pragma once

#include <cstdint>

#include "libvorn/utils/paramlist.h"

// Target types of a parsed address; other modules switch on these numbers.
enum UrlType : uint32_t {
  kUrlOther = 0,       // "mailto:" and any other "scheme://rest"
  kUrlWorld = 1,       // "qorva://", "vorn://", or a bare host, port or both
  kUrlWorldFile = 2,   // a compiled world file on disk (".qzb")
  kUrlFile = 3,        // "file://" or another path found on disk
  kUrlTelnet = 4,      // "telnet:"
  kUrlIrc = 5,         // "irc:"
  kUrlScriptFile = 6,  // a script file on disk (".qzs")
  kUrlClient = 7,      // "mirrowen://"
  kUrlResourceFile = 8 // a resource file on disk (".rsc")
};

// A parsed address. Every text field is malloc'ed and owned by the object, null when absent.
// Parsing is forgiving: a bare host name, a bare port number or the name of a world file with or
// without its extension are accepted, and a file path is recognised by looking at the disk (one
// stat per path component), so it suits typed addresses rather than bulk work.
class Url {
public:
  Url();
  ~Url();
  Url(const Url&) = delete;
  Url& operator=(const Url&) = delete;

  // Frees every text and sets type 0; the two parameter lists keep what they hold.
  void Clear();
  // Replaces scheme, host, port, path and type with the parse of text. False for null, for a text
  // that names nothing, and (strict) for a bare word that is neither a number nor has a port; the
  // fields then hold whatever the parse had reached. pathPart, query and fragment are untouched.
  bool Parse(const char* text);
  bool ParseStrict(const char* text);
  // Only "http://" and "https://" addresses (any case): host, port and path split at ':', '#',
  // '?' and '/'; type 0. Earlier scheme, host, port and path are freed first, so they are null
  // after a false answer.
  bool ParseHttp(const char* text);
  // Splits path into pathPart (after a leading '/' up to '?' or '#'), query (after '?' or a
  // single '#') and fragment (after "##", or after the '#' that ends a query). The PathText cache
  // is dropped; the three fields are replaced as a whole, so no part of an earlier path survives.
  // False only when path is null, which leaves the three fields as they were.
  bool ParsePath();
  // Empties the list and fills it from query or fragment (ParamList::ParseUrlParams); false when
  // that text is null.
  bool ParseQueryParams();
  bool ParseFragmentParams();
  // "/" + pathPart (when set) + "?" + query (when set), kept in pathText until the next
  // ParsePath or Clear; null only when memory is short.
  const char* PathText();
  // Malloc'ed (caller frees): a copy of path when set, else "/" + pathPart, "?" + query and
  // "##" + fragment, each only when set, so that parsing it again gives the same parts.
  char* ComposePath() const;
  // Malloc'ed full text (BuildUrlText of the parts). When path is null but pathPart, query or
  // fragment is set, path is first set to ComposePath.
  char* Compose();
  // A new object (caller deletes) with copies of the texts, type and path parts; the parameter
  // lists and the PathText cache are not copied. Null when memory is short.
  Url* Clone() const;

  char* scheme;
  char* host;        // host name; the path for file targets; the address of a "mailto:"
  char* port;        // as written, not necessarily a number
  char* path;        // what follows host and port, as written
  uint32_t type;     // UrlType
  char* pathPart;
  char* query;
  char* fragment;
  ParamList queryParams;
  ParamList fragmentParams;
  char* pathText;    // cache of PathText
};

// The server runtime's name for a world address.
using VornAddress = Url;

// The parse of Url::Parse / Url::ParseStrict with host, port, path and type written to the
// caller's variables and the scheme to forScheme.scheme. The variables must hold null or malloc'ed
// texts: they are freed and reset first, and the caller frees what they hold afterwards.
bool ParseUrlParts(const char* text, Url& forScheme, char** host, char** port, char** path,
                   uint32_t* type);
bool ParseUrlPartsStrict(const char* text, Url& forScheme, char** host, char** port, char** path,
                         uint32_t* type);

// Malloc'ed: scheme + "://" when scheme is non-empty, host, ':' + port when port is non-null,
// path. Null texts count as empty. Null only when memory is short.
char* BuildUrlText(const char* scheme, const char* host, const char* port, const char* path);
// Joins a base path-and-query with a relative one: the base's path part, then one '/' and the
// relative path part; the base's query wins, else the relative one's; only the base's fragment is
// kept. Null stands for "". Malloc'ed result (caller frees), null when both are null.
char* JoinUrlPaths(const char* base, const char* relative);

// Prefix checks, case-sensitive; null gives false except for IsKnownUrl.
bool IsWebUrl(const char* text);     // "http:", "https:", "file:", "mailto:"
bool IsWorldUrl(const char* text);   // "qorva://", "telnet:", "irc:"
bool IsKnownUrl(const char* text);   // null or "", or one of the seven prefixes above

// The link to a hub entry's page on the product's web site, written into buffer (at most
// capacity bytes, terminated) and returned. Channel -1: the entry's page; -2: its download page;
// any other: that channel. A capacity below 90 gives "".
char* HubPageUrl(int32_t hub, int32_t channel, char* buffer, int capacity);
// The HTML-escaped text (HtmlEscapeStatic) copied into buffer, cut to fit and always terminated
// within capacity bytes; a cut never leaves half an entity. Null text gives "". Returns buffer.
char* HtmlEscapeCopy(const char* text, char* buffer, int capacity);
