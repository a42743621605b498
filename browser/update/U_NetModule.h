#pragma once
// The update checker's download lives in a module beside the program
// (liblumivue_net.so), loaded with the first check that goes to the
// network: Qt Network brings the Kerberos, GSSAPI, proxy and resolver
// libraries, which nothing else in the program uses. See U_ProgramModule.h.
//
// Thread contract: GUI thread only, after the application object exists;
// the transfer runs on Qt's event loop.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

class QObject;

// The module's file name, looked for in the program's folders.
inline constexpr char kNetModuleName[] = "liblumivue_net.so";

// One GET: HTTP/1.1 with "Connection: close", no cookies, no cache,
// redirects followed only while they stay https (at most 5), a transfer
// timeout and a cap on the body.
struct TNetGetRequest {
  QUrl Url;
  QByteArray UserAgent;
  int TransferTimeoutMs = 30000;
  qint64 MaxBody = 64 * 1024;
  // The authorities the request trusts, PEM; empty: the system's.
  QList<QByteArray> TrustedCertificates;
};

struct TNetGetResult {
  enum TOutcome {
    NGO_ANSWER,     // the server answered; Status and Reason are its own
    NGO_TOO_LARGE,  // the body passed the cap and the transfer was cut off
    NGO_FAILED,     // no answer (connection, TLS, a refused redirect, the timeout); Reason says why
  };
  TOutcome Outcome = NGO_FAILED;
  int Status = 0;
  QString Reason;
  QByteArray Body;  // of an answer, at most MaxBody bytes
};

using TNetGetDone = std::function<void(const TNetGetResult &)>;

// Starts the GET; done is called once, from the event loop, unless the
// object answered (a child of parent) is deleted first: that cuts the
// transfer off at once and calls nothing. Null when the module cannot be
// loaded or lacks its entry point (error says why).
QObject *StartNetGet(const TNetGetRequest &request, QObject *parent, TNetGetDone done, QString *error);

// The module's entry point (U_NetTransfer).
extern "C" Q_DECL_EXPORT QObject *LumivueNetGet(const TNetGetRequest &request, QObject *parent,
                                               const TNetGetDone &done);
