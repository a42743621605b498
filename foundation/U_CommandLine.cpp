/*
 * Turns an argument list into two parallel lists: the entry texts and flags that tell switches
 * from values. Both constructors feed Parse, which appends through Add; a switch with a joined
 * value becomes two neighbouring entries. Lookups find a switch by its flag and text, then take
 * the entry right after it as its parameter.
 */
#include "U_CommandLine.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

bool IsNameStart(QChar c) {
  return c.isLetter() || c == u'_';
}

bool IsName(QStringView text) {
  if (text.isEmpty() || !IsNameStart(text.front())) return false;
  for (QChar c : text) {
    if (!c.isLetterOrNumber() && c != u'_' && c != u'-' && c != u'.') return false;
  }
  return true;
}

QStringList ProcessArguments() {
  if (QCoreApplication::instance()) return QCoreApplication::arguments().mid(1);
  // Before the application object exists: the kernel's copy.
  QFile file(QStringLiteral("/proc/self/cmdline"));
  QStringList arguments;
  if (!file.open(QIODevice::ReadOnly)) return arguments;
  const QList<QByteArray> parts = file.readAll().split('\0');
  for (qsizetype i = 1; i < parts.size(); ++i) {
    // The data ends with a terminator, which leaves one empty part behind.
    if (i == parts.size() - 1 && parts[i].isEmpty()) break;
    arguments << QString::fromLocal8Bit(parts[i]);
  }
  return arguments;
}

}  // namespace

TCmdLine::TCmdLine() {
  Parse(ProcessArguments());
}

TCmdLine::TCmdLine(const QStringList &arguments) {
  Parse(arguments);
}

// Parse appends only through here, which keeps both lists equally long, so one index serves both.
void TCmdLine::Add(const QString &text, bool isSwitch) {
  FItems << text;
  FSwitch.push_back(isSwitch);
}

void TCmdLine::Parse(const QStringList &arguments) {
  bool switchesEnded = false;
  for (const QString &argument : arguments) {
    if (argument.trimmed().isEmpty()) continue;
    if (switchesEnded) {
      Add(argument, false);
      continue;
    }
    if (argument == QLatin1String("--")) {
      switchesEnded = true;
      continue;
    }
    const int dashes = argument.startsWith(QLatin1String("--")) ? 2 : argument.startsWith(u'-') ? 1 : 0;
    // A letter or underscore must follow the dashes, so "-5" and a lone "-" fall through and are
    // kept as values.
    if (dashes > 0 && argument.size() > dashes && IsNameStart(argument.at(dashes))) {
      const QString body = argument.mid(dashes);
      const qsizetype eq = body.indexOf(u'=');
      if (eq > 0) {
        Add(body.left(eq).trimmed(), true);
        // "--Format=" still adds an empty value, so the next argument is not taken for its
        // parameter.
        Add(body.mid(eq + 1), false);
      } else {
        Add(body.trimmed(), true);
      }
      continue;
    }
    // "name=value" from a caller that joins them; never a path, and never a
    // file that exists under that very name.
    const qsizetype eq = argument.indexOf(u'=');
    // The file system is asked last, only when the text already looks like a pair. "a=b=c" splits
    // at the first "=", into switch "a" and value "b=c".
    if (dashes == 0 && eq > 0 && !argument.contains(u'/') && IsName(QStringView(argument).left(eq)) &&
        !QFileInfo::exists(argument)) {
      Add(argument.left(eq), true);
      Add(argument.mid(eq + 1), false);
      continue;
    }
    Add(argument, false);
  }
}

int TCmdLine::FindSwitchIndex(const QString &name) const {
  for (int i = 0; i < Count(); ++i) {
    // Testing the flag first keeps a value with the same text from matching.
    if (FSwitch[size_t(i)] && FItems[i].compare(name, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}

QString TCmdLine::GetSwitchParam(const QString &name) const {
  const int index = FindSwitchIndex(name);
  return index >= 0 && index + 1 < Count() ? FItems[index + 1] : QString();
}
