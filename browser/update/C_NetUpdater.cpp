/*
 * Decides whether a check for a newer version is due, fetches a control file over https and
 * compares its first usable entry with the program's own version. CheckUpdate arms a timer,
 * StartCheck reads the stored state, asks permission and hands the request to the network module,
 * and Finished parses the answer, stores the time and reports. FDelay, FAsking and FTransfer
 * together mark a check as under way. Callbacks may destroy the updater, so a QPointer is tested
 * after them before members are touched again. WriteUpdateFile reuses the parsing and comparison
 * to maintain a local control file.
 */
#include "C_NetUpdater.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include "CustomLog.h"
#include "FileNameText.h"
#include "LocaliseInCode.h"
#include "RegularFile.h"
#include "U_SystemUtils.h"
#include "U_UnicodeUtils.h"
#include "U_NetModule.h"
#include "UnicodeIniFile.h"
#include "Various_utils_Qt.h"

namespace {

const QString kLastCheck = QStringLiteral("NetUpdate_LastCheck");
const QString kLastVersion = QStringLiteral("NetUpdate_LastVersion");
const QString kTitle = QStringLiteral("Tenvaro Lumivue");

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// The next field of a version text from pos; false when the text is used up.
bool NextVersionField(const QString &text, qsizetype &pos, int &value) {
  auto inField = [&](qsizetype i) {
    return IsAsciiDigit(text[i]) || text[i] == u'\t' || text[i] == u' ';
  };
  while (pos < text.size() && !inField(pos)) ++pos;
  if (pos >= text.size()) return false;
  QString field;
  for (; pos < text.size() && inField(pos); ++pos)
    if (text[pos] != u' ') field += text[pos];
  bool ok = false;
  // A field beyond the int range fails here and counts 0, so 99999999999 ranks below 1. The field
  // is still consumed, which keeps later fields aligned.
  value = field.toInt(&ok);
  if (!ok) value = 0;
  return true;
}

QString BeforeSpace(const QString &text) {
  const qsizetype space = text.indexOf(u' ');
  return space < 0 ? text : text.left(space);
}

// "YYYY/MM/DD HH:NN:SS" by position; null when any part is not there or not
// a valid date.
QDateTime ParseEntryDate(const QString &text) {
  if (text.size() < 19) return {};
  // The separators are not looked at, so "2024-03-05T10:20:30" gives the same date as "2024/03/05
  // 10:20:30". Digits are tested one by one because toInt alone would also take signs and blanks.
  auto number = [&](qsizetype at, qsizetype length, int &value) {
    const QString part = text.mid(at, length);
    for (const QChar c : part)
      if (!IsAsciiDigit(c)) return false;
    value = part.toInt();
    return true;
  };
  int y, mo, d, h, mi, s;
  if (!number(0, 4, y) || !number(5, 2, mo) || !number(8, 2, d) || !number(11, 2, h) || !number(14, 2, mi) ||
      !number(17, 2, s))
    return {};
  const QDate date(y, mo, d);
  const QTime time(h, mi, s);
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time, Qt::UTC);
}

bool HasDigit(const QString &text) {
  for (const QChar c : text)
    if (IsAsciiDigit(c)) return true;
  return false;
}

// A server's text shown to the user: one line of plain characters, at most
// 200 of them.
QString CleanReason(const QString &text) {
  QString clean;
  // Line breaks and control characters become blanks, so a server cannot add lines to the message
  // box. Trimming comes before the cut, so leading blanks do not use up the 200 characters.
  for (const QChar c : text) clean += c.isPrint() ? c : QChar(u' ');
  return clean.trimmed().left(200);
}

}  // namespace

// Walks both texts field by field and stops at the first difference. "1.10" beats "1.9" because 10
// > 9 as numbers, and "1.2" equals "1.2.0" because the missing field counts 0. An empty text
// therefore equals "0.0".
int CompareVersions(const QString &A, const QString &B) {
  const QString a = BeforeSpace(A), b = BeforeSpace(B);
  qsizetype pa = 0, pb = 0;
  for (;;) {
    int va = 0, vb = 0;
    const bool moreA = NextVersionField(a, pa, va);
    const bool moreB = NextVersionField(b, pb, vb);
    if (!moreA && !moreB) return 0;
    if (!moreA) va = 0;
    if (!moreB) vb = 0;
    if (va != vb) return va < vb ? -1 : 1;
  }
}

TControlFileEntry ParseControlFile(const QStringList &lines, const QDateTime &date) {
  TControlFileEntry entry;
  entry.Date = date;
  for (QString line : lines) {
    if (line.endsWith(u'\r')) line.chop(1);
    if (line.trimmed().isEmpty()) continue;
    const qsizetype eq = line.indexOf(u'=');
    if (eq >= 0) {
      bool ok = false;
      const quint32 packed = line.left(eq).trimmed().toUInt(&ok, 16);
      if (!ok) continue;
      entry.Version = QStringLiteral("%1.%2.%3.%4")
                          .arg(packed >> 24)
                          .arg((packed >> 16) & 0xFF)
                          .arg((packed >> 10) & 0x3F)
                          .arg(packed & 0x3FF);
      entry.Date = QDateTime();
      entry.Found = true;
      return entry;
    }
    const qsizetype tab = line.indexOf(u'\t');
    const QString version = (tab < 0 ? line : line.left(tab)).trimmed();
    if (!HasDigit(version)) continue;
    entry.Version = version;
    // The date needs 19 characters; taking 20 leaves room for one blank before it. A tab followed
    // by an unreadable date clears the date passed in, while a line without a tab keeps it.
    if (tab >= 0) entry.Date = ParseEntryDate(line.mid(tab + 1, 20).trimmed());
    entry.Found = true;
    return entry;
  }
  return entry;
}

bool UpdateCheckDue(const TUpdateCheckState &state, const QDateTime &now) {
  if (state.Force) return true;
  // With CheckOnFirstLaunch off, a program that has no stored check stays not due until one is
  // forced, since the version test below is not reached.
  if (!state.LastCheck.isValid()) return state.CheckOnFirstLaunch;
  // Whole days are counted: with DaysBetweenCheck at 3, 259199 seconds give 2 and are not due,
  // 259200 give 3 and are. A value of 0 makes each later check due.
  const qint64 seconds = state.LastCheck.secsTo(now);
  // A last check in the future (the clock was set back) would hold checks
  // off until then.
  if (seconds < 0 || seconds / 86400 >= state.DaysBetweenCheck) return true;
  return state.CheckIfVersionChange && state.LastVersion != state.CurrentVersion;
}

QUrl UpdateFileUrl(const QString &base, const QString &controlFile, QString *error) {
  auto fail = [&](const QString &why) {
    if (error) *error = why;
    return QUrl();
  };
  QString text = base.trimmed();
  if (text.isEmpty() || controlFile.isEmpty()) return fail(QStringLiteral("No update address"));
  // The scheme is added before parsing, because "host/upd" alone would be read as a relative path
  // with no host. That base with "a.htm" ends as the path "/upd/a.htm".
  if (!text.contains(QLatin1String("://"))) text.prepend(QStringLiteral("https://"));
  QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.host().isEmpty()) return fail(QStringLiteral("Invalid update address: ") + base);
  if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
    return fail(QStringLiteral("The update address must use https: ") + base);
  QString path = url.path();
  if (!path.endsWith(u'/')) path += u'/';
  url.setPath(path + controlFile);
  if (!url.isValid()) return fail(QStringLiteral("Invalid update address: ") + base);
  return url;
}

TNetUpdater::TNetUpdater(QObject *parent) : QObject(parent) {
  SiteUnreachable = QStringLiteral("Unable to reach the Internet update site.");
  UpdateConfirmation = QStringLiteral("Do you want to check Internet for an updated version ?");
  UpdatAvaible = QStringLiteral("An updated version is available on Internet.");
  OpenSiteQuestion = QStringLiteral("Do you want to open the download page ?");
  VersionIsUpToDate = QStringLiteral(
      "Current version (%s) is lower or equal to the latest version stored in the update file (%s) - Update "
      "file not modified");
  FDelay.setSingleShot(true);
  FDelay.setInterval(1500);
  // The timer is the one way into StartCheck, so even a forced check begins from the event loop
  // and not inside CheckUpdate.
  connect(&FDelay, &QTimer::timeout, this, &TNetUpdater::StartCheck);
  SetVersionFileName(QString());
}

TNetUpdater::~TNetUpdater() {
  // No waiting for the server: the transfer is cut off and tells no one.
  delete FTransfer.data();
}

// A name that does not exist as given is looked for by its file name alone in the program's
// folder. When no version can be read the current version becomes empty, replacing one set
// earlier.
void TNetUpdater::SetVersionFileName(const QString &value) {
  FVersionFileName = value;
  QString name = value;
  if (!name.isEmpty() && !QFileInfo::exists(name))
    name = QCoreApplication::applicationDirPath() + u'/' + QFileInfo(name).fileName();
  QString version;
  FCurrentVersion = GetFileVersionText(name, version) ? version : QString();
}

bool TNetUpdater::Running() const { return FDelay.isActive() || FAsking || FTransfer; }

// A call made during a running check is dropped together with its ForceCheck, so it does not turn
// that check into a forced one.
void TNetUpdater::CheckUpdate(bool ForceCheck) {
  if (FWebBaseForUpdateFiles.isEmpty() || FControlFile.isEmpty() || FSaveKey.isEmpty() || Running()) return;
  FForceCheck = ForceCheck;
  FDelay.start();
}

void TNetUpdater::StartCheck() {
  TUpdateCheckState state;
  state.Force = FForceCheck;
  state.CheckOnFirstLaunch = FCheckOnFirstLaunch;
  state.CheckIfVersionChange = FCheckIfVersionChange;
  state.DaysBetweenCheck = FDaysBetweenCheck;
  // Read when the timer fires, so properties set during the delay still count. A missing or
  // unreadable date parses to null, which UpdateCheckDue treats as a first launch.
  const QString last = RegistryReadString(TRegRoot::HKEY_CURRENT_USER, FSaveKey, kLastCheck, QString());
  state.LastCheck = QDateTime::fromString(last, Qt::ISODate);
  state.LastVersion = RegistryReadString(TRegRoot::HKEY_CURRENT_USER, FSaveKey, kLastVersion, QString());
  state.CurrentVersion = FCurrentVersion;
  if (!UpdateCheckDue(state, Now())) return End();

  // The question may run a modal loop, in which this object can go away.
  QPointer<TNetUpdater> self(this);
  // Starts as true, so a handler that leaves the argument alone permits the check.
  bool canUpdate = true;
  FAsking = true;
  if (OnUpdateCheckRequest)
    OnUpdateCheckRequest(this, canUpdate);
  else
    canUpdate = DoUpdateRequest();
  // This test must come before FAsking is touched: the updater may have been destroyed while the
  // question was open.
  if (!self) return;
  FAsking = false;
  if (!canUpdate) return End();

  QString why;
  const QUrl url = UpdateFileUrl(FWebBaseForUpdateFiles, FControlFile, &why);
  if (url.isEmpty()) {
    Fail(why, 0);
    if (self) End();
    return;
  }
  TNetGetRequest request;
  request.Url = url;
  request.UserAgent =
      QStringLiteral("Lumivue/%1").arg(FCurrentVersion.isEmpty() ? QStringLiteral("0") : FCurrentVersion).toUtf8();
  request.TransferTimeoutMs = FTransferTimeout;
  request.MaxBody = kMaxBody;
  request.TrustedCertificates = FTrusted;
  QString error;
  // The raw this in the callback relies on the destructor deleting the transfer, which then does
  // not call back.
  FTransfer = StartNetGet(request, this, [this](const TNetGetResult &result) { Finished(result); }, &error);
  if (!FTransfer) {
    // As an unreachable site: the failure event (or box) says why, and the
    // log keeps it.
    const QString reason =
        SafeFormat(localise_in_code(QStringLiteral("The network module could not be loaded: %s")), {error});
    GlobalAddLog(LK_ERROR, reason);
    Fail(reason, 0);
    if (self) End();
  }
}

void TNetUpdater::Finished(const TNetGetResult &result) {
  // The transfer is done; it goes once it has returned, also when a
  // handler below destroys this updater.
  if (FTransfer) {
    // This runs inside the transfer's own call to done. Without detaching it and clearing
    // FTransfer first, a handler that destroys the updater would delete the transfer while its
    // method is still on the stack. Clearing it also makes Running() false, so a handler may
    // request another check.
    FTransfer->setParent(nullptr);
    FTransfer->deleteLater();
  }
  FTransfer = nullptr;
  QPointer<TNetUpdater> self(this);
  if (result.Outcome == TNetGetResult::NGO_TOO_LARGE) {
    Fail(QStringLiteral("Tx error: the update data is larger than %1 bytes").arg(kMaxBody), 0);
  } else if (result.Outcome != TNetGetResult::NGO_ANSWER) {
    Fail(CleanReason(result.Reason), 0);
  } else if (result.Status != 200) {
    // Codes passed to Fail: the HTTP status here (404 for a missing file), 100 for a body without
    // a usable entry, and 0 when there was no complete answer to judge.
    Fail(CleanReason(result.Reason), result.Status);
  } else {
    // The previous date goes in, so an entry that gives a version without a date leaves
    // FWebUpdateDate unchanged.
    const TControlFileEntry entry = ParseControlFile(QString::fromUtf8(result.Body).split(u'\n'), FWebUpdateDate);
    if (!entry.Found) {
      Fail(QStringLiteral("Tx error: Irrelevant update data"), 100);
    } else {
      FAvailableWebVersion = entry.Version;
      FWebUpdateDate = entry.Date;
      // Written after a usable answer alone, so a failed check does not start a new waiting
      // period. Storing comes before Report because a handler may destroy the updater.
      RegistryWriteString(TRegRoot::HKEY_CURRENT_USER, FSaveKey, kLastCheck,
                          Now().toUTC().toString(Qt::ISODate));
      RegistryWriteString(TRegRoot::HKEY_CURRENT_USER, FSaveKey, kLastVersion, FCurrentVersion);
      // An empty current version counts as zeros, so a found version with any nonzero field is
      // then reported as an update.
      FUpdateAvailable = CompareVersions(FAvailableWebVersion, FCurrentVersion) > 0;
      Report(FUpdateAvailable);
    }
  }
  if (!self) return;
  End();
}

void TNetUpdater::Fail(const QString &reason, int code) {
  if (OnUpdateCheckFailure)
    OnUpdateCheckFailure(this, reason, code);
  else
    DoUpdateFailure(reason, code);
}

void TNetUpdater::Report(bool updateAvail) {
  if (OnUpdateCheckReport)
    OnUpdateCheckReport(this, updateAvail);
  else
    DoUpdateReport(updateAvail);
}

// Each path of StartCheck and Finished that the updater survives ends here, including a check that
// was not due or was declined. DoRequestEnd comes last so that an override sees FAsking already
// cleared.
void TNetUpdater::End() {
  FAsking = false;
  DoRequestEnd();
}

// Being up to date is silent here, also after a forced check; a handler is needed to tell the user
// so.
void TNetUpdater::DoUpdateReport(bool UpdateAvail) {
  if (!UpdateAvail) return;
  if (UniMessageBox(UpdatAvaible + QStringLiteral("\r\n") + OpenSiteQuestion, kTitle,
                    MB_YESNO | MB_ICONQUESTION) == IDYES)
    JumpToUpdateSite();
}

bool TNetUpdater::DoUpdateRequest() {
  return UniMessageBox(UpdateConfirmation, kTitle, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TNetUpdater::DoUpdateFailure(const QString &Reason, int Code) {
  UniMessageBox(SiteUnreachable + QStringLiteral("\r\n") +
                    SafeFormat(QStringLiteral("%d : %s"), {Code, IsolatedText(Reason)}),
                kTitle, MB_OK | MB_ICONWARNING);
}

void TNetUpdater::JumpToUpdateSite() {
  const QUrl url(FDownloadPage, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // openUrl hands the address to whatever the desktop has registered for its scheme, so others
  // such as file are refused. An empty download page is invalid and does nothing.
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) return;
  QDesktopServices::openUrl(url);
}

bool TNetUpdater::WriteUpdateFile() {
  const QString path = QCoreApplication::applicationDirPath() + u'/' + FControlFile;
  QStringList lines;
  if (QFileInfo::exists(path)) {
    QByteArray bytes;
    if (!ReadRegularFile(path, bytes, qint64(1) << 20)) return false;
    lines = QString::fromUtf8(bytes).split(u'\n');
    // The newline at the end of the file yields an empty last element. Dropping it keeps the file
    // from gaining a blank line with each write, as one newline is added back below.
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  }
  const TControlFileEntry found = ParseControlFile(lines);
  // A missing or empty file gives an empty version, which any version with a nonzero field beats.
  // An empty current version ends here too, and nothing is written.
  if (CompareVersions(FCurrentVersion, found.Version) <= 0) {
    UniMessageBox(SafeFormat(VersionIsUpToDate, {FCurrentVersion, IsolatedText(found.Version)}), kTitle,
                  MB_OK);
    return false;
  }
  // The new entry goes on top because ParseControlFile stops at the first usable line; older
  // entries remain below as a record. The format matches the positions ParseEntryDate reads.
  lines.prepend(FCurrentVersion + u'\t' + Now().toUTC().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
  // FControlFile may name a subfolder, which has to exist before the write.
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  return AtomicWriteFile(path, (lines.join(u'\n') + u'\n').toUtf8());
}
