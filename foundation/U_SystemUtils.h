#pragma once
// Process check, temporary folder, the four one-call settings helpers and the
// program's named events.
//
// Thread contract: free functions, callable from any thread.

#include <QEvent>
#include <QString>

#include "ZelRegistry.h"

// True when a running process's executable has this file name or this full
// path (compared exactly: Linux names are case-sensitive). Processes of
// other users whose executable cannot be read are judged by the name they
// were started with.
bool IsProcessRunning(const QString &exeName);

// The temporary folder with a trailing "/".
QString GetTempFolder();

// Settings in the registry-shaped store. Readers never create anything and
// answer def when the key or value is missing; the machine-wide root is read
// like the user's. Writers create the key and answer false when the value
// could not be stored (the machine-wide root is never written).
int RegistryReadInteger(TRegRoot root, const QString &key, const QString &valueName, int def);
QString RegistryReadString(TRegRoot root, const QString &key, const QString &valueName, const QString &def);
bool RegistryWriteInteger(TRegRoot root, const QString &key, const QString &valueName, int value);
bool RegistryWriteString(TRegRoot root, const QString &key, const QString &valueName, const QString &value);

// The event type that stands for a named program message: the same name
// always gives the same type within the process.
QEvent::Type RegisterNamedEvent(const QString &name);

// Sent when the folder tree's focused folder changes ("WM_FILE_TREE_FOCUSED_FOLDER").
QEvent::Type WM_FILE_TREE_FOCUSED_FOLDER();
