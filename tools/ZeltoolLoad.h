#pragma once
// zeltool's commands that go through the loader chain:
//   load [--mode M] [--kinds N] FILE [OUT.png]
//       runs the chain; prints result, size, kinds read and orientation as
//       JSON; M is a load mode (number, or a name such as LM_PREVIEW or
//       preview), N the metadata kinds as a number (default 63)
//   thumb FILE SIZE [OUT.png]
//       the thumbnail as the browser makes it: thumbnail mode (preview mode
//       when that gives less than SIZE), turned by the orientation, fitted
//       within SIZE x SIZE
// Both print one line on standard error and answer 1 when the file does not
// load.

#include <QStringList>
#include <functional>

#include "U_ZELMetaData.h"

// Fills what it can of `kinds` for one file; answers the kinds filled.
using TToolMetaDataReader =
    std::function<TMetaDataType(const QString &file, TZELMetaData &m, TMetaDataType kinds)>;

// Registers the loaders of Lumivue's default list that this build has
// (ZELLoaderOrders.h), then a tool-only loader over `reader` for the kinds
// they leave.
void RegisterToolLoaders(TToolMetaDataReader reader);

int LoadCommand(const QStringList &args);
int ThumbCommand(const QStringList &args);
