#pragma once
// The image loader classes the "Loaders" setting may name, and their
// registration in the setting's order.
//
// Each loader unit adds its row: the class name as the setting spells it and
// what registers a new loader of that class with the loader framework.
//
// Thread contract: GUI thread, at start (the main window's creation).

#include <QString>
#include <QStringList>
#include <functional>
#include <map>

using TLoaderRegistrar = std::function<void()>;

// Class name (case-sensitive) -> registration of a new loader of that class.
std::map<QString, TLoaderRegistrar> &ImageLoaderClasses();

// Splits the setting at commas into "name=value" entries and, in order,
// registers each entry whose value is exactly "1" and whose name is a known
// class; other names, other values and malformed entries are skipped.
// Answers the classes registered. A registrar's exception goes to the caller.
QStringList RegisterImageLoaders(const QString &loaders);
