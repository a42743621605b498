#pragma once
// TNetUpdater looks on a web server for a newer version of the program: it
// fetches a small control file, compares the version in it with the
// program's own, and tells through three events (or, without handlers, its
// own message boxes). It remembers in the settings when it last checked, so
// it checks at most every few days.
//
// The request is one GET over https only, HTTP/1.1 with "Connection: close",
// no cookies, redirects followed only while they stay https (at most 5), a
// transfer timeout and a cap on the body. Destroying the updater aborts a
// running request at once and calls nothing back.
//
// Control file: one entry a line, the first non-empty line that yields a
// version counts:
//   version <tab> YYYY/MM/DD HH:NN:SS   (the date read by position, UTC)
//   version                             (the date is left as it was)
//   <hex>=...                           (packed version: major bits 24-31,
//                                        minor 16-23, release 10-15,
//                                        build 0-9; the date becomes null)
//
// The transfer itself comes from the network module (U_NetModule), loaded
// with the first check that reaches the network; a module that cannot be
// loaded fails the check as an unreachable site does, and the log says why.
//
// Thread contract: GUI thread only; the network runs on Qt's own event
// loop, and every event and box is raised from it.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <functional>

struct TNetGetResult;

// > 0 when A is the newer version, < 0 when B is, 0 when equal. Each text is
// cut before its first space; fields are the runs of digits between other
// characters, read as decimal numbers (0 when empty or too large); a text
// that ends first counts 0 for its missing fields.
int CompareVersions(const QString &A, const QString &B);

struct TControlFileEntry {
  bool Found = false;
  QString Version;
  QDateTime Date;  // UTC; null when the entry gave none (or a bad one)
};
// Parses the lines of a control file; Date starts as given and stays for
// an entry without a date.
TControlFileEntry ParseControlFile(const QStringList &lines, const QDateTime &date = {});

// Whether a check is due now.
struct TUpdateCheckState {
  bool Force = false;
  bool CheckOnFirstLaunch = true;
  bool CheckIfVersionChange = true;
  int DaysBetweenCheck = 3;
  QDateTime LastCheck;  // null when never checked (or unreadable)
  QString LastVersion;
  QString CurrentVersion;
};
bool UpdateCheckDue(const TUpdateCheckState &state, const QDateTime &now);

// The control file's address: base + "/" + file (no second "/"). A base
// without a scheme gets https; any scheme but https is refused (an empty
// URL, with the reason).
QUrl UpdateFileUrl(const QString &base, const QString &controlFile, QString *error = nullptr);

class TNetUpdater : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool CheckOnFirstLaunch READ CheckOnFirstLaunch WRITE SetCheckOnFirstLaunch)
  Q_PROPERTY(bool CheckIfVersionChange READ CheckIfVersionChange WRITE SetCheckIfVersionChange)
  Q_PROPERTY(int DaysBetweenCheck READ DaysBetweenCheck WRITE SetDaysBetweenCheck)
  Q_PROPERTY(QString ControlFile READ ControlFile WRITE SetControlFile)
  Q_PROPERTY(QString SaveKey READ SaveKey WRITE SetSaveKey)
  Q_PROPERTY(QString WebBaseForUpdateFiles READ WebBaseForUpdateFiles WRITE SetWebBaseForUpdateFiles)
  Q_PROPERTY(QString DownloadPage READ DownloadPage WRITE SetDownloadPage)
  Q_PROPERTY(QString VersionFileName READ VersionFileName WRITE SetVersionFileName)

 public:
  static constexpr qint64 kMaxBody = 64 * 1024;

  explicit TNetUpdater(QObject *parent = nullptr);
  ~TNetUpdater() override;

  // Starts a check after a short delay, unless the base, the control file or
  // the key is empty, or a check is under way.
  void CheckUpdate(bool ForceCheck);
  bool Running() const;
  // Opens the download page (http or https only) in the user's browser.
  void JumpToUpdateSite();
  // Puts the program's version with the current time (UTC) at the top of
  // the control file beside the program, unless the file already holds the
  // same or a newer version (then says so). True when the file was written.
  bool WriteUpdateFile();

  QString VersionFileName() const { return FVersionFileName; }
  void SetVersionFileName(const QString &value);
  QString CurrentVersion() const { return FCurrentVersion; }
  void SetCurrentVersion(const QString &value) { FCurrentVersion = value; }

  bool CheckOnFirstLaunch() const { return FCheckOnFirstLaunch; }
  void SetCheckOnFirstLaunch(bool v) { FCheckOnFirstLaunch = v; }
  bool CheckIfVersionChange() const { return FCheckIfVersionChange; }
  void SetCheckIfVersionChange(bool v) { FCheckIfVersionChange = v; }
  int DaysBetweenCheck() const { return FDaysBetweenCheck; }
  void SetDaysBetweenCheck(int v) { FDaysBetweenCheck = v; }
  QString ControlFile() const { return FControlFile; }
  void SetControlFile(const QString &v) { FControlFile = v; }
  QString SaveKey() const { return FSaveKey; }
  void SetSaveKey(const QString &v) { FSaveKey = v; }
  QString WebBaseForUpdateFiles() const { return FWebBaseForUpdateFiles; }
  void SetWebBaseForUpdateFiles(const QString &v) { FWebBaseForUpdateFiles = v; }
  QString DownloadPage() const { return FDownloadPage; }
  void SetDownloadPage(const QString &v) { FDownloadPage = v; }

  // Results of the last successful check.
  QDateTime WebUpdateDate() const { return FWebUpdateDate; }
  bool UpdateAvailable() const { return FUpdateAvailable; }
  QString AvailableWebVersion() const { return FAvailableWebVersion; }

  // Events, raised on the GUI thread.
  std::function<void(TNetUpdater *Sender, bool &CanUpdate)> OnUpdateCheckRequest;
  std::function<void(TNetUpdater *Sender, bool UpdateAvail)> OnUpdateCheckReport;
  std::function<void(TNetUpdater *Sender, const QString &Reason, int Code)> OnUpdateCheckFailure;

  // Texts of the default boxes.
  QString SiteUnreachable;
  QString UpdateConfirmation;
  QString UpdatAvaible;
  QString OpenSiteQuestion;
  QString VersionIsUpToDate;

  // Fittings: the clock (UTC), the delay before a check, the transfer
  // timeout and the authorities the request trusts (PEM; none: the
  // system's).
  std::function<QDateTime()> Now = [] { return QDateTime::currentDateTimeUtc(); };
  void SetStartDelay(int ms) { FDelay.setInterval(ms); }
  void SetTransferTimeout(int ms) { FTransferTimeout = ms; }
  void SetTrustedCertificates(const QList<QByteArray> &pem) { FTrusted = pem; }

 protected:
  // The default report, request and failure boxes, and the end of a check.
  virtual void DoUpdateReport(bool UpdateAvail);
  virtual bool DoUpdateRequest();
  virtual void DoUpdateFailure(const QString &Reason, int Code);
  virtual void DoRequestEnd() {}

 private:
  void StartCheck();
  void Finished(const TNetGetResult &result);
  void Fail(const QString &reason, int code);
  void Report(bool updateAvail);
  void End();

  bool FCheckOnFirstLaunch = true;
  bool FCheckIfVersionChange = true;
  int FDaysBetweenCheck = 3;
  QString FControlFile = QStringLiteral("appname.htm");
  QString FSaveKey = QStringLiteral("Software\\Tenvaro\\appname\\");
  QString FWebBaseForUpdateFiles;
  QString FDownloadPage;
  QString FVersionFileName;
  QString FCurrentVersion;
  bool FForceCheck = false;

  QDateTime FWebUpdateDate;
  bool FUpdateAvailable = false;
  QString FAvailableWebVersion;

  QTimer FDelay;
  bool FAsking = false;
  int FTransferTimeout = 30000;
  QList<QByteArray> FTrusted;
  QPointer<QObject> FTransfer;  // the module's transfer under way
};
