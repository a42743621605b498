#pragma once
// One command of the command worker (TLumivue): a file and what to do with
// it. The worker runs commands one at a time, oldest first, on its own
// thread; the subclasses in the units of their names rotate, rate, comment
// and close a block of commands.
//
// The overwrite question: a command that finds its target taken asks
// OnOverWriteFile (the worker hands its own over before each run) unless
// AutoFunction already holds an answer, and leaves the answer in
// AutoFunction; the worker carries it to the following commands until an
// end block clears it.
//
// Thread contract: created and set up on the queueing thread; after it is
// queued only the worker thread touches it (Exec runs there).

#include <QString>
#include <QStringList>
#include <functional>

class TZELMetaData;

// The remembered answer to "overwrite?" (the spelling is the stored one).
enum E_AUTO_FUNCTION { EAF_NONE = 0, EAF_OVERRITE = 1, EAF_CANCEL = 2, EAF_IGNORE = 3 };

// Asked whether the files named (full paths: a target and the sidecar
// that goes with it) may be replaced.
using TOverWriteEvent = std::function<E_AUTO_FUNCTION(const QStringList &Targets)>;
// The command could not do its work; Message is for the user (shown by the
// GUI thread: the worker never waits for it).
using TOnCommandFailedEvent = std::function<void(const QString &FileName, const QString &Message)>;

class TFunction {
 public:
  explicit TFunction(const QString &FileName);
  virtual ~TFunction();
  TFunction(const TFunction &) = delete;
  TFunction &operator=(const TFunction &) = delete;

  // The command's label, for logs.
  virtual QString Command() const { return FCommand; }
  virtual void Exec() {}

  QString FileName() const { return FFilename; }
  // Every file the command changes.
  virtual QStringList Paths() const { return {FFilename}; }
  E_AUTO_FUNCTION AutoFunction() const { return FAutoFunction; }
  void SetAutoFunction(E_AUTO_FUNCTION value) { FAutoFunction = value; }
  const TOverWriteEvent &OnOverWriteFile() const { return FOnOverWriteFile; }
  void SetOnOverWriteFile(TOverWriteEvent value) { FOnOverWriteFile = std::move(value); }
  void SetOnFailed(TOnCommandFailedEvent value) { FOnFailed = std::move(value); }

 protected:
  // The answer for one taken target: the remembered one, else the question
  // (remembered from then on); no question to ask counts as Cancel.
  E_AUTO_FUNCTION AskOverwrite(const QStringList &targets);
  // Changes the file's metadata through edit as UpdateFileMetaData does
  // (MetaDataUpdate.h): loaded and written back under the file's write
  // lock, stored whole or not at all. True when stored; otherwise error
  // says why (also in the log).
  bool RewriteMetaData(const std::function<void(TZELMetaData &)> &edit, QString *error);
  // Raises OnFailed, when set, with the message.
  void Failed(const QString &message);

  QString FCommand;
  QString FFilename;
  E_AUTO_FUNCTION FAutoFunction = EAF_NONE;
  TOverWriteEvent FOnOverWriteFile;
  TOnCommandFailedEvent FOnFailed;
};
