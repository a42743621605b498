#pragma once
// Files that list paths one a line: the companions' depot files and the
// resizer's list file (read by other programs), and the collections (read
// by Lumivue again). A reader splits such a list at every line break, so a
// name holding one would stand for other paths than the one chosen
// ("a.jpg\r\n/home/u/secret.doc" is two), and a name that is not valid
// UTF-8 cannot be written as itself in a text file at all. A list with such
// a name is not written.
//
// Thread contract: stateless; any thread.

#include <QString>
#include <QStringList>

// Empty when every path can go into a list one a line; else a message, in
// the user's language, naming each path that cannot and why.
QString PathListProblem(const QStringList &paths);
