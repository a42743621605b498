#pragma once
// A system-wide hot key. Values keep the stored encoding of shortcuts: the
// key's virtual key code in the low byte plus Shift $2000, Ctrl $4000 and
// Alt $8000; 0 is none.
//
// On X11 the key is grabbed on the root window (once for each state of Caps
// Lock and Num Lock, which must not matter) and read by a native event
// filter. Wayland has no global keys for ordinary clients: Available() is
// false there and SetHotKey does nothing.
//
// Thread contract: GUI thread only.

#include <QAbstractNativeEventFilter>
#include <QKeySequence>
#include <QObject>
#include <QVector>
#include <functional>

// The stored value of a key sequence's first combination, 0 when its key
// has no code; Ctrl is added when it is missing.
int HotKeyFromSequence(const QKeySequence &sequence);
// The key sequence of a stored value (empty for 0 or an unknown key).
QKeySequence HotKeyToSequence(int hotKey);
// The X key symbol of a stored value's key, 0 when none.
unsigned HotKeySymbol(int hotKey);
// Whether a stored value is one the screenshot options offer: none (0), or
// Ctrl with Shift or Alt or both or neither on a key that has a code.
bool IsOfferedHotKey(int hotKey);

class TGlobalHotKey : public QObject, public QAbstractNativeEventFilter {
  Q_OBJECT
 public:
  explicit TGlobalHotKey(QObject *parent = nullptr);
  ~TGlobalHotKey() override;

  // True where global keys can be had (an X11 session).
  static bool Available();

  int HotKey() const { return FHotKey; }
  // Registers value (0: none), releasing the previous key. False when the
  // key is held by another client: then OnRegisterFailed(value) runs and
  // nothing is registered.
  bool SetHotKey(int value);
  bool Active() const { return !FKeyCodes.isEmpty(); }

  std::function<void(int HotKey)> OnRegisterFailed;
  // Runs (queued, outside the event filter) when the key is pressed.
  std::function<void()> OnHotKey;

  bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;

 private:
  void Release();

  int FHotKey = 0;
  QVector<unsigned char> FKeyCodes;  // grabbed
  quint16 FModifiers = 0;
  bool FFiltering = false;
};
