#pragma once
// Base of the player's drawing panels. A render panel tells its parent panel
// through VraneUpdate when the scene moved the drawing offsets.

#include <QOpenGLWidget>

class TVraneCustomPanel : public QOpenGLWidget {
  Q_OBJECT
 public:
  using QOpenGLWidget::QOpenGLWidget;
  virtual void VraneUpdate() {}
};
