#pragma once
// What the system offers for drawing: the OpenGL version of any context it
// gives, and whether the OpenGL 3.3 core context the panels draw with can be
// made. Also the device set-up's diagnostic log, off unless switched on.
//
// Threads: the GUI thread (contexts and offscreen surfaces are made there).

#include <QString>
#include <QStringList>

#include <functional>

// "major.minor" of a context made on an offscreen surface with no version
// asked for; empty when the system gives none.
QString GetOpenGLVersion();

// True when an OpenGL 3.3 core context can be made and made current.
bool CanCreateCoreContext();

enum class TVraneGLSupport { NoOpenGL, TooOld, NoCoreContext, Ready };

// The two questions the check asks, replaceable for tests.
struct TVraneGLProbe {
  std::function<QString()> Version = GetOpenGLVersion;
  std::function<bool()> CoreContext = CanCreateCoreContext;
};

// Asks the probe; `version` receives the version text.
TVraneGLSupport CheckOpenGL(const TVraneGLProbe &probe = {}, QString *version = nullptr);

// The diagnostic log of the device set-up.
void DebugLogAdd(const QString &line);
// False switches the log off; true changes nothing.
void SetDebugLog(bool enable);
QStringList DebugLogLines();
// Writes the log into the suite's folder when it is on and holds lines;
// answers the file written, or empty.
QString SaveDebugLog();
