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
// load (2 for wrong use: an unknown mode, OUT not named .png).

#include <QStringList>

// Registers the loaders of Lumivue's default list that this build has
// (ZELLoaderOrders.h), in its order: a picture loads, or fails with the
// answer, as in Lumivue. The metadata kinds they leave are read afterwards
// by the file's own metadata reader (ZELFileMetaData.h).
void RegisterToolLoaders();

int LoadCommand(const QStringList &args);
int ThumbCommand(const QStringList &args);
