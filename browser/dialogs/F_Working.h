#pragma once
// Shows the progress of a batch of queued commands; Cancel closes it. A new
// Position reaches the bar through the event queue, so the worker's
// reports, however fast, never repaint inside the code that sets it; the
// dialog closes with OK when the bar reaches its maximum.
//
// Thread contract: GUI thread only.

#include <QDialog>

class QProgressBar;
class QPushButton;

class TFrmWorking : public QDialog {
  Q_OBJECT
  Q_PROPERTY(int Max READ Max WRITE SetMax)
  Q_PROPERTY(int Position READ Position WRITE SetPosition)
 public:
  explicit TFrmWorking(QWidget *parent = nullptr);

  int Max() const;
  void SetMax(int value);
  int Position() const;
  // Queues the new position (WM_WORKING_POSITION) and resets the cursor.
  void SetPosition(int value);
  // One more command finished.
  void Advance();

  QProgressBar *pb_progress = nullptr;
  QPushButton *btCancel = nullptr;

 private:
  void WMWorkingPosition(int value);
  int FQueued = -1;  // the last position queued, -1 when none is on its way
};
