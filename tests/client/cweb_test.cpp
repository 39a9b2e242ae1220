// Web resources against a scripted HTTP server on 127.0.0.1: requests of one address share one
// download and are all served; a second fetch comes from the HTTP cache without traffic; error
// statuses report and answer nothing, naming the address first asked for after a redirect;
// "https" resources come over TLS from servers that prove their name.
#include "libvorn/client/cweb.h"

#include <unistd.h>

#include "libvorn/client/chublink.h"
#include "libvorn/client/clink.h"
#include "libvorn/client/cresource.h"
#include "libvorn/client/ctick.h"
#include "libvorn/client/facade_services.h"
#include "libvorn/client/clientworld.h"
#include "libvorn/net/filexfer.h"
#include "libvorn/net/msgids.h"
#include "libvorn/net/tkclink.h"
#include "libvorn/net/tlssession.h"
#include "libvorn/utils/cache.h"
#include "libvorn/utils/config.h"
#include "libvorn/utils/configkinds.h"
#include "libvorn/utils/configpaths.h"
#include "libvorn/utils/streditor.h"
#include "libvorn/utils/dirs.h"
#include "libvorn/utils/rscid.h"
#include "libvorn/utils/zipfile.h"
#include "tests/client/console_fixture.h"
#include "tests/testlib/pumploop.h"
#include "tests/testlib/pythonhttpd.h"
#include "tests/testlib/scripthttpd.h"
#include "tests/testlib/testlib.h"

using consoletest::ConsoleTest;
using vorntest::HttpRequestLine;
using vorntest::HttpStep;
using vorntest::ScriptHttpServer;

namespace {

struct Outcome {
  bool fired = false;
  int result = -1;
  std::string data;
};

void Received(ClassyCallback* callback) {
  RscCallback* c = static_cast<RscCallback*>(callback);
  Outcome* o = static_cast<Outcome*>(c->userData);
  o->fired = true;
  o->result = c->result;
  if (c->info && c->info->file) {
    char buf[256];
    size_t n;
    fseek(c->info->file, c->info->offset, SEEK_SET);
    while ((n = fread(buf, 1, sizeof buf, c->info->file)) > 0) o->data.append(buf, n);
  }
}

class WebTest : public ConsoleTest {
protected:
  void TearDown() override {
    ResetUrlResources();
    if (CurrentClientState) CurrentClientState->pending.Init();
    CloseHttpCache();
    ConsoleTest::TearDown();
  }
  void Fetch(const std::string& url, Outcome* o) { FetchWebResource(url.c_str(), new RscCallback(Received, nullptr, o)); }
  std::string Errors() const {
    std::string all;
    for (const std::string& t : fe->Texts("ErrorText")) all += t;
    return all;
  }
};

TEST_F(WebTest, OneDownloadServesEveryWaiterAndTheCacheServesTheNext) {
  ScriptHttpServer server([](const std::string&, int) {
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Type: image/png\r\n\r\npng bytes"}, true};
  });
  std::string url = server.Url("/icons/a.png");
  uint32_t before = WebDownloadsStarted;
  Outcome first, second;
  Fetch(url, &first);
  Fetch(url, &second);
  ASSERT_TRUE(PumpLoop(3000, [&] { return first.fired && second.fired; }));
  EXPECT_EQ(WebDownloadsStarted, before + 1);
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(first.result, 1);
  EXPECT_EQ(first.data, "png bytes");
  EXPECT_EQ(second.data, "png bytes");

  // Again, and after the cache was closed and opened again: no traffic.
  for (int round = 0; round < 2; ++round) {
    Outcome again;
    Fetch(url, &again);
    EXPECT_TRUE(again.fired);
    EXPECT_EQ(again.data, "png bytes");
    CloseHttpCache();
  }
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(WebDownloadsStarted, before + 1);
}

// Cancelling downloads ends the hub link's, the web download under way (what came of its body is
// not stored, and nothing is reported) and the first of the world link's.
TEST_F(WebTest, CancellingDownloadsEndsTheHubsTheWebsAndTheWorldLinksFirst) {
  ScriptHttpServer server([](const std::string&, int) {
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\nContent-Type: image/png\r\n\r\npartial"}};
  });
  std::string url = server.Url("/slow.png");
  Outcome web;
  Fetch(url, &web);
  PumpLoop(500, [&] { return false; });   // the head and the start of the body arrive
  ASSERT_EQ(server.Requests().size(), 1u);
  ASSERT_FALSE(web.fired);

  auto record = [](uint16_t type, uint32_t id) {
    FileSender* d = new FileSender;
    d->type = type;
    d->id = id;
    return d;   // the list takes it
  };
  ClientNet* world = new ClientNet;
  SetCurrentClientLink(world);
  world->QueueDownload(record(158, 1), false);
  world->QueueDownload(record(158, 2), false);
  CreateClientHubLink();
  ClientHubLink()->QueueDownload(record(kHubReqDownload, 7), false);

  ClientCancelDownloads();
  EXPECT_TRUE(web.fired);
  EXPECT_EQ(web.result, 0);
  EXPECT_FALSE(HttpCacheFind(url.c_str(), nullptr, nullptr));
  EXPECT_EQ(ClientHubLink()->downloads, nullptr);
  ASSERT_NE(world->downloads, nullptr);
  EXPECT_EQ(world->downloads->id, 2u);
  EXPECT_EQ(world->downloads->next, nullptr);
  EXPECT_EQ(Errors(), "");
  DestroyClientHubLink();

  // The next request of the address starts a download of its own.
  uint32_t before = WebDownloadsStarted;
  Outcome again;
  Fetch(url, &again);
  EXPECT_EQ(WebDownloadsStarted, before + 1);
  CancelWebDownload();
  EXPECT_TRUE(again.fired);
}

// A world reset closes the HTTP cache: a web file still waited for is answered with nothing, and
// the cache is read from its file again at its next use (here a file removed meanwhile: the
// address is fetched anew).
TEST_F(WebTest, AResetClosesTheHttpCacheAndEndsTheWebRequestsThatWait) {
  ScriptHttpServer server([](const std::string& request, int) {
    if (HttpRequestLine(request) == "GET /slow.png HTTP/1.1")
      return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"}};
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\nContent-Type: image/png\r\n\r\npng bytes"}, true};
  });
  std::string url = server.Url("/a.png");
  Outcome first;
  Fetch(url, &first);
  ASSERT_TRUE(PumpLoop(3000, [&] { return first.fired; }));
  ASSERT_EQ(first.data, "png bytes");
  Outcome slow;
  Fetch(server.Url("/slow.png"), &slow);
  ASSERT_FALSE(slow.fired);

  ASSERT_EQ(unlink(UserCachePath("http_cache.rsc")), 0);
  ClientResetWorld();
  EXPECT_TRUE(slow.fired);
  EXPECT_EQ(slow.result, 0);
  uint32_t before = WebDownloadsStarted;
  Outcome again;
  Fetch(url, &again);
  ASSERT_TRUE(PumpLoop(3000, [&] { return again.fired; }));
  EXPECT_EQ(again.data, "png bytes");
  EXPECT_EQ(WebDownloadsStarted, before + 1);
}

TEST_F(WebTest, ErrorStatusesReportAndAnswerNothing) {
  ScriptHttpServer target([](const std::string&, int) { return HttpStep{{"HTTP/1.1 404 Not Found\r\n\r\n"}, true}; });
  std::string missing = target.Url("/gone.png");
  ScriptHttpServer server([&](const std::string& request, int) {
    if (HttpRequestLine(request) == "GET /old.png HTTP/1.1")
      return HttpStep{{"HTTP/1.1 302 Found\r\nLocation: " + missing + "\r\nContent-Length: 0\r\n\r\n"}};
    return HttpStep{{"HTTP/1.1 404 Not Found\r\n\r\n"}, true};
  });
  Outcome direct, moved;
  Fetch(server.Url("/x.png"), &direct);
  ASSERT_TRUE(PumpLoop(3000, [&] { return direct.fired; }));
  EXPECT_EQ(direct.result, 0);
  EXPECT_NE(Errors().find("BUG: Unexpected http status 404 (Not Found) from " + server.Url("/x.png") + "\n"),
            std::string::npos)
      << Errors();
  Fetch(server.Url("/old.png"), &moved);
  ASSERT_TRUE(PumpLoop(3000, [&] { return moved.fired; }));
  EXPECT_EQ(moved.result, 0);
  EXPECT_NE(Errors().find("from " + missing + "\n"), std::string::npos) << Errors();
  EXPECT_NE(Errors().find("BUG: (Redirected from " + server.Url("/old.png") + ")\n"), std::string::npos) << Errors();
  // A failed fetch leaves nobody waiting: the next request asks again.
  uint32_t before = WebDownloadsStarted;
  Outcome retry;
  Fetch(server.Url("/x.png"), &retry);
  ASSERT_TRUE(PumpLoop(3000, [&] { return retry.fired; }));
  EXPECT_EQ(WebDownloadsStarted, before + 1);
}

TEST_F(WebTest, ACacheThatCannotTakeTheFileStillAnswersEveryWaiter) {
  ScriptHttpServer server([](const std::string&, int) {
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\ndata"}, true};
  });
  // A directory where the cache file belongs: the cache cannot open.
  std::string cache = UserCachePath("http_cache.rsc");
  vorntest::RunCommand("mkdir -p '" + cache + "/x'");
  std::string url = server.Url("/f.png");
  Outcome first, second;
  Fetch(url, &first);
  Fetch(url, &second);
  ASSERT_TRUE(PumpLoop(3000, [&] { return first.fired && second.fired; }));
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(second.result, 0);
  EXPECT_NE(Errors().find("BUG: Failed to add to http cache: " + url + "\n"), std::string::npos) << Errors();
  // Nobody waits any more: a new request downloads again.
  uint32_t before = WebDownloadsStarted;
  Outcome third;
  Fetch(url, &third);
  ASSERT_TRUE(PumpLoop(3000, [&] { return third.fired; }));
  EXPECT_EQ(WebDownloadsStarted, before + 1);
}

TEST_F(WebTest, ResourcesByUrlAskTheServerOnceAndNumbersNameAnIndex) {
  ClientResource* r = ClientRegisterResource(5, 0x1234, 3);
  ASSERT_NE(r, nullptr);
  r->flags |= kIconEntryDownloading;
  Outcome five;
  RequestUrlResource("[0x0c000005", new RscCallback(Received, nullptr, &five));
  EXPECT_FALSE(five.fired);   // waits for the download, asked for first
  EXPECT_TRUE(ClientResourceEntry(5)->flags & kIconEntryReferenced);
  for (const char* none : {"[0x0b000005", "[0x0c00ffff", "[0", "[x"}) {
    Outcome o;
    RequestUrlResource(none, new RscCallback(Received, nullptr, &o));
    EXPECT_TRUE(o.fired) << none;
    EXPECT_EQ(o.result, 0) << none;
  }
  // Two requests of a URL without a known index: one question to the server.
  Outcome a, b;
  RequestUrlResource("icons/x.qzi", new RscCallback(Received, nullptr, &a));
  RequestUrlResource("icons/x.qzi", new RscCallback(Received, nullptr, &b));
  ASSERT_NE(CurrentClientState, nullptr);
  NetMsg& pending = CurrentClientState->pending;
  EXPECT_EQ(pending.type, 119);
  EXPECT_EQ(std::string((const char*)pending.body, pending.length), std::string("icons/x.qzi", 12));
  EXPECT_FALSE(a.fired);
  // The server's answer names an index without an entry: both are answered with nothing.
  SetUrlResourceIndex("icons/x.qzi", 7);
  EXPECT_TRUE(a.fired && b.fired);
  EXPECT_EQ(a.result, 0);
  // A new session ends the request still waiting for its download.
  ResetUrlResources();
  EXPECT_TRUE(five.fired);
  EXPECT_EQ(five.result, 0);
}

// A resource cache file with two entries; the second's data is changed afterwards, so its id no
// longer says what it holds. The file's bytes and both ids.
std::string ForgedCache(const std::string& dir, uint32_t* good, uint32_t* forged) {
  std::string path = dir + "/pack.rsc";
  ResourceCache c;
  EXPECT_TRUE(c.Open(path.c_str(), 0));
  uint32_t offset = 0;
  for (auto [data, id] : {std::pair<const char*, uint32_t*>{"alpha data", good}, {"beta data", forged}}) {
    FILE* f = tmpfile();
    fputs(data, f);
    rewind(f);
    EXPECT_TRUE(c.AddFile(f, data, 3, id));
    fclose(f);
  }
  offset = c.FindEntry(*forged)->dataOffset;
  c.Close();
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  fclose(f);
  bytes[offset] ^= 0x20;
  return bytes;
}

TEST_F(WebTest, ASupplementaryCacheServesOnlyEntriesThatMatchTheirIds) {
  vorntest::TempDir dir;
  uint32_t good = 0, forged = 0;
  std::string file = ForgedCache(dir.path(), &good, &forged);
  ScriptHttpServer server([&](const std::string&, int) {
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) +
                     "\r\nContent-Type: application/octet-stream\r\n\r\n" + file},
                    true};
  });
  std::string url = server.Url("/pack.rsc");
  FetchSupplementalCache(url.c_str());
  FetchSupplementalCache(url.c_str());   // already being fetched
  ASSERT_TRUE(PumpLoop(3000, [&] { return FindSupplementalResource(good, nullptr, nullptr, nullptr); }));
  EXPECT_EQ(server.Requests().size(), 1u);
  CacheEntry* entry = nullptr;
  FILE* f = nullptr;
  EXPECT_TRUE(FindSupplementalResource(good, &entry, nullptr, &f));
  EXPECT_NE(entry, nullptr);
  EXPECT_FALSE(FindSupplementalResource(forged, nullptr, nullptr, nullptr));
  EXPECT_NE(Errors().find("does not match its data"), std::string::npos) << Errors();
  FetchSupplementalCache(url.c_str());   // listed already
  PumpLoop(30);
  EXPECT_EQ(server.Requests().size(), 1u);
  ClearSupplementalCaches();
  EXPECT_FALSE(FindSupplementalResource(good, nullptr, nullptr, nullptr));
}

// Writes an archive of the named files (name, content) and answers its bytes.
class ArchiveWriter : public ZipFile {
public:
  void UnzipReturn(int, const char*) override {}
  void QueryOverwrite(const char*) override {}
};

std::string ZipOf(const vorntest::TempDir& dir, const std::vector<std::pair<std::string, std::string>>& files) {
  ArchiveWriter zip;
  std::string path = dir.path() + "/pack.zip";
  zip.OpenArchiveFile(path.c_str());
  EXPECT_TRUE(zip.CreateArchive());
  for (const auto& [name, content] : files) {
    dir.Write(name.c_str(), content);
    EXPECT_TRUE(zip.AddFile(dir.Sub(name).c_str(), name.c_str()));
  }
  zip.Close();
  std::string bytes;
  FILE* f = fopen(path.c_str(), "rb");
  char buf[4096];
  for (size_t n; f && (n = fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  if (f) fclose(f);
  return bytes;
}

TEST_F(WebTest, AZipForAWantedCacheBecomesOneAndItsUnpackDirectoryGoes) {
  vorntest::TempDir dir;
  std::string zip = ZipOf(dir, {{"a.qzi", "icon bytes"}, {"notes.qzs", "text"}});
  ASSERT_FALSE(zip.empty());
  FILE* f = fopen(dir.Sub("a.qzi").c_str(), "rb");
  uint32_t id = ResourceCrcFile(0xFFFFFFFFu, f);
  fclose(f);
  ScriptHttpServer server([&](const std::string&, int) {
    return HttpStep{{"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(zip.size()) +
                     "\r\nContent-Type: application/zip\r\n\r\n" + zip},
                    true};
  });
  std::string url = server.Url("/pack.zip");
  FetchSupplementalCache(url.c_str());
  ASSERT_TRUE(PumpLoop(3000, [&] { return FindSupplementalResource(id, nullptr, nullptr, nullptr); })) << Errors();
  // Nothing is left in the unpack area.
  std::string area = UserCachePath("http_cache/");
  std::string listing;
  vorntest::RunCommand("ls -A '" + area + "'", &listing);
  EXPECT_EQ(listing, "");
}

}  // namespace

namespace {

// A resource cache file at path with one entry; its id.
uint32_t OneEntryCache(const std::string& path, const char* data) {
  ResourceCache c;
  EXPECT_TRUE(c.Open(path.c_str(), 0));
  FILE* f = tmpfile();
  fputs(data, f);
  rewind(f);
  uint32_t id = 0;
  EXPECT_TRUE(c.AddFile(f, data, 3, &id));
  fclose(f);
  c.Close();
  return id;
}

TEST_F(WebTest, AnInstalledWorldsCacheIsTakenInsteadOfTheWeb) {
  StringEditor path;
  ASSERT_TRUE(InstalledWorldPath("world", "test.world", "", path));
  std::string dir = path.Terminate();
  ASSERT_EQ(0, vorntest::RunCommand("mkdir -p '" + dir + "'"));
  OneEntryCache(dir + "w.dyn.rsc", "made at run time");
  uint32_t id = OneEntryCache(dir + "w.rsc", "shipped with the world");
  SetConfigEntry("test.world", "type=world;file=w.qzb;version=3", kConfigMyHub, kConfigUser);
  uint32_t downloads = WebDownloadsStarted;

  FetchSupplementalCache("qorva://test.world/install");
  CacheEntry* entry = nullptr;
  ASSERT_TRUE(FindSupplementalResource(id, &entry, nullptr, nullptr));
  EXPECT_TRUE(InstalledPackageTaken);
  // While it serves no other supplementary cache is fetched.
  FetchSupplementalCache("http://127.0.0.1:9/other.rsc");
  EXPECT_EQ(WebDownloadsStarted, downloads);
  ClearSupplementalCaches();
  EXPECT_FALSE(InstalledPackageTaken);

  // Other qorva addresses, and a world that is not installed, name nothing.
  for (const char* url : {"qorva://test.world/other", "qorva://gone.world/install", "qorva://test.world:5/install"}) {
    FetchSupplementalCache(url);
    EXPECT_FALSE(FindSupplementalResource(id, nullptr, nullptr, nullptr)) << url;
  }
  EXPECT_EQ(WebDownloadsStarted, downloads);
}

TEST_F(WebTest, TheLocalResourceDirectoryServesOnlyNamesBelowIt) {
  vorntest::TempDir dir;
  dir.Write("res/icons/a.qzi", "icon bytes");
  dir.Write("secret.txt", "not yours");
  dir.Write("resother/b.txt", "sibling");
  fe->SetResourcePrefix(dir.Sub("res").c_str());   // no trailing '/'
  struct Case {
    const char* name;
    const char* data;   // null: nothing delivered
  } cases[] = {
      {"icons/a.qzi", "icon bytes"}, {"icons\\a.qzi", "icon bytes"}, {"../secret.txt", nullptr},
      {"icons/../../secret.txt", nullptr}, {"/etc/passwd", nullptr}, {"other/b.txt", nullptr},
      {"missing.qzi", nullptr},
  };
  for (const Case& c : cases) {
    Outcome o;
    RequestResourceFile(0xFFF0, new RscCallback(Received, nullptr, &o), c.name);
    ASSERT_TRUE(o.fired) << c.name;
    EXPECT_EQ(o.result, c.data ? 1 : 0) << c.name;
    if (c.data) {
      EXPECT_EQ(o.data, c.data) << c.name;
    }
  }
  fe->SetResourcePrefix(nullptr);
  Outcome none;
  RequestResourceFile(0xFFF0, new RscCallback(Received, nullptr, &none), "icons/a.qzi");
  EXPECT_EQ(none.result, 0);
}

TEST_F(WebTest, HttpsResourcesComeOverTlsOnlyFromServersThatProveTheirName) {
  vorntest::TlsFiles files;
  ASSERT_TRUE(files.ok()) << "the openssl tool could not make the test certificates";
  SetConfig(kTlsCaFileSetting, files.Path("ca.pem").c_str(), kConfigQorva, kConfigAny, false);
  vorntest::TempDir site;
  site.Write("icons/a.png", "png over tls");
  vorntest::PythonTlsServer trusted(site.path(), files, "local");
  vorntest::PythonTlsServer misnamed(site.path(), files, "other");
  ASSERT_GT(trusted.port(), 0);
  ASSERT_GT(misnamed.port(), 0);
  Outcome good, refused;
  Fetch(trusted.Url("/icons/a.png", "https://localhost"), &good);
  Fetch(misnamed.Url("/icons/a.png", "https://localhost"), &refused);
  ASSERT_TRUE(PumpLoop(10000, [&] { return good.fired && refused.fired; }));
  TheConfig().Delete(kTlsCaFileSetting, kConfigQorva, kConfigAny);
  EXPECT_EQ(good.result, 1);
  EXPECT_EQ(good.data, "png over tls");
  EXPECT_EQ(refused.result, 0);
  EXPECT_EQ(refused.data, "");
  EXPECT_NE(Errors().find("the server's certificate is refused (hostname mismatch)"), std::string::npos) << Errors();
}

}  // namespace
