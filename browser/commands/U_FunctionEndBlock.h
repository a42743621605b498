#pragma once
// Closes a block of commands: the remembered overwrite answer is cleared for
// the commands that follow, and the folders the block changed are named for
// a refresh.
//
// Thread contract: as TFunction; the refresh events are raised on the worker
// thread.

#include "U_Function.h"

using TOnRefreshEvent = std::function<void(const QString &FolderName)>;

class TFunctionEndBlock : public TFunction {
 public:
  TFunctionEndBlock();
  void Exec() override;

  QString Source;
  QString Destination;
  TOnRefreshEvent OnRefreshSource;
  TOnRefreshEvent OnRefreshDestination;
};
