/*
 * Converts shortcuts between Qt key sequences and stored integers, and holds one of them as a key
 * grab on X11. SetHotKey drops the old grab, turns the value into a key symbol and that into key
 * codes, and grabs each code on each root window. The native event filter then compares key
 * presses with FKeyCodes and FModifiers and queues OnHotKey. Those two members also tell Release
 * what to give back, so they must keep describing the current grab. Without xcb the conversions
 * still work and the grabbing is compiled out.
 */
#include "U_GlobalHotKey.h"

#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>

// ZEL_HOTKEY_XCB comes from the build when xcb and its key symbols are there.
#if defined(ZEL_HOTKEY_XCB) && QT_CONFIG(xcb)
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#else
#undef ZEL_HOTKEY_XCB
// Defined as 0 rather than left undefined, so the plain #if tests below work even when the build
// set it but Qt has no xcb.
#define ZEL_HOTKEY_XCB 0
#endif

namespace {

// These bits lie above the low byte, so value & 0xFF gives the key back. Ctrl+Alt+P is 0x50 +
// 0x4000 + 0x8000 = 0xC050.
constexpr int kShift = 0x2000, kCtrl = 0x4000, kAlt = 0x8000;

// One key in three numberings: stored code, Qt key and X symbol.
struct TKeyRow {
  int Vk;
  int QtKey;
  unsigned Sym;  // X key symbol
};

// The keys a hot key can use; letters, digits and F1-F24 follow below.
const TKeyRow kKeys[] = {
    {0x08, Qt::Key_Backspace, 0xff08}, {0x09, Qt::Key_Tab, 0xff09},      {0x0D, Qt::Key_Return, 0xff0d},
    {0x13, Qt::Key_Pause, 0xff13},     {0x1B, Qt::Key_Escape, 0xff1b},   {0x20, Qt::Key_Space, 0x0020},
    {0x21, Qt::Key_PageUp, 0xff55},    {0x22, Qt::Key_PageDown, 0xff56}, {0x23, Qt::Key_End, 0xff57},
    {0x24, Qt::Key_Home, 0xff50},      {0x25, Qt::Key_Left, 0xff51},     {0x26, Qt::Key_Up, 0xff52},
    {0x27, Qt::Key_Right, 0xff53},     {0x28, Qt::Key_Down, 0xff54},     {0x2C, Qt::Key_Print, 0xff61},
    {0x2D, Qt::Key_Insert, 0xff63},    {0x2E, Qt::Key_Delete, 0xffff},
};

bool RowOfVk(int vk, TKeyRow &row) {
  if (vk >= 'A' && vk <= 'Z') {
    // Qt numbers letters by their capitals, as the stored codes do, but the X symbol is that of
    // the small letter: 0x41 pairs with 0x61.
    row = {vk, vk, unsigned(vk - 'A' + 'a')};
    return true;
  }
  if (vk >= '0' && vk <= '9') {
    row = {vk, vk, unsigned(vk)};
    return true;
  }
  if (vk >= 0x70 && vk <= 0x87) {
    // All three ranges run in step: 0x7B is 11 past 0x70, giving Qt::Key_F12 and symbol 0xffbe +
    // 11 = 0xffc9.
    row = {vk, Qt::Key_F1 + (vk - 0x70), 0xffbeu + unsigned(vk - 0x70)};
    return true;
  }
  for (const TKeyRow &r : kKeys) {
    if (r.Vk == vk) {
      row = r;
      return true;
    }
  }
  return false;
}

int VkOfQtKey(int key) {
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return key;
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return key;
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  // The keypad's Enter shares the code of Return, so converting back gives Return.
  if (key == Qt::Key_Enter) return 0x0D;
  for (const TKeyRow &r : kKeys)
    if (r.QtKey == key) return r.Vk;
  return 0;
}

#if ZEL_HOTKEY_XCB
xcb_connection_t *Connection() {
  // Null before the application object exists, and on platforms other than X11.
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

// A key grab covers one root window, and a display has one for each X screen.
QVector<xcb_window_t> Roots(xcb_connection_t *c) {
  QVector<xcb_window_t> roots;
  for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem; xcb_screen_next(&it))
    roots << it.data->root;
  return roots;
}

// Caps Lock and Num Lock (Mod2 on every common layout) in each state.
const quint16 kLockStates[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
#endif

}  // namespace

int HotKeyFromSequence(const QKeySequence &sequence) {
  if (sequence.isEmpty()) return 0;
  const QKeyCombination combination = sequence[0];
  const int vk = VkOfQtKey(combination.key());
  if (vk == 0) return 0;
  const Qt::KeyboardModifiers m = combination.keyboardModifiers();
  int value = vk | kCtrl;
  if (m & Qt::ShiftModifier) value |= kShift;
  if (m & Qt::AltModifier) value |= kAlt;
  return value;
}

QKeySequence HotKeyToSequence(int hotKey) {
  TKeyRow row;
  if (hotKey == 0 || !RowOfVk(hotKey & 0xFF, row)) return {};
  Qt::KeyboardModifiers m;
  if (hotKey & kShift) m |= Qt::ShiftModifier;
  if (hotKey & kCtrl) m |= Qt::ControlModifier;
  if (hotKey & kAlt) m |= Qt::AltModifier;
  return QKeySequence(QKeyCombination(m, Qt::Key(row.QtKey)));
}

unsigned HotKeySymbol(int hotKey) {
  TKeyRow row;
  return hotKey != 0 && RowOfVk(hotKey & 0xFF, row) ? row.Sym : 0;
}

bool IsOfferedHotKey(int hotKey) {
  // The round trip does the check: 0x0050 (P without Ctrl) comes back as 0x4050 and is refused, as
  // are unknown keys and stray bits.
  return hotKey == 0 || HotKeyFromSequence(HotKeyToSequence(hotKey)) == hotKey;
}

TGlobalHotKey::TGlobalHotKey(QObject *parent) : QObject(parent) {}

TGlobalHotKey::~TGlobalHotKey() {
  Release();
  // The application object may be gone before this one.
  if (FFiltering && qGuiApp) qGuiApp->removeNativeEventFilter(this);
}

bool TGlobalHotKey::Available() {
#if ZEL_HOTKEY_XCB
  return QGuiApplication::platformName() == QLatin1String("xcb") && Connection();
#else
  return false;
#endif
}

void TGlobalHotKey::Release() {
#if ZEL_HOTKEY_XCB
  if (xcb_connection_t *c = Connection(); c && !FKeyCodes.isEmpty()) {
    // An ungrab must name the same code, root and modifiers as its grab, so this has to run before
    // FModifiers changes.
    for (const xcb_window_t root : Roots(c))
      for (const unsigned char code : FKeyCodes)
        for (const quint16 lock : kLockStates) xcb_ungrab_key(c, code, root, FModifiers | lock);
    // Requests are buffered; without the flush the key could stay taken for a while.
    xcb_flush(c);
  }
#endif
  FKeyCodes.clear();
}

bool TGlobalHotKey::SetHotKey(int value) {
  Release();
  FHotKey = value;
  // The value is kept even where no key can be grabbed: HotKey() then returns it while Active() is
  // false.
  if (value == 0 || !Available()) return true;
#if ZEL_HOTKEY_XCB
  xcb_connection_t *c = Connection();
  FModifiers = 0;
  if (value & kShift) FModifiers |= XCB_MOD_MASK_SHIFT;
  if (value & kCtrl) FModifiers |= XCB_MOD_MASK_CONTROL;
  if (value & kAlt) FModifiers |= XCB_MOD_MASK_1;
  QVector<unsigned char> codes;
  if (const unsigned sym = HotKeySymbol(value)) {
    xcb_key_symbols_t *symbols = xcb_key_symbols_alloc(c);
    if (xcb_keycode_t *found = symbols ? xcb_key_symbols_get_keycode(symbols, sym) : nullptr) {
      // A symbol can sit on several keys; the array ends with XCB_NO_SYMBOL.
      for (xcb_keycode_t *k = found; *k != XCB_NO_SYMBOL; ++k)
        if (!codes.contains(*k)) codes << *k;
      free(found);
    }
    if (symbols) xcb_key_symbols_free(symbols);
  }
  // A symbol that no key of the layout produces is treated like a refused grab.
  bool refused = codes.isEmpty();
  for (const xcb_window_t root : Roots(c)) {
    for (const unsigned char code : codes) {
      for (const quint16 lock : kLockStates) {
        const xcb_void_cookie_t cookie = xcb_grab_key_checked(c, 1, root, FModifiers | lock, code,
                                                              XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer, so that a combination held by another client shows up
        // here and not later as an error event.
        if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
          free(error);
          refused = true;
        }
      }
    }
  }
  // Set before the test below, because Release ungrabs from this list. Ungrabbing a combination we
  // did not get does no harm.
  FKeyCodes = codes;
  if (refused) {
    Release();  // what was taken goes back
    // Cleared before the callback, so a handler already sees the final state.
    FHotKey = 0;
    if (OnRegisterFailed) OnRegisterFailed(value);
    return false;
  }
  // Installed once and kept when the key changes; with no key codes the filter returns at once.
  if (!FFiltering) {
    qGuiApp->installNativeEventFilter(this);
    FFiltering = true;
  }
#endif
  return true;
}

bool TGlobalHotKey::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) {
  Q_UNUSED(result);
#if ZEL_HOTKEY_XCB
  if (FKeyCodes.isEmpty() || eventType != "xcb_generic_event_t") return false;
  const auto *event = static_cast<const xcb_generic_event_t *>(message);
  // The top bit only marks events sent by another client.
  if ((event->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
  constexpr quint16 kRelevant = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1;
  // The mask drops the lock and mouse button bits. Ctrl with Num Lock is state 0x14, and 0x14 &
  // 0x0d = 0x04, which is Ctrl alone.
  if (!FKeyCodes.contains(key->detail) || (key->state & kRelevant) != FModifiers) return false;
  // The command may open dialogs: not from inside the event filter.
  QTimer::singleShot(0, this, [this] {
    if (OnHotKey) OnHotKey();
  });
  return true;
#else
  Q_UNUSED(eventType);
  Q_UNUSED(message);
  return false;
#endif
}
