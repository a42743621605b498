// The update checker: the version compare, the control-file parser, the
// decision to check, the address rules, and whole checks against a loopback
// https server whose certificate openssl makes for the run (trusted through
// the checker's TLS set-up; verification stays on).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QPointer>
#include <functional>
#include <memory>
#include <map>

#include "C_NetUpdater.h"
#include "TestHelpers.h"
#include "U_SystemUtils.h"

// GoogleTest finds this overload by argument-dependent lookup, so it stays in QString's own
// namespace, outside the anonymous one below. Failed comparisons then print the text between
// quotes instead of the string's raw elements.
inline void PrintTo(const QString &s, std::ostream *os) {
  *os << '"' << s.toStdString() << '"';
}

namespace {

TEST(NetUpdater, CompareVersions) {
  struct Case {
    const char *A, *B;
    int Sign;
  };
  const Case cases[] = {
      {"2.1.10", "2.1.9", 1},   {"2.1.9", "2.1.10", -1}, {"2.1", "2.1.0.0", 0},  {"2.2 beta", "2.2", 0},
      {"2.2 beta", "2.1.9", 1}, {"", "", 0},             {"", "0.0", 0},         {"", "1", -1},
      {"abc", "def", 0},        {"v3", "2.9", 1},        {"1..2", "1.2", 0},     {"10", "9", 1},
      {"99999999999", "1", -1},  // too large reads as 0
      {"1.2.3", "1.2.3", 0},    {"1-2", "1.3", -1},      {"4.2.0", "4.10", -1},
  };
  for (const Case &c : cases) {
    const int r = CompareVersions(QString::fromLatin1(c.A), QString::fromLatin1(c.B));
    // Folds the result to -1, 0 or 1, because the comparison promises a sign and not a magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " vs " << c.B;
  }
}

// The second argument is the date an entry falls back to. A version with no tab after it keeps
// that date, while a tab followed by an unreadable date gives a null QDateTime, so the two cases
// stay distinguishable. Lines are tried in order: blank ones and ones without a version are passed
// over, and the first version found wins.
TEST(NetUpdater, ParseControlFile) {
  const QDateTime start(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC);
  const QDateTime entry(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC);
  struct Case {
    QStringList Lines;
    bool Found;
    QString Version;
    QDateTime Date;
  };
  // A valid entry followed by 100000 stray characters: the date must still be read from its fixed
  // place and the rest ignored.
  const QString longLine = QStringLiteral("7.1\t2024/03/05 06:07:08") + QString(100000, u'x');
  // The rows with "=" hold a version packed into one hex number: 8 bits, 8 bits, 6 bits and 10
  // bits. 02010005 splits into 2, 1, 0 and 5. The computed row gives 4070fff, seven digits without
  // a leading zero, and must read as 4.7.3.1023, where the last part fills its 10 bits. "zz" is
  // not hex, so that line is skipped.
  const Case cases[] = {
      {{QStringLiteral("2.3.4\t2024/03/05 06:07:08")}, true, QStringLiteral("2.3.4"), entry},
      {{QStringLiteral("2.3.4\t 2024/03/05 06:07:08 trailing")}, true, QStringLiteral("2.3.4"), entry},
      {{QStringLiteral("2.3.4\t2024/03/05 06:07:08\r"), QStringLiteral("1.0")}, true, QStringLiteral("2.3.4"), entry},
      {{QString(), QStringLiteral("  "), QStringLiteral("3.0")}, true, QStringLiteral("3.0"), start},
      {{QStringLiteral("02010005=whatever")}, true, QStringLiteral("2.1.0.5"), QDateTime()},
      {{QStringLiteral("%1=").arg((4u << 24) | (7u << 16) | (3u << 10) | 1023u, 0, 16)},
       true, QStringLiteral("4.7.3.1023"), QDateTime()},
      {{QStringLiteral("zz=1"), QStringLiteral("1.5")}, true, QStringLiteral("1.5"), start},
      {{QStringLiteral("2.0\t2024/3/5 6:07:08")}, true, QStringLiteral("2.0"), QDateTime()},  // short fields
      {{QStringLiteral("2.0\t2024/03/05")}, true, QStringLiteral("2.0"), QDateTime()},        // short date
      {{QStringLiteral("2.0\t2024/13/05 06:07:08")}, true, QStringLiteral("2.0"), QDateTime()},
      {{QStringLiteral("2.0\t2024/02/30 06:07:08")}, true, QStringLiteral("2.0"), QDateTime()},
      {{QStringLiteral("2.0\t")}, true, QStringLiteral("2.0"), QDateTime()},
      {{longLine}, true, QStringLiteral("7.1"), entry},
      {{QString(), QStringLiteral("\r"), QStringLiteral("\t")}, false, QString(), start},
      {{QStringLiteral("<html>"), QStringLiteral("5.0")}, true, QStringLiteral("5.0"), start},
      {{}, false, QString(), start},
  };
  for (const Case &c : cases) {
    const TControlFileEntry e = ParseControlFile(c.Lines, start);
    // Labels a failure with the start of the first line, cut to 40 characters so that the long row
    // does not flood the output. value(0) yields an empty string for the row without lines, where
    // indexing would be out of range.
    const QString first = c.Lines.value(0).left(40);
    EXPECT_EQ(e.Found, c.Found) << first.toStdString();
    EXPECT_EQ(e.Version, c.Version) << first.toStdString();
    EXPECT_EQ(e.Date, c.Date) << first.toStdString();
  }
}

TEST(NetUpdater, CheckDecision) {
  const QDateTime now(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
  struct Case {
    const char *What;
    bool Force, FirstLaunch, VersionChange;
    int Days;
    QDateTime Last;
    const char *LastVersion;
    bool Due;
  };
  // With no earlier check, the first-launch flag alone decides: the second row is not due although
  // its version differs and the version flag is set. Otherwise age or a changed version makes a
  // check due. The age limit is inclusive: 3 days are 259200 seconds, so 259199 is too early and
  // 259200 is due. A last check in the future counts as due, or a clock once set wrong would hold
  // checks back until that date.
  const Case cases[] = {
      {"never checked", false, true, true, 3, {}, "", true},
      {"never checked, no first check", false, false, true, 3, {}, "", false},
      {"a minute ago, nothing asks", false, false, false, 3, now.addSecs(-60), "1.0", false},
      {"2 days, same version", false, true, true, 3, now.addDays(-2), "1.0", false},
      {"2 days, other version", false, true, true, 3, now.addDays(-2), "0.9", true},
      {"2 days, other version, not asked", false, true, false, 3, now.addDays(-2), "0.9", false},
      {"3 days less a second", false, true, true, 3, now.addSecs(-3 * 86400 + 1), "1.0", false},
      {"3 days", false, true, true, 3, now.addDays(-3), "1.0", true},
      {"in the future", false, true, true, 3, now.addDays(5), "1.0", true},
  };
  for (const Case &c : cases) {
    TUpdateCheckState s;
    s.Force = c.Force;
    s.CheckOnFirstLaunch = c.FirstLaunch;
    s.CheckIfVersionChange = c.VersionChange;
    s.DaysBetweenCheck = c.Days;
    s.LastCheck = c.Last;
    s.LastVersion = QString::fromLatin1(c.LastVersion);
    // Fixed for all rows, so a LastVersion of "1.0" means unchanged and "0.9" means another
    // version ran last.
    s.CurrentVersion = QStringLiteral("1.0");
    EXPECT_EQ(UpdateCheckDue(s, now), c.Due) << c.What;
    // The same row again with Force set, which must override whatever the other fields say,
    // including the rows just found not due.
    s.Force = true;
    EXPECT_TRUE(UpdateCheckDue(s, now)) << c.What;
  }
}

TEST(NetUpdater, Addresses) {
  struct Case {
    const char *Base;
    const char *Url;  // empty: refused
  };
  // An address without a scheme gets https, and a slash is added before the file name just where
  // the base lacks one. The host https.example.org makes sure the scheme is not mistaken for part
  // of a host name. Upper-case HTTPS is accepted and comes out in lower case; other schemes, an
  // empty base and a base without a host are refused.
  const Case cases[] = {
      {"https://example.org/update", "https://example.org/update/lumivue.htm"},
      {"https://example.org/update/", "https://example.org/update/lumivue.htm"},
      {"example.org/update", "https://example.org/update/lumivue.htm"},
      {"https://https.example.org", "https://https.example.org/lumivue.htm"},
      {"HTTPS://example.org:8443/u", "https://example.org:8443/u/lumivue.htm"},
      {"http://example.org/update", ""},
      {"ftp://example.org/update", ""},
      {"file:///etc", ""},
      {"", ""},
      {"https://", ""},
  };
  for (const Case &c : cases) {
    QString why;
    const QUrl url = UpdateFileUrl(QString::fromLatin1(c.Base), QStringLiteral("lumivue.htm"), &why);
    EXPECT_EQ(url.toString(), QString::fromLatin1(c.Url)) << c.Base;
    // A refusal is an empty URL together with a reason in why, which the caller can pass on.
    if (url.isEmpty()) {
      EXPECT_FALSE(why.isEmpty()) << c.Base;
    }
  }
}

// A loopback https server answering by path. Its certificate is made for
// 127.0.0.1 by openssl when the server starts.
class THttpsServer : public QObject {
 public:
  using TRoute = std::function<void(QSslSocket *)>;

  // Makes the key and certificate, loads them into the server's TLS configuration and starts
  // listening. On failure it returns false with the cause in *why; the comma operator sets the
  // text and then yields false.
  bool Start(QString *why) {
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty()) return *why = QStringLiteral("openssl not installed"), false;
    const QString key = FDir.filePath(QStringLiteral("key.pem")), cert = FDir.filePath(QStringLiteral("cert.pem"));
    QProcess p;
    p.start(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                      QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                      QStringLiteral("-nodes"), QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert,
                      QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                      QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                      QStringLiteral("subjectAltName=IP:127.0.0.1")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
      return *why = QStringLiteral("openssl failed: ") + QString::fromLocal8Bit(p.readAllStandardError()), false;
    QFile kf(key), cf(cert);
    if (!kf.open(QIODevice::ReadOnly) || !cf.open(QIODevice::ReadOnly)) return *why = QStringLiteral("no pem"), false;
    // Kept as a member because ClientAuthorities hands the same certificate to the updater as its
    // trust root.
    Certificate = QSslCertificate(cf.readAll(), QSsl::Pem);
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setLocalCertificate(Certificate);
    conf.setPrivateKey(QSslKey(kf.readAll(), QSsl::Ec, QSsl::Pem));
    conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // the server asks the client for nothing
    FServer.setSslConfiguration(conf);
    // QSslServer queues a socket once its handshake is done, so Accept gets an encrypted
    // connection and the cast to QSslSocket holds. The loop empties the queue, as more than one
    // connection may be waiting.
    QObject::connect(&FServer, &QTcpServer::pendingConnectionAvailable, this, [this] {
      while (QTcpSocket *s = FServer.nextPendingConnection()) Accept(static_cast<QSslSocket *>(s));
    });
    // No port is given, so the system picks a free one and parallel runs do not collide. Base
    // reads it back, which is why Base is meaningful only after Start has succeeded.
    if (!FServer.listen(QHostAddress::LocalHost)) return *why = FServer.errorString(), false;
    return true;
  }

  // The path goes in without a leading slash: Base("ok") ends in "/ok", to which the updater adds
  // "/lumivue.htm", matching the route "/ok/lumivue.htm".
  QString Base(const char *path) const {
    return QStringLiteral("https://127.0.0.1:%1/%2").arg(FServer.serverPort()).arg(QString::fromLatin1(path));
  }
  // What the client trusts: our certificate as the only authority.
  QList<QByteArray> ClientAuthorities() const { return {Certificate.toPem()}; }

  // Keyed by the exact request path with its leading slash; a path not found here is answered with
  // 404.
  std::map<QByteArray, TRoute> Routes;
  QList<QByteArray> Requests;  // the request heads, in order
  QSslCertificate Certificate;
  // QPointer, since the sockets delete themselves on disconnect and their entries then turn null.
  QList<QPointer<QSslSocket>> Sockets;

  // Each extra header must bring its own "\r\n", because the blank line that ends the head follows
  // directly. disconnectFromHost waits until the written bytes have gone out, so the body is not
  // cut off.
  static void Answer(QSslSocket *s, const QByteArray &status, const QByteArray &body,
                     const QByteArray &extraHeaders = {}) {
    s->write("HTTP/1.1 " + status + "\r\nContent-Length: " + QByteArray::number(body.size()) +
             "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body);
    s->disconnectFromHost();
  }

 private:
  void Accept(QSslSocket *s) {
    Sockets << s;
    // Shared with the lambda so that the bytes read so far survive between readyRead signals; the
    // buffer goes when the socket does.
    auto head = std::make_shared<QByteArray>();
    QObject::connect(s, &QIODevice::readyRead, s, [this, s, head] {
      *head += s->readAll();
      // A request head may arrive in pieces, so nothing is answered until its closing blank line
      // is there.
      const qsizetype end = head->indexOf("\r\n\r\n");
      if (end < 0) return;
      const QByteArray request = head->left(end);
      // Emptied before answering, so that later data on this connection cannot match the same head
      // and be answered twice.
      head->clear();
      // Recorded before the route runs, so a request shows up here even when its route never
      // answers; DestroyedMidRequest waits for exactly that.
      Requests << request;
      // From "GET /ok/lumivue.htm HTTP/1.1" this takes the middle word. A malformed line gives an
      // empty path and so a 404, not an access out of range.
      const QByteArray path = request.split(' ').value(1);
      const auto route = Routes.find(path);
      if (route == Routes.end())
        Answer(s, "404 Not Found", "no");
      else
        route->second(s);
    });
    QObject::connect(s, &QAbstractSocket::disconnected, s, &QObject::deleteLater);
  }

  QTemporaryDir FDir;
  QSslServer FServer;
};

// What the updater's callbacks reported during one run. Code starts at -1 because 0 is a real
// value: failures without an HTTP status, such as a time-out or a refused certificate, report it.
struct TOutcome {
  bool Reported = false;
  bool Available = false;
  bool Failed = false;
  QString Reason;
  int Code = -1;
  int Asked = 0;
};

// The callbacks that MakeUpdater installs write into this fixture, so an updater must not outlive
// it. The tests keep theirs in local variables, which go first.
class NetUpdaterCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    QString why;
    // Without a working openssl the tests are skipped, not failed, as that says nothing about the
    // updater.
    if (!Server.Start(&why)) GTEST_SKIP() << why.toStdString();
  }

  // An updater wired to this test's outcome.
  std::unique_ptr<TNetUpdater> MakeUpdater(const char *path) {
    auto u = std::make_unique<TNetUpdater>();
    u->SetWebBaseForUpdateFiles(Server.Base(path));
    u->SetControlFile(QStringLiteral("lumivue.htm"));
    u->SetSaveKey(Key);
    u->SetCurrentVersion(QStringLiteral("1.0.0"));
    u->SetStartDelay(0);
    u->SetTrustedCertificates(Server.ClientAuthorities());
    // Reads Clock at each call, so a test can move the time after the updater is made. Allow is
    // looked up the same way in the request callback.
    u->Now = [this] { return Clock; };
    u->OnUpdateCheckRequest = [this](TNetUpdater *, bool &can) {
      ++Out.Asked;
      can = Allow;
    };
    u->OnUpdateCheckReport = [this](TNetUpdater *, bool avail) {
      Out.Reported = true;
      Out.Available = avail;
    };
    u->OnUpdateCheckFailure = [this](TNetUpdater *, const QString &reason, int code) {
      Out.Failed = true;
      Out.Reason = reason;
      Out.Code = code;
    };
    return u;
  }

  // Runs a check to its end (or 15 s).
  void Run(TNetUpdater &u, bool force = true) {
    // Clears the outcome, so Asked counts the questions of this run alone, while Server.Requests
    // goes on growing over a whole test.
    Out = {};
    u.CheckUpdate(force);
    QElapsedTimer t;
    t.start();
    while (u.Running() && t.elapsed() < 15000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(u.Running());
  }

  // Reads back what the updater stored under Key. The default is an empty string, so an empty
  // answer means that no check has been recorded yet.
  QString LastCheck() const {
    return RegistryReadString(TRegRoot::HKEY_CURRENT_USER, Key, QStringLiteral("NetUpdate_LastCheck"), QString());
  }

  // Declared first, so it is set up before the server and the other members and taken down after
  // them.
  TScopedXdgHome Home;
  THttpsServer Server;
  TOutcome Out;
  bool Allow = true;
  QString Key = QStringLiteral("Software\\Tenvaro\\Lumivue\\Update");
  QDateTime Clock = QDateTime(QDate(2026, 6, 10), QTime(12, 0), Qt::UTC);
};

TEST_F(NetUpdaterCheck, AnswersOfTheServer) {
  const QByteArray control = "2.0.1\t2026/05/01 10:00:00\r\n";
  Server.Routes["/ok/lumivue.htm"] = [&](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", control); };
  Server.Routes["/old/lumivue.htm"] = [](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", "0.9\n"); };
  Server.Routes["/empty/lumivue.htm"] = [](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", "\r\n\r\n"); };
  // A redirect that stays on https is followed, and the outcome must equal that of asking for "ok"
  // directly.
  Server.Routes["/moved/lumivue.htm"] = [&](QSslSocket *s) {
    THttpsServer::Answer(s, "302 Found", "", "Location: " + Server.Base("ok/lumivue.htm").toUtf8() + "\r\n");
  };
  // A redirect from https to http has to end in a failure instead of being followed.
  Server.Routes["/insecure/lumivue.htm"] = [](QSslSocket *s) {
    THttpsServer::Answer(s, "302 Found", "", "Location: http://127.0.0.1:9/ok/lumivue.htm\r\n");
  };
  // Redirects to itself, so the check ends only if the number of redirects is limited.
  Server.Routes["/loop/lumivue.htm"] = [&](QSslSocket *s) {
    THttpsServer::Answer(s, "302 Found", "", "Location: " + Server.Base("loop/lumivue.htm").toUtf8() + "\r\n");
  };
  // 313 characters with the markup. The reason reported further down must be the first 200 of
  // them, with the tags left as plain text.
  const QByteArray longReason = "<b>Broken</b>" + QByteArray(300, 'r');
  Server.Routes["/broken/lumivue.htm"] = [&](QSslSocket *s) {
    THttpsServer::Answer(s, "503 " + longReason, "down");
  };

  struct Case {
    const char *Path;
    bool Reported, Available;
    int Code;  // -1: no failure
  };
  // The order matters, because the stored check date carries over from case to case: the failures
  // come first, while nothing is stored yet. "empty" is a 200 answer without a version and has its
  // own code, 100. "old" offers 0.9 to a 1.0.0 program, so it reports, but with nothing available.
  const Case cases[] = {
      {"missing", false, false, 404}, {"empty", false, false, 100}, {"insecure", false, false, 0},
      {"loop", false, false, 0},      {"broken", false, false, 503}, {"old", true, false, -1},
      {"ok", true, true, -1},         {"moved", true, true, -1},
  };
  // Stays true from the first success on, since later cases find the date that "old" left behind.
  bool succeeded = false;
  for (const Case &c : cases) {
    auto u = MakeUpdater(c.Path);
    Run(*u);
    EXPECT_EQ(Out.Reported, c.Reported) << c.Path;
    EXPECT_EQ(Out.Available, c.Available) << c.Path;
    EXPECT_EQ(Out.Failed ? Out.Code : -1, c.Code) << c.Path << ": " << Out.Reason.toStdString();
    if (Out.Failed) {
      EXPECT_FALSE(Out.Reason.isEmpty()) << c.Path;
    }
    // The last check is stored only once a control file was read.
    succeeded = succeeded || c.Reported;
    EXPECT_EQ(LastCheck().isEmpty(), !succeeded) << c.Path;
    if (QByteArray(c.Path) == "broken") {
      EXPECT_EQ(Out.Reason.size(), 200);
      EXPECT_TRUE(Out.Reason.startsWith(QStringLiteral("<b>Broken</b>")));
    }
    if (QByteArray(c.Path) == "ok") {
      EXPECT_EQ(u->AvailableWebVersion(), QStringLiteral("2.0.1"));
      EXPECT_EQ(u->WebUpdateDate(), QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC));
      // This is the fixture's clock in UTC, not the real time and not the date from the control
      // file.
      EXPECT_EQ(LastCheck(), QStringLiteral("2026-06-10T12:00:00Z"));
      // The program's own version is stored, not the 2.0.1 found on the server; a later check
      // compares it with the running version to notice a change.
      EXPECT_EQ(RegistryReadString(TRegRoot::HKEY_CURRENT_USER, Key, QStringLiteral("NetUpdate_LastVersion"), {}),
                QStringLiteral("1.0.0"));
    }
  }
  // Every request was HTTP/1.1 with Connection: close and no cookie.
  for (const QByteArray &r : Server.Requests) {
    // Splitting at "\n" leaves a "\r" at the end of the request line, which trimmed() removes
    // before the comparison.
    EXPECT_TRUE(r.split('\n').value(0).trimmed().endsWith("HTTP/1.1")) << r.constData();
    EXPECT_TRUE(r.toLower().contains("connection: close")) << r.constData();
    EXPECT_FALSE(r.toLower().contains("cookie:")) << r.constData();
  }
}

// The same 1 MiB body is sent with its length announced and without. Both must fail with code 0,
// report nothing and leave no check date, so an oversized answer does not count as a check.
TEST_F(NetUpdaterCheck, TheBodyIsCapped) {
  const QByteArray big(1024 * 1024, '1');
  Server.Routes["/big/lumivue.htm"] = [&](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", big); };
  // No length announced: the cap acts on what arrives.
  Server.Routes["/stream/lumivue.htm"] = [&](QSslSocket *s) {
    s->write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big);
    s->disconnectFromHost();
  };
  for (const char *path : {"big", "stream"}) {
    auto u = MakeUpdater(path);
    Run(*u);
    EXPECT_TRUE(Out.Failed) << path;
    EXPECT_EQ(Out.Code, 0) << path;
    EXPECT_FALSE(Out.Reported) << path;
  }
  EXPECT_TRUE(LastCheck().isEmpty());
}

TEST_F(NetUpdaterCheck, SilenceTimesOut) {
  // Takes the request and never replies, which leaves the connection open and idle.
  Server.Routes["/silent/lumivue.htm"] = [](QSslSocket *) {};
  auto u = MakeUpdater("silent");
  u->SetTransferTimeout(300);
  QElapsedTimer t;
  t.start();
  Run(*u);
  EXPECT_TRUE(Out.Failed);
  EXPECT_EQ(Out.Code, 0);
  // Below the 15 s at which Run gives up, so passing shows that the 300 ms time-out ended the
  // check.
  EXPECT_LT(t.elapsed(), 10000);
}

TEST_F(NetUpdaterCheck, DestroyedMidRequest) {
  Server.Routes["/silent/lumivue.htm"] = [](QSslSocket *) {};
  auto u = MakeUpdater("silent");
  // A destruction that waited for the silent server would take the whole
  // time-out; one that aborts takes a small part of it, however slow the
  // build.
  constexpr int kTransferTimeoutMs = 120000;
  u->SetTransferTimeout(kTransferTimeoutMs);
  Out = {};
  // Called directly, because Run would wait for the check to end, and here it has to be still
  // under way.
  u->CheckUpdate(true);
  QElapsedTimer t;
  t.start();
  // Waits until the server holds the request, so that the destruction meets a transfer in progress
  // and not one still to start.
  while (Server.Requests.isEmpty() && t.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  ASSERT_EQ(Server.Requests.size(), 1);
  // Restarted so that only the destruction is timed, not the connection before it. The limit comes
  // to 30 s of the 120 s time-out.
  t.restart();
  // The fixture outlives the updater, so a callback arriving late would still leave its mark in
  // Out, where the last two checks look.
  u.reset();
  EXPECT_LT(t.elapsed(), kTransferTimeoutMs / 4);
  // Nothing comes back afterwards either.
  QTimer::singleShot(300, [] {});
  while (t.elapsed() < 400) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(Out.Failed);
  EXPECT_FALSE(Out.Reported);
}

// One updater goes through a series of checks, each starting from the date and version the one
// before it stored. Asked restarts at 0 with every run, whereas the request count adds up: 1, 1,
// 2, 2.
TEST_F(NetUpdaterCheck, DecisionUnderTheClock) {
  Server.Routes["/ok/lumivue.htm"] = [](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", "1.0.0\n"); };
  auto u = MakeUpdater("ok");
  Run(*u, false);  // never checked: checks
  EXPECT_TRUE(Out.Reported);
  EXPECT_EQ(Server.Requests.size(), 1);
  Clock = Clock.addDays(2);
  Run(*u, false);  // two days later, same version: nothing
  EXPECT_EQ(Out.Asked, 0);
  EXPECT_EQ(Server.Requests.size(), 1);
  u->SetCurrentVersion(QStringLiteral("1.0.1"));
  Run(*u, false);  // another version: checks
  EXPECT_EQ(Out.Asked, 1);
  EXPECT_EQ(Server.Requests.size(), 2);
  Allow = false;
  // The last check stored 1.0.1, so the version no longer asks for one; the five days make it due.
  // The question is put, answered with no, and the server sees nothing new.
  Clock = Clock.addDays(5);
  Run(*u, false);  // refused by the question: no request
  EXPECT_EQ(Out.Asked, 1);
  EXPECT_EQ(Server.Requests.size(), 2);
}

// Verification stays on: the server's certificate is trusted only when the
// checker is told to; the system's authorities or a text that holds no
// certificate trust nothing here.
TEST_F(NetUpdaterCheck, OnlyTheGivenAuthoritiesAreTrusted) {
  Server.Routes["/ok/lumivue.htm"] = [](QSslSocket *s) { THttpsServer::Answer(s, "200 OK", "2.0\n"); };
  struct Case {
    const char *Name;
    QList<QByteArray> Authorities;
    bool Reported;
  };
  const Case cases[] = {
      {"the system's", {}, false},
      {"no certificate in the text", {QByteArray("-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n")}, false},
      {"the server's", Server.ClientAuthorities(), true},
  };
  for (const Case &c : cases) {
    auto u = MakeUpdater("ok");
    // Replaces the server's certificate that MakeUpdater had set as trusted.
    u->SetTrustedCertificates(c.Authorities);
    Run(*u);
    EXPECT_EQ(Out.Reported, c.Reported) << c.Name;
    EXPECT_EQ(Out.Failed, !c.Reported) << c.Name;
    if (Out.Failed) {
      // The handshake fails before there is any HTTP answer, hence 0 and not a status code.
      EXPECT_EQ(Out.Code, 0) << c.Name << ": " << Out.Reason.toStdString();
    }
  }
  // The last case succeeds and is the one that stores a date.
  EXPECT_FALSE(LastCheck().isEmpty());
}

TEST(NetUpdater, HttpBaseOpensNoConnection) {
  TScopedXdgHome home;
  QTcpServer plain;
  // A plain TCP listener on the very port the address names, so any attempt to connect would be
  // counted.
  ASSERT_TRUE(plain.listen(QHostAddress::LocalHost));
  int connections = 0;
  QObject::connect(&plain, &QTcpServer::newConnection, [&] { ++connections; });
  TNetUpdater u;
  u.SetWebBaseForUpdateFiles(QStringLiteral("http://127.0.0.1:%1/update").arg(plain.serverPort()));
  u.SetControlFile(QStringLiteral("lumivue.htm"));
  u.SetSaveKey(QStringLiteral("Software\\Tenvaro\\Lumivue\\Update"));
  u.SetStartDelay(0);
  // Permission is given, so a refusal can come only from the address.
  u.OnUpdateCheckRequest = [](TNetUpdater *, bool &can) { can = true; };
  // Starts at a value the failure does not use, so the 0 expected below proves that the callback
  // ran.
  int code = -1;
  u.OnUpdateCheckFailure = [&](TNetUpdater *, const QString &, int c) { code = c; };
  u.CheckUpdate(true);
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  // The half second of event handling before this gives a stray connection time to arrive before
  // the count is read.
  EXPECT_EQ(code, 0);
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(u.Running());
}

// Even a forced check does not start when no address has been set.
TEST(NetUpdater, NothingToCheckWithoutAnAddress) {
  TNetUpdater u;
  u.SetStartDelay(0);
  u.CheckUpdate(true);
  EXPECT_FALSE(u.Running());
}

}  // namespace
