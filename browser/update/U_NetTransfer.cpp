// The network module's transfer: one GET through Qt Network (see
// U_NetModule.h).
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>

#include "U_NetModule.h"

namespace {

// Runs one GET from construction to a single call of done. The body is collected under a cap as it
// arrives, and Finished sorts the end into an answer, an oversized body or a failure. Deleting the
// object earlier suppresses the call.
class TNetTransfer : public QObject {
 public:
  TNetTransfer(const TNetGetRequest &request, QObject *parent, const TNetGetDone &done)
      : QObject(parent), FMaxBody(request.MaxBody), FDone(done) {
    QNetworkRequest r(request.Url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    r.setMaximumRedirectsAllowed(5);
    r.setTransferTimeout(request.TransferTimeoutMs);
    r.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setRawHeader("Connection", "close");
    r.setRawHeader("User-Agent", request.UserAgent);
    if (!request.TrustedCertificates.isEmpty()) {
      QList<QSslCertificate> authorities;
      for (const QByteArray &pem : request.TrustedCertificates) authorities += QSslCertificate::fromData(pem);
      QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
      // The given authorities replace the system's instead of adding to them.
      ssl.setCaCertificates(authorities);
      r.setSslConfiguration(ssl);
    }
    FReply = FManager.get(r);
    QNetworkReply *reply = FReply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
      const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
      // A declared length over the cap ends the transfer before the body is read; without that
      // header, the count in readyRead decides.
      if (length.isValid() && length.toLongLong() > FMaxBody) CutOff(reply);
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
      if (FTooLarge) return;
      // Asks for at most one byte past the cap: with a cap of 65536 and 65000 held, that is 537. A
      // body of exactly 65536 passes, and the extra byte proves a larger one.
      FBody += reply->read(FMaxBody + 1 - FBody.size());
      if (FBody.size() > FMaxBody) CutOff(reply);
    });
    connect(reply, &QNetworkReply::finished, this, &TNetTransfer::Finished);
  }

  ~TNetTransfer() override {
    // No waiting for the server: the reply is cut off and tells no one.
    if (FReply) {
      // abort() emits finished at once, so the connections must go first or done would be called
      // from the destructor.
      disconnect(FReply, nullptr, this, nullptr);
      FReply->abort();
      delete FReply.data();
    }
  }

 private:
  void CutOff(QNetworkReply *reply) {
    if (FTooLarge) return;
    // Set before abort(), which runs Finished inside this call. Since done may have run by the
    // time it returns, callers touch nothing afterwards.
    FTooLarge = true;
    reply->abort();
  }

  void Finished() {
    QNetworkReply *reply = FReply;
    FReply = nullptr;
    if (!reply) return;
    reply->deleteLater();
    // Collects what arrived after the last readyRead. An aborted reply is closed and cannot be
    // read.
    if (!FTooLarge && reply->isOpen()) FBody += reply->read(FMaxBody + 1 - FBody.size());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    // Errors of the content (4xx) and of the server (5xx) come with the
    // server's own status; everything else (no connection, TLS, a redirect
    // that is refused, the timeout) is the client's.
    const bool answered = status.isValid() && (error == QNetworkReply::NoError ||
                                               (error >= QNetworkReply::ContentAccessDenied &&
                                                error <= QNetworkReply::UnknownContentError) ||
                                               (error >= QNetworkReply::InternalServerError &&
                                                error <= QNetworkReply::UnknownServerError));
    TNetGetResult result;
    if (FTooLarge || FBody.size() > FMaxBody) {
      result.Outcome = TNetGetResult::NGO_TOO_LARGE;
    } else if (!answered) {
      result.Outcome = TNetGetResult::NGO_FAILED;
      result.Reason = reply->errorString();
    } else {
      result.Outcome = TNetGetResult::NGO_ANSWER;
      result.Status = status.toInt();
      result.Reason = QString::fromUtf8(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray());
      result.Body = FBody;
    }
    FBody.clear();
    // The caller may delete this object from done: nothing of it is used
    // afterwards.
    const TNetGetDone done = std::move(FDone);
    FDone = nullptr;
    if (done) done(result);
  }

  QNetworkAccessManager FManager;
  QPointer<QNetworkReply> FReply;
  qint64 FMaxBody;
  TNetGetDone FDone;
  QByteArray FBody;
  bool FTooLarge = false;
};

}  // namespace

QObject *LumivueNetGet(const TNetGetRequest &request, QObject *parent, const TNetGetDone &done) {
  // The request starts in the constructor; the parent owns the transfer until the caller detaches
  // or deletes it.
  return new TNetTransfer(request, parent, done);
}
